/*
 * Builds a server list screen once in its constructor and from then on changes it in place. sync()
 * copies the connection's state into texts, enabled flags, rows and visibility; the controller,
 * locale and palette notifiers all lead to it, so there is a single path for updates. place()
 * deals only with what depends on width and shell chrome, and runs from the constructor, the first
 * show, a chrome callback and resizes that cross the width limit. User actions go the other way:
 * clicks call the controller, mostly in spawned tasks, and their outcome returns through the
 * controller's change signal.
 */
#include "app/screens/nodes/nodes_page.h"

#include <QBoxLayout>
#include <QDateTime>
#include <QPainter>
#include <QPointer>

#include "app/async/current_scheduler.h"
#include "app/async/spawn.h"
#include "app/connection/screen_connection.h"
#include "app/l10n/app_loc.h"
#include "app/l10n/locale_notifier.h"
#include "app/screens/nodes/node_buttons.h"
#include "app/screens/nodes/node_list_view.h"
#include "app/screens/nodes/node_tile_source.h"
#include "app/screens/nodes/retest_feedback.h"
#include "app/ui/controls.h"
#include "app/ui/glass.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/icons.h"
#include "app/ui/page_header.h"
#include "app/ui/press_effects.h"
#include "app/ui/shell_scopes.h"
#include "app/ui/text_label.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {
namespace {

// "YYYY-MM-DD HH:mm" in local time.
QString formatStamp(qint64 wallMs) {
  // MM is the month and mm the minute: 7 March 2026 at five past nine gives "2026-03-07 09:05".
  return QDateTime::fromMSecsSinceEpoch(wallMs).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// The automatic choice's 44 px icon box.
class SignalBox : public QWidget {
 public:
  explicit SignalBox(QWidget* parent = nullptr) : QWidget(parent) { setFixedSize(44, 44); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kAccentSoft());
    p.drawRoundedRect(QRectF(rect()), 5, 5);
    // A 20 px icon with 12 px on each side fills the 44 px box: 12 + 20 + 12.
    paintIcon(p, QRectF(12, 12, 20, 20), Icon::signal, kAccent());
  }
};

// Labels start empty; the constructor's closing sync() gives them their words, so a label added
// here also needs a line in syncTexts() or sync().
TextLabel* label(TextStyle style, std::function<QColor()> colour, QWidget* parent) {
  auto* l = new TextLabel({}, style, parent);
  l->setColour(std::move(colour));
  return l;
}

}  // namespace

NodesPage::NodesPage(std::function<void()> goHome, std::shared_ptr<ScreenConnection> controller,
                     std::function<QCoro::Task<>()> updateSub, QWidget* parent)
    : QWidget(parent),
      goHome_(std::move(goHome)),
      controller_(std::move(controller)),
      updateSub_(std::move(updateSub)) {
  setObjectName(QStringLiteral("nodes_page"));

  // The two openings: the page header when wide, a smaller title when narrow.
  top_ = new QWidget(this);
  header_ = new PageHeader(L().nodesTitle(), L().nodesSub(), nullptr, nullptr, top_);
  narrowHeader_ = new QWidget(top_);
  narrowTitle_ = label(TextStyle{22, 800}, [] { return kInk(); }, narrowHeader_);
  narrowSub_ = label(TextStyle{12.5, 400}, kInkSoft, narrowHeader_);
  narrowSub_->setMaxLines(2);
  auto* narrowColumn = new QVBoxLayout(narrowHeader_);
  narrowColumn->setContentsMargins(0, 0, 0, 12);
  narrowColumn->setSpacing(4);
  narrowColumn->addWidget(narrowTitle_);
  narrowColumn->addWidget(narrowSub_);
  auto* topColumn = new QVBoxLayout(top_);
  topColumn->setContentsMargins(0, 0, 0, 0);
  topColumn->setSpacing(0);
  topColumn->addWidget(header_);
  // The layout owns this spacer. The pointer is kept because place() collapses the gap to 0 when
  // the header is hidden.
  headerGap_ = new QSpacerItem(0, 20, QSizePolicy::Fixed, QSizePolicy::Fixed);
  topColumn->addItem(headerGap_);
  topColumn->addWidget(narrowHeader_);

  // The button row, right-aligned and wrapping.
  auto* buttons = new QWidget(this);
  auto* buttonRow = new ActionRowLayout(buttons, 8, 10);
  // Without an update function the button is not created and update_ stays null, so code that
  // touches it has to check first, as sync() does.
  if (updateSub_) {
    update_ = new OutlinedButton(L().homeUpdateSub(), buttons);
    update_->setObjectName(QStringLiteral("nodes_update"));
    connect(update_, &QAbstractButton::clicked, this,
            [this] { spawn(runUpdate(), QStringLiteral("nodesPageUpdate")); });
    buttonRow->addWidget(update_);
  }
  latency_ = new OutlinedButton(L().nodesTestLatency(), buttons);
  latency_->setObjectName(QStringLiteral("nodes_test_latency"));
  connect(latency_, &QAbstractButton::clicked, this,
          [this] { spawn(runLatencyRound(), QStringLiteral("nodesPageLatencyRound")); });
  buttonRow->addWidget(latency_);

  // The automatic choice.
  auto* autoRow = new QWidget;
  auto* autoLine = new QHBoxLayout(autoRow);
  autoLine->setContentsMargins(0, 0, 0, 0);
  autoLine->setSpacing(14);
  autoLine->addWidget(new SignalBox(autoRow), 0, Qt::AlignVCenter);
  auto* autoTexts = new QVBoxLayout;
  autoTexts->setSpacing(2);
  autoTitle_ = label(TextStyle{15, 800}, [] { return kInk(); }, autoRow);
  autoSub_ = label(TextStyle{12, 400}, kInkSoft, autoRow);
  autoSub_->setMaxLines(2);
  autoTexts->addWidget(autoTitle_);
  autoTexts->addWidget(autoSub_);
  autoLine->addLayout(autoTexts, 1);
  // The line already puts 14 px between neighbours, so the extra space is 12 - 14 = -2, for a gap
  // of 12 before the switch.
  autoLine->addSpacing(12 - 14);
  auto_ = new Switch(autoRow);
  auto_->setObjectName(QStringLiteral("nodes_auto_select"));
  // Listens to clicked, not toggled: setChecked() in sync() does not emit clicked, so showing the
  // connection's value never sends it back as a new request.
  connect(auto_, &QAbstractButton::clicked, this, [this](bool on) {
    spawn(whileHolding(controller_, controller_->setAutoFastest(on)),
          QStringLiteral("nodesPageAutoSelect"));
  });
  autoLine->addWidget(auto_, 0, Qt::AlignVCenter);
  auto* autoCard = new PaperDrop(0, brandCard(autoRow, QMargins(16, 14, 16, 14)), this);

  // The list header.
  auto* listHeader = new QWidget(this);
  auto* headerLine = new QHBoxLayout(listHeader);
  headerLine->setContentsMargins(0, 0, 0, 0);
  headerLine->setSpacing(8);
  allServers_ = label(TextStyle{13, 700}, [] { return kInk(); }, listHeader);
  count_ = label(TextStyle{13, 400}, kInkSoft, listHeader);
  count_->setObjectName(QStringLiteral("nodes_count"));
  latencyLabel_ = label(TextStyle{12, 400}, kInkSoft, listHeader);
  headerLine->addWidget(allServers_);
  headerLine->addWidget(count_);
  headerLine->addStretch(1);
  headerLine->addWidget(latencyLabel_);

  // The list, or the empty note in its place.
  list_ = new NodeListView(this);
  list_->setInsets(0, 8, 24);
  // The page lies on the shell's solid background.
  list_->setSolidBackground([] { return kBgDeep(); });
  list_->setActions([this](int i) { pick(i); },
                    [this](int i) {
                      spawn(retestWithFeedback(this, controller_, i),
                            QStringLiteral("nodesPageRetest"));
                    });
  auto* emptyBox = new QWidget(this);
  empty_ = label(TextStyle{14, 500}, kInkSoft, emptyBox);
  empty_->setObjectName(QStringLiteral("nodes_empty"));
  empty_->setAlignment(Qt::AlignCenter);
  auto* emptyColumn = new QVBoxLayout(emptyBox);
  emptyColumn->setContentsMargins(24, 24, 24, 24);
  emptyColumn->addWidget(empty_);
  emptyColumn->addStretch(1);

  // The latency stamp.
  stamp_ = new QWidget(this);
  auto* stampLine = new QHBoxLayout(stamp_);
  stampLine->setContentsMargins(4, 2, 4, 12);
  stampLine->setSpacing(6);
  stampLine->addWidget(new IconView(Icon::clock, 14, kInkSoft, stamp_), 0, Qt::AlignVCenter);
  stampText_ = label(TextStyle{12, 400}, kInkSoft, stamp_);
  stampText_->setObjectName(QStringLiteral("nodes_stamp"));
  stampLine->addWidget(stampText_, 1);

  auto* column = new QVBoxLayout(this);
  column->setSpacing(0);
  column->addWidget(top_);
  column->addWidget(buttons);
  column->addSpacing(12);
  column->addWidget(autoCard);
  column->addSpacing(16);
  column->addWidget(listHeader);
  column->addSpacing(10);
  // The list and the empty box share the same stretch and sync() shows exactly one of them, so
  // whichever is visible takes all the spare height.
  column->addWidget(list_, 1);
  column->addWidget(emptyBox, 1);
  column->addWidget(stamp_);

  connect(controller_.get(), &ScreenConnection::changed, this, &NodesPage::sync);
  connect(&localeNotifier(), &LocaleNotifier::changed, this, &NodesPage::sync);
  paletteNotifier().listen(this, [this](const AppPalette&) { sync(); });
  // Both calls come last because they reach into what was built above: place() needs the page's
  // own layout and the header spacer, sync() needs every label and button.
  place();
  sync();
}

// Holds the texts that depend on the language alone. Button labels also depend on the connection's
// state and are set in sync().
void NodesPage::syncTexts() {
  header_->titleLabel()->setText(L().nodesTitle());
  header_->subtitleLabel()->setText(L().nodesSub());
  narrowTitle_->setText(L().nodesTitle());
  narrowSub_->setText(L().nodesSub());
  autoTitle_->setText(L().nodesAutoTitle());
  autoSub_->setText(L().nodesAutoSub());
  allServers_->setText(L().nodesAllServers());
  latencyLabel_->setText(L().nodesLatencyLabel());
  empty_->setText(L().homeNoServersAvailable());
}

void NodesPage::sync() {
  syncTexts();
  const ScreenConnection& c = *controller_;
  const NodeTileSource source = NodeTileSource::of(c, true);
  const int n = source.count();
  const bool listBusy = source.busy;
  const bool round = c.roundRunning();

  latency_->setEnabled(!round && !listBusy);
  latency_->setText(round ? L().homeTesting() : L().nodesTestLatency());
  // Ink is separate from the enabled flag: during a round the button is disabled yet keeps full
  // ink, even while the list is loading. It goes faint only when the list is busy and no round
  // runs.
  const bool latencyInk = !listBusy || round;
  latency_->setLabelColour([latencyInk] { return latencyInk ? kInk() : kInkFaint(); });
  if (update_) {
    // A running latency round does not disable the update; only a busy list or the controller's
    // own block does.
    const bool enabled = !listBusy && !c.subUpdateBlocked();
    update_->setEnabled(enabled);
    update_->setText(listBusy ? L().homeUpdatingSub() : L().homeUpdateSub());
    update_->setLabelColour([enabled] { return enabled ? kInk() : kInkFaint(); });
    update_->updateGeometry();
  }
  latency_->updateGeometry();
  auto_->setChecked(c.autoFastest());
  count_->setText(QString::number(n));

  // The callback borrows the local source, so it may be called only until sync() returns. The
  // identity tells an unchanged list from a new one: the same list leaves its rows alone, a new
  // list object renews them even if the servers look alike.
  list_->nodes()->sync(n, [&source](int i) { return source.tileAt(i); }, c.nodeListIdentity());
  list_->setVisible(n > 0);
  // Hides the surrounding box, not just the label, so that its margins and stretch leave the
  // column too.
  empty_->parentWidget()->setVisible(n == 0);

  if (const auto at = c.roundAt()) {
    stampText_->setText(L().nodesDelayStamp(arg::MeasuredAt{formatStamp(*at)}));
    stamp_->show();
  } else {
    stamp_->hide();
  }
}

// Sets wide_ first, since visibility, gap and margins all follow from it. The limit itself counts
// as wide: 640 px gives the page header, 639 px the smaller title.
void NodesPage::place() {
  wide_ = width() >= kWideWidth;
  header_->setVisible(wide_);
  narrowHeader_->setVisible(!wide_);
  // 20 px below the header (its rule is painted in them).
  headerGap_->changeSize(0, wide_ ? 20 : 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Changing a spacer's size does not tell its layout, which would keep the old gap until
  // invalidated.
  top_->layout()->invalidate();
  // Clear of a bottom tab bar; the bottom safe inset of a desktop window is 0.
  const int bottom = ShellChrome::hasBottomNavOf(this) ? 64 : 0;
  if (wide_) {
    layout()->setContentsMargins(28, 22, 28, bottom);
  } else {
    layout()->setContentsMargins(16, 12, 16, bottom);
  }
}

void NodesPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Only a crossing of the limit changes the arrangement, so resizing from 900 to 700 px does no
  // work here.
  if ((width() >= kWideWidth) != wide_) place();
}

// The set-up below runs on the first show only; hiding and showing the page again neither adds a
// second watch nor prunes again. place() is repeated because the constructor may run before the
// page has a parent, when the shell's chrome cannot yet be found from it.
void NodesPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shownOnce_) return;
  shownOnce_ = true;
  ShellChrome::watch(this, [this] { place(); });
  place();
  // After the first frame: results past their expiry go before anyone
  // reads them as fresh.
  QPointer<NodesPage> self(this);
  // The zero delay moves the pruning out of the show event into a later scheduler turn. The
  // guarded pointer makes the callback do nothing if the page is gone by then.
  firstFrame_ = scheduler().singleShot(std::chrono::milliseconds(0), [self] {
    if (self) self->controller_->pruneExpiredLatency();
  });
}

// Asks about the reconnect before selecting, as the answer concerns the state before the switch,
// and goes home before the request is made. goHome_ may be empty; the selection then still goes
// ahead. The flag true marks the pick as the user's.
void NodesPage::pick(int index) {
  if (controller_->pickNeedsReconnect(index) && goHome_) goHome_();
  spawn(whileHolding(controller_, controller_->select(index, true)),
        QStringLiteral("nodesPagePick"));
}

QCoro::Task<> NodesPage::runLatencyRound() {
  QCoro::Task<> round = speedTestWithFeedback(this, controller_);
  co_await round;
}

// Needs a non-empty updateSub_, which holds because only the update button starts it. The local
// copy lives in the coroutine's frame, so the callable and its captures last until the update
// ends, even if the page is deleted meanwhile.
QCoro::Task<> NodesPage::runUpdate() {
  const auto update = updateSub_;
  co_await update();
}

}  // namespace tarnwick::app
