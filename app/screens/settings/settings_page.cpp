/*
 * Builds the settings page as a scrolling column of cards and keeps its rows in step with the
 * app's state. The constructor creates the rows without texts; sync() then writes texts and values
 * from the current state, and runs again when the connection, the language or the palette changes.
 * Taps mostly start coroutines through spawn(), and those that touch the page after a wait first
 * test a token taken from guard_. start() reads the saved state once, while place() switches
 * between the wide and narrow layouts.
 */
#include "app/screens/settings/settings_page.h"

#include <QBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QSpacerItem>

#include "app/async/spawn.h"
#include "app/base/store.h"
#include "app/connection/screen_connection.h"
#include "app/connection/vpn_bridge.h"
#include "app/l10n/app_loc.h"
#include "app/l10n/app_locale.h"
#include "app/l10n/locale_notifier.h"
#include "app/panel/website_entry.h"
#include "app/screens/home/cards/info_cards.h"
#include "app/screens/settings/settings_rows.h"
#include "app/screens/sign_in/logout_flows.h"
#include "app/screens/terminal_proxy/terminal_proxy_dialog.h"
#include "app/ui/appearance.h"
#include "app/ui/controls.h"
#include "app/ui/diagnostics_dialog.h"
#include "app/ui/glass.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/overlay_routes.h"
#include "app/ui/page_header.h"
#include "app/ui/press_effects.h"
#include "app/ui/shell_scopes.h"
#include "app/ui/text_label.h"
#include "app/ui/toasts.h"
#include "app/ui/tokens.h"
#include "app/webview/web_views.h"

namespace tarnwick::app {
namespace {

// A picker's choices: (label, value, selected).
struct Choice {
  QString label;
  // What pick() hands back: a palette id, a language tag or the word system.
  QString value;
  bool selected = false;
};

// A glass dialog of choice rows and a cancel action; the picked value, or
// none when cancelled or dismissed.
QCoro::Task<std::optional<QString>> pick(QWidget* context, QString title, QList<Choice> choices) {
  // The builder owns copies of the title and choices, so it does not depend on the caller's
  // variables.
  const RouteBuilder builder = [title, choices](OverlayRoute* route) {
    auto* list = new QWidget;
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    for (const Choice& c : choices) {
      const QString value = c.value;
      column->addWidget(new LangRow(c.label, c.selected, [route, value] { route->pop(value); }));
    }
    // Popping without a value makes cancelling look the same to the caller as dismissing the
    // dialog.
    auto* cancel = new GlassDialogAction(L().cancel(), [route] { route->pop(); });
    return new GlassDialog(title, list, {cancel});
  };
  // The task and the builder are named for the reason given in confirmRenew(): GCC 12 destroys
  // temporaries inside a co_await expression twice.
  QCoro::Task<std::optional<QString>> shown = showGlassDialog<QString>(context, builder);
  co_return co_await shown;
}

// The text of the built-in palette `id` in the picker.
QString paletteChoiceLabel(const QString& id) {
  if (id == u"cream") return L().setAppearanceCloud();
  if (id == u"night") return L().setAppearanceNight();
  // Every id other than the two above shares this label.
  return L().setAppearanceValue();
}

}  // namespace

SettingsPage::SettingsPage(SettingsPageDeps deps, QWidget* parent)
    : QWidget(parent), deps_(std::move(deps)) {
  setObjectName(QStringLiteral("settings_page"));
  // Each callback the caller left empty gets its default here, so the rows can call it without a
  // test. The connection and the bridge get no default and may be null, which is why they are
  // tested where they are used.
  if (!deps_.openSupport) {
    deps_.openSupport = [](const BrandConfig& config) {
      spawn(SupportEntry::open(config), QStringLiteral("SupportEntry.open"));
    };
  }
  if (!deps_.showDiagnostics) deps_.showDiagnostics = [](QWidget* c) { return DiagnosticsDialog::show(c); };
  if (!deps_.openWebsite) deps_.openWebsite = [](BrandConfig c) { return WebsiteEntry::open(std::move(c)); };
  if (!deps_.logout) deps_.logout = runLogout;
  if (!deps_.readAutoReconnect) deps_.readAutoReconnect = [] { return Store::getAutoReconnect(); };

  auto* content = new QWidget;
  column_ = new QVBoxLayout(content);
  column_->setSpacing(0);

  // Both titles exist from the start and place() shows one of them; the texts stay empty until
  // sync() runs.
  header_ = new PageHeader(QString(), QString(), nullptr, nullptr, content);
  narrowTitle_ = new TextLabel({}, TextStyle{22, 800}, content);
  column_->addWidget(header_);
  column_->addWidget(narrowTitle_);
  // Kept as a member because place() changes its height later; the layout owns it.
  headerGap_ = new QSpacerItem(0, 20, QSizePolicy::Fixed, QSizePolicy::Fixed);
  column_->addItem(headerGap_);

  // The row callbacks capture this helper by value, since they run long after the constructor's
  // locals are gone. addCard below may capture by reference because it is used only during
  // construction.
  auto task = [](QCoro::Task<> step, const char* label) {
    spawn(std::move(step), QString::fromLatin1(label));
  };
  int drop = 0;
  auto addCard = [&](QWidget* card) {
    // The first card has index 0 and gets no gap, so the 14 px fall only between cards.
    if (drop > 0) column_->addSpacing(14);
    column_->addWidget(new PaperDrop(drop++, card));
  };

  // Appearance.
  auto* appearanceCard = new SettingsCard;
  appearance_ = new SettingsRow(Icon::sliders, [this, task] { task(pickAppearance(), "pickAppearance"); });
  appearance_->setObjectName(QStringLiteral("settings_appearance"));
  appearanceCard->addRow(appearance_);
  addCard(appearanceCard);

  // General.
  auto* general = new SettingsCard;
  autoStartRow_ = new SettingsSwitchRow(Icon::power, [this, task](bool on) {
    task(toggleAutoStart(on), "toggleAutoStart");
  });
  autoStartRow_->setObjectName(QStringLiteral("settings_autostart"));
  autoReconnectRow_ = new SettingsSwitchRow(Icon::refresh, [this](bool on) { toggleAutoReconnect(on); });
  autoReconnectRow_->setObjectName(QStringLiteral("settings_autoreconnect"));
  autoFastestRow_ = new SettingsSwitchRow(Icon::bolt, [this, task](bool on) {
    task(toggleAutoFastest(on), "toggleAutoFastest");
  });
  autoFastestRow_->setObjectName(QStringLiteral("settings_autofastest"));
  terminalProxy_ = new SettingsRow(Icon::terminal, [this, task] { task(showTerminalProxy(), "showTerminalProxy"); });
  terminalProxy_->setObjectName(QStringLiteral("settings_terminal_proxy"));
  language_ = new SettingsRow(Icon::languages, [this, task] { task(pickLanguage(), "pickLanguage"); });
  language_->setObjectName(QStringLiteral("settings_language"));
  // The list's type is spelled out because the rows have different classes and could not be
  // deduced as one.
  for (QWidget* row : std::initializer_list<QWidget*>{autoStartRow_, autoReconnectRow_, autoFastestRow_,
                                                      terminalProxy_, language_}) {
    general->addRow(row);
  }
  addCard(general);

  // The connect way (information only).
  auto* way = new QWidget;
  auto* wayColumn = new QVBoxLayout(way);
  wayColumn->setContentsMargins(18, 16, 18, 16);
  wayColumn->setSpacing(8);
  auto* wayTop = new QHBoxLayout;
  wayTop->setSpacing(10);
  wayTitle_ = new TextLabel({}, TextStyle{15, 700}, way);
  wayPill_ = new HeaderPill(QString(), true, way);
  wayPill_->setObjectName(QStringLiteral("settings_way"));
  // The stretch of 1 gives the title the spare width and pushes the pill to the right edge.
  wayTop->addWidget(wayTitle_, 1);
  wayTop->addWidget(wayPill_, 0, Qt::AlignVCenter);
  wayColumn->addLayout(wayTop);
  wayBody_ = new TextLabel({}, TextStyle{12.5, 400, 0, 1.5}, way);
  wayBody_->setColour(kInkSoft);
  wayBody_->setMaxLines(4);
  wayColumn->addWidget(wayBody_);
  GlassStyle wayStyle;
  wayStyle.radius = 6;
  addCard(new GlassPanel(way, wayStyle));

  // About.
  auto* about = new SettingsCard;
  // The row is made only when the brand offers support, so sync() tests the pointer before writing
  // to it. The website row below follows the same rule.
  if (SupportEntry::visible(deps_.config)) {
    // Called directly rather than through task, as this callback returns nothing to await; its
    // default does its own spawning.
    support_ = new SettingsRow(Icon::headset, [this] { deps_.openSupport(deps_.config); });
    support_->setObjectName(QStringLiteral("settings_support"));
    about->addRow(support_);
  }
  if (WebsiteEntry::visible(deps_.config)) {
    website_ = new SettingsRow(Icon::globe, [this, task] { task(openWebsite(), "openWebsite"); });
    website_->setObjectName(QStringLiteral("settings_website"));
    about->addRow(website_);
  }
  diagnostics_ = new SettingsRow(Icon::receipt, [this, task] {
    task(deps_.showDiagnostics(this), "Diagnostics.show");
  });
  diagnostics_->setObjectName(QStringLiteral("settings_diagnostics"));
  about->addRow(diagnostics_);
  about_ = new SettingsRow(Icon::info, [this, task] { task(showAbout(), "showAbout"); });
  about_->setObjectName(QStringLiteral("settings_about"));
  about->addRow(about_);
  addCard(about);

  // The account.
  auto* account = new SettingsCard;
  logout_ = new SettingsRow(Icon::logOut, [this, task] {
    task(deps_.logout(this, deps_.onLoggedOut, deps_.controller), "runLogout");
  });
  logout_->setObjectName(QStringLiteral("settings_logout"));
  account->addRow(logout_);
  addCard(account);
  // Takes up the spare height, so the cards stay at the top of a tall window instead of spreading
  // out.
  column_->addStretch(1);

  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  // The content already has its layout here, as QScrollArea requires before the widget is handed
  // over.
  scroll->setWidget(content);
  auto* pageLayout = new QVBoxLayout(this);
  pageLayout->setContentsMargins(0, 0, 0, 0);
  pageLayout->addWidget(scroll);

  if (deps_.connection) {
    // This signal and the two below all lead to sync(), and the connections end with the page
    // because it is their receiver.
    connect(deps_.connection.get(), &ScreenConnection::changed, this, &SettingsPage::sync);
  }
  connect(&localeNotifier(), &LocaleNotifier::changed, this, &SettingsPage::sync);
  paletteNotifier().listen(this, [this](const AppPalette&) { sync(); });
  // These calls come last because sync() writes to the rows built above. A QCoro task runs at once
  // up to its first wait, so start() needs the finished page too.
  place();
  sync();
  spawn(start(), QStringLiteral("settingsStart"));
}

QCoro::Task<> SettingsPage::start() {
  const auto alive = guard_.token();
  // A copy in the coroutine's frame, because deps_ goes with the page and a callable that is
  // itself a coroutine may still use its captures during the wait.
  const auto read = deps_.readAutoReconnect;
  QCoro::Task<bool> readingReconnect = read();
  const bool reconnect = co_await readingReconnect;
  // The page may be destroyed while this is suspended, so the token is tested before any member is
  // touched.
  if (!alive) co_return;
  autoReconnect_ = reconnect;
  sync();
  if (deps_.vpn) {
    QCoro::Task<bool> readingAutoStart = deps_.vpn->autoStartGet();
    const bool on = co_await readingAutoStart;
    if (!alive) co_return;
    // A change the user started meanwhile ends with its own read-back.
    if (!autoStartBusy_) autoStart_ = on;
    sync();
  }
  // The version comes last, so that the switches do not wait for it.
  QCoro::Task<> version = loadVersion();
  co_await version;
}

QCoro::Task<> SettingsPage::loadVersion() {
  if (!deps_.vpn) co_return;
  const auto alive = guard_.token();
  QCoro::Task<AppVersion> asking = deps_.vpn->appVersion();
  const AppVersion v = co_await asking;
  if (!alive || v.name.isEmpty()) co_return;
  // Name 2.1.0 with code 17 gives 2.1.0 (17); with a code below 1 it stays 2.1.0. An empty name
  // has already returned above and leaves version_ as it was.
  version_ = v.code < 1 ? v.name : v.name + QStringLiteral(" (") + QString::number(v.code) + u')';
  sync();
}

// Rewrites all texts and values from the current state and stores nothing, so it can simply be
// called again after a change. A new row has to be filled here as well, or it stays blank and
// misses language changes.
void SettingsPage::sync() {
  const QString title = L().setPrefsTitle();
  header_->titleLabel()->setText(title);
  header_->subtitleLabel()->setText(L().setPrefsSub(arg::BrandName{deps_.config.appName}));
  narrowTitle_->setText(title);

  appearance_->setTexts(L().setAppearanceTitle(), L().setAppearanceSub(), appearanceLabel());
  autoStartRow_->setTexts(L().setAutoStartTitle(), L().setAutoStartSub());
  autoStartRow_->setValue(autoStart_);
  // The switch is locked while a change is under way; toggleAutoStart() clears the flag and syncs
  // again.
  autoStartRow_->toggle()->setEnabled(!autoStartBusy_);
  autoReconnectRow_->setTexts(L().setAutoReconnectTitle(), L().setAutoReconnectSub());
  autoReconnectRow_->setValue(autoReconnect_);
  const ScreenConnection* c = deps_.connection.get();
  autoFastestRow_->setTexts(L().setAutoFastestTitle(), L().setAutoFastestSub());
  // Read from the connection rather than from a member, so the page holds no copy that could
  // differ; without a connection the switch shows off.
  autoFastestRow_->setValue(c && c->autoFastest());
  terminalProxy_->setTexts(L().setTerminalProxyTitle(), c ? terminalProxySubtitle(*c) : QString());
  language_->setTexts(L().settingsLanguage(), L().setLanguageSub(),
                      localeLabel(localeNotifier().value()));

  wayTitle_->setText(L().setWinWayCardTitle());
  // Only the value fast gets the fast label; anything else, a missing connection included, shows
  // the tun one.
  wayPill_->set(c && c->way() == u"fast" ? L().homeWayFast() : L().homeWayTun(), true);
  wayBody_->setText(L().setWinWayCardBody());

  if (support_) support_->setTexts(L().setSupportTitle(), L().setSupportSub());
  // Fixed texts in every language.
  if (website_) website_->setTexts(QStringLiteral("前往官网"), QStringLiteral("在浏览器中打开"));
  diagnostics_->setTexts(L().settingsDiagLog(), L().settingsDiagLogSub());
  QString aboutSub = deps_.config.appName;
  // Left out until loadVersion() has an answer, so the row shows the bare app name at first.
  if (!version_.isEmpty()) aboutSub += QStringLiteral("  ·  v") + version_;
  about_->setTexts(L().setAbout(), aboutSub, L().setAboutDetail());
  logout_->setTexts(L().meLogout(), L().setLogoutSub());
}

void SettingsPage::place() {
  // The limit itself counts as wide; resizeEvent() uses the same comparison.
  wide_ = width() >= kWideWidth;
  header_->setVisible(wide_);
  narrowTitle_->setVisible(!wide_);
  headerGap_->changeSize(0, wide_ ? 20 : 14, QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Clear of a bottom tab bar.
  column_->setContentsMargins(ShellChrome::pageMargins(this, wide_));
  // A spacer already in a layout does not report a new size, so without this the old gap would
  // remain.
  column_->invalidate();
}

void SettingsPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Lays out again only when the width crosses the limit, not on each step of a resize.
  if ((width() >= kWideWidth) != wide_) place();
}

void SettingsPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Show events repeat whenever the page reappears, and a second watch() would register the
  // callback again.
  if (shownOnce_) return;
  shownOnce_ = true;
  ShellChrome::watch(this, [this] { place(); });
  // The constructor's place() ran before the page was shown, so the margins are taken again now.
  place();
}

void SettingsPage::snack(const QString& text) {
  // Without a host above the page the text is dropped.
  if (SnackBarHost* host = SnackBarHost::of(this)) host->queue(text);
}

// Shows the wanted value at once, writes it, then reads it back and settles on what the read says.
// If on is asked for and the read gives off, the switch returns to off and a message appears.
QCoro::Task<> SettingsPage::toggleAutoStart(bool on) {
  if (autoStartBusy_) {
    // One change at a time: the switch goes back to what is shown.
    sync();
    co_return;
  }
  const auto alive = guard_.token();
  // Set before the first wait, so a second tap is turned away and start() does not overwrite the
  // value with an older reading.
  autoStartBusy_ = true;
  autoStart_ = on;
  sync();
  bool ok = false;
  bool actual = false;
  // Without a bridge both results stay false, so the switch ends at off and the failure message is
  // shown.
  if (deps_.vpn) {
    VpnBridge* vpn = deps_.vpn;
    QCoro::Task<bool> setting = vpn->autoStartSet(on);
    ok = co_await setting;
    if (!alive) co_return;
    QCoro::Task<bool> reading = vpn->autoStartGet();
    actual = co_await reading;
    if (!alive) co_return;
  }
  autoStart_ = actual;
  autoStartBusy_ = false;
  sync();
  // Either sign is enough: a write that reports failure, or a read-back that differs from the
  // request.
  if (!ok || actual != on) snack(L().setAutoStartFailed());
}

// Needs no waiting: the switch, the connection and the store each get the value in turn, and the
// storing finishes on its own.
void SettingsPage::toggleAutoReconnect(bool on) {
  autoReconnect_ = on;
  sync();
  if (deps_.connection) deps_.connection->setAutoReconnect(on);
  spawn(Store::setAutoReconnect(on), QStringLiteral("setAutoReconnect"));
}

QCoro::Task<> SettingsPage::toggleAutoFastest(bool on) {
  if (!deps_.connection) co_return;
  // No token is needed, as nothing of the page is touched after the wait; the switch follows when
  // the connection reports a change.
  const auto connection = deps_.connection;
  QCoro::Task<> setting = connection->setAutoFastest(on);
  co_await setting;
}

QCoro::Task<> SettingsPage::pickAppearance() {
  const auto alive = guard_.token();
  const bool follows = appearanceFollowsSystem();
  const QString active = kPalette().id;
  QList<Choice> choices{{L().setAppearanceSystem(), QStringLiteral("system"), follows}};
  for (const AppPalette& palette : paletteList()) {
    // While the system is followed no palette is marked, even though one is active, so that only
    // the system entry looks selected.
    choices.append({paletteChoiceLabel(palette.id), palette.id, !follows && palette.id == active});
  }
  QCoro::Task<std::optional<QString>> picking = pick(this, L().setAppearanceTitle(), choices);
  const std::optional<QString> picked = co_await picking;
  if (!alive || !picked) co_return;
  QCoro::Task<> storing =
      *picked == u"system" ? applyFollowSystem() : applyPalette(paletteById(*picked));
  // The task is already running at this point, so the row is refreshed without waiting for the
  // storing to finish.
  if (alive) sync();
  co_await storing;
}

QCoro::Task<> SettingsPage::pickLanguage() {
  const auto alive = guard_.token();
  const std::optional<AppLocale> chosen = localeNotifier().value();
  // No chosen locale means the system's language is followed, and then this entry is the marked
  // one.
  QList<Choice> choices{{L().settingsLanguageFollowSystem(), QStringLiteral("system"), !chosen}};
  for (const AppLanguage& language : appLanguages()) {
    // Compares tags, so both sides go through the same conversion before they are matched.
    const bool selected = chosen && localeToTag(*chosen) == localeToTag(language.locale);
    choices.append({language.displayName, language.tag, selected});
  }
  QCoro::Task<std::optional<QString>> picking = pick(this, L().settingsLanguage(), choices);
  const std::optional<QString> picked = co_await picking;
  if (!alive || !picked) co_return;
  if (*picked == u"system") {
    // An empty text stands for following the system. The store is written before the notifier is
    // set; the notifier's signal then brings the new language to this page through sync().
    QCoro::Task<> storing = Store::setLocale(QString());
    co_await storing;
    localeNotifier().setValue(std::nullopt);
    co_return;
  }
  const std::optional<AppLocale> locale = localeFromTag(*picked);
  // A tag that does not parse leaves both the store and the current language untouched.
  if (!locale) co_return;
  QCoro::Task<> storing = Store::setLocale(localeToTag(*locale));
  co_await storing;
  localeNotifier().setValue(*locale);
}

QCoro::Task<> SettingsPage::showTerminalProxy() {
  if (!deps_.connection) co_return;
  const auto alive = guard_.token();
  QCoro::Task<std::optional<bool>> showing = TerminalProxyDialog::show(this, deps_.connection);
  const std::optional<bool> copied = co_await showing;
  // The dialog's true means something was copied; a false or a dismissal says nothing.
  if (alive && copied.value_or(false)) snack(L().setTerminalProxyCopied());
}

QCoro::Task<> SettingsPage::openWebsite() {
  // Taps during a running attempt are ignored; the flag is released once the address has come
  // back, whether or not it is empty.
  if (openingWebsite_) co_return;
  const auto alive = guard_.token();
  openingWebsite_ = true;
  snack(L().setOpeningWebsite());
  const auto open = deps_.openWebsite;
  QCoro::Task<QString> opening = open(deps_.config);
  const QString address = co_await opening;
  if (!alive) co_return;
  openingWebsite_ = false;
  // An empty address is the sign that opening failed.
  if (address.isEmpty()) snack(L().setOpenWebsiteFailed());
}

QCoro::Task<> SettingsPage::showAbout() {
  // The text is fixed when the row is tapped, with a dash while the version is unknown; a version
  // that arrives later does not change an open dialog.
  const QString body = deps_.config.appName + QLatin1Char('\n') +
                       (version_.isEmpty() ? QStringLiteral("—") : QStringLiteral("v") + version_);
  QCoro::Task<> showing = showInfoDialog(this, body, L().setAbout(), L().ok());
  co_await showing;
}

}  // namespace tarnwick::app
