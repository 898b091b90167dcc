/*
 * Shows a found update in one of two dialogs: one that runs the InAppUpdate flow inside the app,
 * and a plain one that only opens the download link. In the first, buttons call into the flow, the
 * flow signals a change, and sync() turns its state into text, bar and buttons. Both share the
 * warning, the release note and the title, and both hold back closing for a forced offer.
 * updateCheckerDeps() hands them to UpdateChecker, and checkForUpdate() starts a check with them.
 */
#include "app/screens/update/update_dialog.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>

#include "app/async/installed.h"
#include "app/async/spawn.h"
#include "app/base/purchase_flow_launch.h"
#include "app/base/store.h"
#include "app/l10n/app_loc.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/motion.h"
#include "app/ui/overlay_routes.h"
#include "app/ui/text_label.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {

// A thin linear progress bar: the fraction in the accent colour over a
// faint track, or, without a fraction, a segment that runs along it (still
// under reduced motion).
class UpdateProgressBar : public QWidget {
 public:
  UpdateProgressBar() {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(kHeight);
    run_.onValue(this, [this](const QVariant&) { update(); });
    // Each finished lap starts the next, which is what keeps the segment running; loop() itself
    // decides when to stop.
    QObject::connect(&run_, &MotionDriver::finished, this, [this] { loop(); });
  }

  void setFraction(std::optional<double> fraction) {
    // An unchanged fraction needs no work. The exception is an unknown fraction whose run has
    // stopped while motion is allowed: that falls through so that loop() can start it again.
    if (fraction == fraction_ && (fraction || run_.isRunning() || Motion::reduceOf())) return;
    // Stored before the run is touched, because loop() returns at once while a fraction is set.
    fraction_ = fraction;
    if (fraction_) {
      run_.jumpTo(0.0);
    } else {
      loop();
    }
    update();
  }
  std::optional<double> fraction() const { return fraction_; }

  static constexpr int kHeight = 4;
  static constexpr std::chrono::milliseconds kLap{1400};

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF track(rect());
    const qreal r = track.height() / 2;
    p.setBrush(kGlassStroke());
    p.drawRoundedRect(track, r, r);
    p.setBrush(kAccent());
    if (fraction_) {
      if (*fraction_ > 0) {
        p.drawRoundedRect(QRectF(track.left(), track.top(), track.width() * *fraction_,
                                 track.height()),
                          r, r);
      }
      return;
    }
    // A segment of a third of the track, entering at the left and leaving
    // at the right.
    const qreal t = Motion::reduceOf() ? 0.33 : run_.value().toDouble();
    const qreal w = track.width() / 3;
    const qreal x = track.left() - w + t * (track.width() + w);
    // Cuts off the part of the segment that lies beyond either end of the track.
    p.setClipRect(track);
    p.drawRoundedRect(QRectF(x, track.top(), w, track.height()), r, r);
  }

 private:
  void loop() {
    // A hidden bar starts no new lap, so it costs no repaints after the current one. showEvent()
    // takes the run up again.
    if (fraction_ || Motion::reduceOf() || !isVisible()) return;
    // The last lap ended at 1, so the value goes back to the start before it is animated again.
    run_.jumpTo(0.0);
    run_.animateTo(1.0, kLap, QEasingCurve(QEasingCurve::InOutSine));
  }
  void showEvent(QShowEvent*) override {
    if (!fraction_) loop();
  }

  std::optional<double> fraction_;
  MotionDriver run_{0.0};
};

namespace {

constexpr int kGap = 12;
constexpr int kBarGap = 10;

constexpr int kNoteMaxHeight = 220;

// The release note in a scroll box at most kNoteMaxHeight tall, so that a
// long note scrolls instead of growing the dialog. One label per line: the
// kit's text label lays out a single paragraph.
class NoteBox : public QScrollArea {
 public:
  explicit NoteBox(const QString& note) {
    setObjectName(QStringLiteral("update-note-box"));
    auto* lines = new QWidget;
    auto* column = new QVBoxLayout(lines);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // split() keeps empty parts, so a blank line in the note becomes an empty label and "a\n\nb"
    // gives three labels.
    for (const QString& line : note.split(u'\n')) {
      TextLabel* noteLine = GlassDialog::text(line);
      noteLine->setObjectName(QStringLiteral("update-note"));
      column->addWidget(noteLine);
    }
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAutoFillBackground(false);
    // The viewport is a widget with a background of its own, so it is cleared separately to let
    // the dialog show through.
    viewport()->setAutoFillBackground(false);
    setWidget(lines);
    lines->setAutoFillBackground(false);  // setWidget turns it on
  }
  bool hasHeightForWidth() const override { return true; }
  // Content 90 tall gives a box of 90 with nothing to scroll; content 500 tall gives 220 and
  // scrolls. sizeHint() goes through here too, so that both answers keep the same limit.
  int heightForWidth(int width) const override {
    return qMin(kNoteMaxHeight, widget()->heightForWidth(width));
  }
  QSize sizeHint() const override {
    const int width = widget()->sizeHint().width();
    return QSize(width, heightForWidth(width));
  }
  // Lets the layout make the box smaller than its content, which can still be scrolled.
  QSize minimumSizeHint() const override { return QSize(0, 0); }
};

TextLabel* heading(const QString& text) {
  auto* label = new TextLabel(text, TextStyle{14, 700, 0, 1.4});
  label->setColour(kInk);
  return label;
}

TextLabel* warning(const QString& text) {
  TextLabel* label = GlassDialog::text(text);
  label->setColour(kWarn);
  return label;
}

// The forced warning and the release note, shared by both dialogs.
void addOfferParts(QVBoxLayout* column, const UpdateOffer& offer) {
  // Each part brings the gap below it, so an offer that is neither forced nor has a note adds
  // nothing to the column.
  if (offer.forced) {
    TextLabel* forced = warning(L().meUpdateForcedBody());
    forced->setObjectName(QStringLiteral("update-forced"));
    column->addWidget(forced);
    column->addSpacing(kGap);
  }
  if (!offer.note.isEmpty()) {
    column->addWidget(heading(L().meUpdateChangelogTitle()));
    column->addSpacing(6);
    column->addWidget(new NoteBox(offer.note));
    column->addSpacing(kGap);
  }
}

QString titleFor(const UpdateOffer& offer) {
  return offer.forced ? L().meUpdateForcedTitle(arg::Version{offer.version})
                      : L().meUpdateFoundTitle(arg::Version{offer.version});
}

// Holds back closing without an action while `guarded` says so.
class CloseGuard : public QObject {
 public:
  // The guard is a child of the route and so lives exactly as long as the route needs it.
  CloseGuard(OverlayRoute* route, std::function<bool()> guarded)
      : QObject(route), guarded_(std::move(guarded)) {
    route->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    // The filter sits on the route alone, so presses that buttons handle don't pass through it.
    // What it stops are presses that reach the route itself and the Escape key; an action that
    // calls pop() is not affected.
    const bool closing =
        event->type() == QEvent::MouseButtonPress ||
        (event->type() == QEvent::KeyPress &&
         static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape);
    // Returning true swallows the event. The condition is asked anew for each one, so it can
    // change while the dialog is open.
    return closing && guarded_();
  }

 private:
  std::function<bool()> guarded_;
};

// Both arguments are taken by value, because the coroutine goes on after its caller has returned.
QCoro::Task<> skipVersion(QString version, QPointer<OverlayRoute> route) {
  co_await Store::setIgnoredVersion(std::move(version));
  // The route may have closed while the version was being stored, so it is checked again after the
  // wait.
  if (route && route->isActive()) route->pop();
}

}  // namespace

// ---------------------------------------------------------------- helpers

QString updateFailureText(const QString& code) {
  if (code == u"notFound") return L().meUpdateFailNotFound();
  if (code == u"corrupt") return L().meUpdateFailCorrupt();
  if (code == u"diskFull") return L().meUpdateFailDiskFull();
  if (code == u"unsupported") return L().meUpdateFailUnsupported();
  if (code == u"signatureMismatch" || code == u"packageMismatch" || code == u"notNewer")
    return L().meUpdateFailPackage();
  if (code == u"invalidPackage" || code == u"launchFailed" || code == u"systemRejected")
    return L().meUpdateFailInstall();
  // Any code not listed above, an empty one included, reads as a network failure.
  return L().meUpdateFailNetwork();
}

bool updateRetryable(const QString& code) {
  // For these four codes actionsFor() leaves out Retry and makes the site link the main button.
  // Every other code, also an unknown one, can be tried again.
  return code != u"unsupported" && code != u"signatureMismatch" && code != u"packageMismatch" &&
         code != u"notNewer";
}

InstallerTexts updateInstallerTexts() {
  QString language = L().localeName();
  // Turns a locale name such as "pt_BR" into "pt-BR".
  language.replace(u'_', u'-');
  return InstallerTexts{language};
}

void openUpdateLink(const QString& address) {
  // Strict mode rejects a malformed address instead of repairing it.
  const QUrl url(address.trimmed(), QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || url.host().isEmpty() || (scheme != u"http" && scheme != u"https")) return;
  spawn(launchExternal(url.toString()), QStringLiteral("open update link"));
}

// ---------------------------------------------------------------- in-app dialog

InAppUpdateDialog::InAppUpdateDialog(InAppUpdate& flow, BrandConfig brand, UpdateOffer offer,
                                     std::function<bool()> isConnected, OverlayRoute* route)
    : flow_(flow),
      brand_(std::move(brand)),
      offer_(std::move(offer)),
      isConnected_(std::move(isConnected)),
      route_(route) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  addOfferParts(column, offer_);
  phaseText_ = GlassDialog::text(QString());
  phaseText_->setObjectName(QStringLiteral("update-phase"));
  column->addWidget(phaseText_);
  // The bar and the gap above it come and go together: hidden, they take
  // no room.
  barBox_ = new QWidget;
  auto* barColumn = new QVBoxLayout(barBox_);
  barColumn->setContentsMargins(0, kBarGap, 0, 0);
  barColumn->setSpacing(0);
  bar_ = new UpdateProgressBar;
  bar_->setObjectName(QStringLiteral("update-progress"));
  barColumn->addWidget(bar_);
  column->addWidget(barBox_);
  // The guard calls back on each attempt to close, so its answer follows the phase the flow is in
  // at that moment.
  if (route) new CloseGuard(route, [this] { return closeGuarded(); });
  connect(&flow_, &InAppUpdate::changed, this, [this] { sync(); });
  // dialog_ isn't set yet, so this call fills in the text and the bar only; build() calls sync()
  // again for the buttons.
  sync();
}

// A forced offer can't be dismissed in any phase. Otherwise closing is held back while the flow
// works, until it reports itself slow, so that a stalled step doesn't lock the user in.
bool InAppUpdateDialog::closeGuarded() const {
  if (offer_.forced) return true;
  const UpdateFlowState& s = flow_.state();
  switch (s.phase) {
    case UpdatePhase::preparing:
    case UpdatePhase::downloading:
    case UpdatePhase::installing:
    case UpdatePhase::handedOff:
      return !s.slow;
    default:
      return false;
  }
}

void InAppUpdateDialog::sync() {
  const UpdateFlowState& s = flow_.state();
  QString text;
  bool warn = false;
  bool bar = false;
  // Stays empty outside the download, which makes the bar run its moving segment while preparing
  // and installing.
  std::optional<double> fraction;
  switch (s.phase) {
    case UpdatePhase::idle:
      text = L().meUpdateHowToWin();
      break;
    case UpdatePhase::preparing:
      text = L().meUpdatePreparing();
      bar = true;
      break;
    case UpdatePhase::needsPermission:
      text = L().meUpdateNeedsPermission(arg::BrandName{brand_.appName});
      break;
    case UpdatePhase::downloading:
      fraction = s.fraction();
      text = L().meUpdateDownloading(
          arg::Percent{fraction ? qint64(std::floor(*fraction * 100)) : 0});
      bar = true;
      break;
    case UpdatePhase::installing:
      text = L().meUpdateInstalling();
      bar = true;
      break;
    case UpdatePhase::handedOff:
      text = L().meUpdateHandedOff();
      break;
    case UpdatePhase::cancelled:
      text = L().meUpdateCancelled();
      break;
    case UpdatePhase::failed:
      text = updateFailureText(s.error);
      warn = true;
      break;
  }
  phaseText_->setText(text);
  phaseText_->setColour(warn ? std::function<QColor()>(kWarn)
                             : std::function<QColor()>([] {
                                 return QColor::fromRgba(kPalette().inkSoft);
                               }));
  barBox_->setVisible(bar);
  bar_->setFraction(fraction);
  // The buttons change with the phase, not with each progress report.
  const QString shape = phaseName(s.phase) + (s.slow ? QStringLiteral("/slow") : QString()) +
                        u'/' + s.error;
  // A step from 41 to 42 percent leaves the key as it was, so the Cancel button isn't replaced
  // while someone is pressing it. A phase turning slow changes it and brings new buttons.
  if (dialog_ && shape != shape_) {
    shape_ = shape;
    const QList<GlassDialogAction*> actions = actionsFor(s);
    dialog_->setActions(QList<QWidget*>(actions.begin(), actions.end()));
  }
  updateGeometry();
}

// Makes new buttons on each call, with the primary one, if any, last. For a forced offer the ones
// that skip or close are left out, in line with closeGuarded(). Preparing and handedOff return an
// empty list.
QList<GlassDialogAction*> InAppUpdateDialog::actionsFor(const UpdateFlowState& s) {
  const bool forced = offer_.forced;
  const auto later = [this] { return new GlassDialogAction(L().meUpdateLater(), [this] { close(); }); };
  const auto openSite = [this](bool primary) {
    // The link is copied into the action, which then doesn't depend on the dialog's members.
    const QString url = offer_.downloadUrl;
    return new GlassDialogAction(L().meUpdateOpenSite(), [url] { openUpdateLink(url); }, primary);
  };
  const auto retry = [this] {
    return new GlassDialogAction(L().meUpdateRetry(), [this] { start(); }, true);
  };
  QList<GlassDialogAction*> out;
  switch (s.phase) {
    case UpdatePhase::idle:
      if (!forced) {
        out << new GlassDialogAction(L().meUpdateIgnoreVersion(), [this] { skip(); });
        out << later();
      }
      out << new GlassDialogAction(L().meUpdateInstallNow(), [this] { start(); }, true);
      break;
    case UpdatePhase::needsPermission:
      if (!forced) out << later();
      out << openSite(false);
      out << new GlassDialogAction(L().meUpdateGrantPermission(), [this] { allow(); }, true);
      break;
    case UpdatePhase::downloading:
      // Cancels the flow, not the dialog, which stays open to show the phase that follows.
      out << new GlassDialogAction(L().cancel(), [this] { flow_.cancel(); });
      break;
    case UpdatePhase::installing:
      // Buttons appear during an install only once it is slow, the same point at which
      // closeGuarded() lets go.
      if (s.slow) {
        if (!forced) out << new GlassDialogAction(L().meUpdateClose(), [this] { close(); });
        out << openSite(false);
      }
      break;
    case UpdatePhase::cancelled:
      if (!forced) out << later();
      out << openSite(false) << retry();
      break;
    case UpdatePhase::failed: {
      const bool retryable = updateRetryable(s.error);
      if (!forced) out << later();
      // When a retry is not offered, the site link becomes the primary button in its place.
      out << openSite(!retryable);
      if (retryable) out << retry();
      break;
    }
    case UpdatePhase::preparing:
    case UpdatePhase::handedOff:
      break;
  }
  return out;
}

void InAppUpdateDialog::start() {
  // Used for the first try and for Retry. The task runs on its own, and its progress comes back
  // through the changed signal and sync().
  spawn(flow_.start(brand_, isConnected_, offer_.downloadUrl, updateInstallerTexts(),
                    offer_.version),
        QStringLiteral("in-app update"));
}

void InAppUpdateDialog::allow() {
  spawn(flow_.requestPermissionAndContinue(brand_, isConnected_, offer_.downloadUrl,
                                           updateInstallerTexts(), offer_.version),
        QStringLiteral("in-app update permission"));
}

void InAppUpdateDialog::skip() {
  // The task gets the version and a watched route pointer rather than `this`, so it can finish
  // after the dialog has gone.
  spawn(skipVersion(offer_.version, route_), QStringLiteral("skip update version"));
}

void InAppUpdateDialog::close() {
  if (route_) route_->pop();
}

GlassDialog* InAppUpdateDialog::build(InAppUpdate& flow, BrandConfig brand, UpdateOffer offer,
                                      std::function<bool()> isConnected, OverlayRoute* route) {
  // Taken first, because the offer is moved into the body in the next statement.
  const QString title = titleFor(offer);
  auto* body = new InAppUpdateDialog(flow, std::move(brand), std::move(offer),
                                     std::move(isConnected), route);
  auto* dialog = new GlassDialog(title, body);
  // The body is needed to make the dialog, so the link back can only be set afterwards. The sync()
  // that follows then finds dialog_ and puts in the first set of buttons.
  body->dialog_ = dialog;
  body->sync();
  return dialog;
}

QCoro::Task<> showInAppUpdateDialog(QWidget* context, InAppUpdate& flow, BrandConfig brand,
                                    UpdateOffer offer, std::function<bool()> isConnected) {
  if (!context) co_return;
  // The flow belongs to someone else and may be destroyed while the dialog is open, so it is
  // watched across the wait.
  QPointer<InAppUpdate> guard(&flow);
  const bool dismissible = !offer.forced;
  // Builder and task by name: GCC 12 destroys the captures of a lambda
  // made inside a co_await expression twice.
  const RouteBuilder builder = [&flow, brand, offer, isConnected](OverlayRoute* route) {
    return InAppUpdateDialog::build(flow, brand, offer, isConnected, route);
  };
  QCoro::Task<std::optional<bool>> shown = showGlassDialog<bool>(context, builder, dismissible);
  // The exception is kept until the flow has been reset, so the reset happens whether the wait
  // ends normally or throws.
  std::exception_ptr failure;
  try {
    co_await shown;
  } catch (...) {
    failure = std::current_exception();
  }
  if (guard) guard->reset();
  if (failure) std::rethrow_exception(failure);
}

// ---------------------------------------------------------------- plain dialog

namespace {

GlassDialog* buildPlainDialog(const UpdateOffer& offer, OverlayRoute* route) {
  QPointer<OverlayRoute> guard(route);
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  addOfferParts(column, offer);
  column->addWidget(GlassDialog::text(L().meUpdateHowTo()));
  const QString url = offer.downloadUrl;
  QList<QWidget*> actions;
  // A forced offer gets the download button alone, and pressing it leaves the dialog open.
  if (offer.forced) {
    actions << new GlassDialogAction(L().meUpdateDownloadNow(), [url] { openUpdateLink(url); },
                                     true);
  } else {
    const QString version = offer.version;
    actions << new GlassDialogAction(L().meUpdateIgnoreVersion(), [version, guard] {
      spawn(skipVersion(version, guard), QStringLiteral("skip update version"));
    });
    actions << new GlassDialogAction(L().meUpdateLater(), [guard] {
      if (guard) guard->pop();
    });
    // Closes first and then opens the link, which is a copy and so doesn't depend on the dialog
    // still being there.
    actions << new GlassDialogAction(L().meUpdateDownloadNow(), [url, guard] {
      if (guard) guard->pop();
      openUpdateLink(url);
    }, true);
  }
  auto* dialog = new GlassDialog(titleFor(offer), body, actions);
  // The answer is constant here, as this dialog has no phases in which closing could be allowed.
  if (offer.forced && route) new CloseGuard(route, [] { return true; });
  return dialog;
}

}  // namespace

// The offer is taken by value, so it stays valid while the coroutine waits for the dialog to
// close.
QCoro::Task<> showPlainUpdateDialog(QWidget* context, UpdateOffer offer) {
  if (!context) co_return;
  const RouteBuilder builder = [offer](OverlayRoute* route) {
    return buildPlainDialog(offer, route);
  };
  QCoro::Task<std::optional<bool>> shown = showGlassDialog<bool>(context, builder, !offer.forced);
  co_await shown;
}

// ---------------------------------------------------------------- the check

UpdateChecker::Deps updateCheckerDeps() {
  UpdateChecker::Deps deps = UpdateChecker::Deps::live();
  deps.showInApp = [](QObject* context, BrandConfig brand, UpdateOffer offer,
                      UpdateChecker::IsConnected isConnected) -> QCoro::Task<> {
    // Looked up when the dialog is about to be shown, not when the dependencies are put together.
    // Without an installed flow, or with a context that isn't a widget, nothing is shown.
    InAppUpdate* flow = Installed<InAppUpdate>::current();
    auto* page = qobject_cast<QWidget*>(context);
    if (!flow || !page) co_return;
    QCoro::Task<> shown = showInAppUpdateDialog(page, *flow, std::move(brand), std::move(offer),
                                                std::move(isConnected));
    co_await shown;
  };
  deps.showPlain = [](QObject* context, UpdateOffer offer) -> QCoro::Task<> {
    // A context that isn't a widget becomes null in the cast, and showPlainUpdateDialog() then
    // returns at once.
    QCoro::Task<> shown = showPlainUpdateDialog(qobject_cast<QWidget*>(context), std::move(offer));
    co_await shown;
  };
  return deps;
}

// Each call builds its own dependencies and finishes when UpdateChecker::check() does.
QCoro::Task<> checkForUpdate(QWidget* context, BrandConfig brand,
                             std::function<bool()> isConnected) {
  QCoro::Task<> checking =
      UpdateChecker::check(context, std::move(brand), std::move(isConnected), updateCheckerDeps());
  co_await checking;
}

}  // namespace tarnwick::app
