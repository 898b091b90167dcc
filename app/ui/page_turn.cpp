#include "app/ui/page_turn.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <cstdio>

#include "app/async/current_scheduler.h"
#include "app/base/app_perf.h"
#include "app/base/diag_log.h"
#include "app/ui/motion.h"
#include "app/ui/page_curl.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {

namespace {

using namespace std::chrono_literals;

constexpr char kUnphotographable[] = "tarnwickUnphotographable";

// Content that paints outside the widget tree comes out blank in an image.
const QWidget* drawnElsewhere(const QWidget* widget) {
  if (widget->property(kUnphotographable).toBool() || widget->inherits("QWebEngineView")) {
    return widget;
  }
  for (const QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (const QWidget* found = drawnElsewhere(child)) return found;
  }
  return nullptr;
}

// A developer's note on the console; not a diagnostic line of the log.
void consoleLine(const QString& line) {
  const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
}

// One page on the page background; the part of the switcher a page image
// is taken from.
class PageSlot : public QWidget {
 public:
  PageSlot(QWidget* page, QWidget* parent) : QWidget(parent) {
    // It fills all of itself with an opaque colour: what lies under it is
    // not painted when something inside it repaints.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setPage(page);
  }

  void setPage(QWidget* page) {
    page_ = page;
    if (!page) return;
    page->setParent(this);
    page->setGeometry(rect());
    page->show();
  }

 protected:
  void resizeEvent(QResizeEvent*) override {
    if (page_) page_->setGeometry(rect());
  }
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), kBgDeep()); }

 private:
  QPointer<QWidget> page_;
};

// Lies over both pages while a transition runs: pointer input and keys
// (Tab included) reach neither of them.
class InputShield : public QWidget {
 public:
  explicit InputShield(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_NoSystemBackground);
  }

 protected:
  bool event(QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::Wheel:
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
        event->accept();
        return true;
      default:
        return QWidget::event(event);
    }
  }
};

}  // namespace

// The curl over the whole switcher; it takes no input.
class PageTurnSwitcher::CurlView : public QWidget {
 public:
  explicit CurlView(PageTurnSwitcher* owner) : QWidget(owner), owner_(owner) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const PageCurlPainter curl{owner_->frontImage(), owner_->backImage(), kGlassFillStrong(),
                               kPalette().dark};
    curl.paint(p, size(), owner_->turnProgress(), &kept_);
  }
  // The turn is over: what its frames shared goes with it.
  void hideEvent(QHideEvent*) override { kept_ = {}; }

 public:
  // What the turn's frames share is made as it starts, not in its first frame.
  void prepare() {
    const PageCurlPainter curl{owner_->frontImage(), owner_->backImage(), kGlassFillStrong(),
                               kPalette().dark};
    curl.prepare(size(), devicePixelRatioF(), &kept_);
  }

 private:
  PageTurnSwitcher* owner_;
  PageCurlPainter::Kept kept_;  // kept from frame to frame while a turn runs
};

std::optional<QImage> photographPage(QWidget* page, qreal ratio, QString* error) {
  if (const QWidget* blocker = drawnElsewhere(page)) {
    *error = QStringLiteral("%1 draws outside the widget tree")
                 .arg(QString::fromLatin1(blocker->metaObject()->className()));
    return std::nullopt;
  }
  const QSize pixels = page->size() * ratio;
  if (pixels.isEmpty()) {
    *error = QStringLiteral("the page has no size");
    return std::nullopt;
  }
  // Drawn with its window background the page is opaque: an image without
  // an alpha channel is copied to the screen as it is, not blended.
  QImage image(pixels, QImage::Format_RGB32);
  if (image.isNull()) {
    *error = QStringLiteral("no memory for a %1x%2 image").arg(pixels.width()).arg(pixels.height());
    return std::nullopt;
  }
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::black);
  page->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
  return image;
}

PageTurnSwitcher::PageTurnSwitcher(QWidget* parent)
    : QWidget(parent), shield_(new InputShield(this)), curl_(new CurlView(this)) {
  shield_->hide();
  curl_->hide();
}

PageTurnSwitcher::~PageTurnSwitcher() {
  // No pending step may act on a switcher that is going away.
  ++generation_;
  frames_.cancel();
  pendingCapture_.cancel();
  front_ = QImage();
  back_ = QImage();
}

bool PageTurnSwitcher::inTest() { return DiagLog::inTestMode(); }

void PageTurnSwitcher::markUnphotographable(QWidget* widget) {
  widget->setProperty(kUnphotographable, true);
}

qreal PageTurnSwitcher::turnProgress() const {
  // Ease-out in both directions: a backward turn runs the curve flipped.
  static const QEasingCurve curve = Curves::easeOutCubic();
  return reverse_ ? 1 - curve.valueForProgress(1 - controller_)
                  : curve.valueForProgress(controller_);
}

qreal PageTurnSwitcher::fadeOpacity() const {
  if (phase_ != Phase::fading) return 1;
  static const QEasingCurve curve = Curves::easeOut();
  return 1 - curve.valueForProgress(controller_);
}

void PageTurnSwitcher::showPage(const QVariant& key, QWidget* page) {
  finish();
  replaceCurrent(key, page);
}

void PageTurnSwitcher::setPage(const QVariant& key, QWidget* page, bool forward) {
  if (!current_.slot || key == current_.key) {
    replaceCurrent(key, page);
    return;
  }
  finish();
  if (inTest()) {
    replaceCurrent(key, page);
    return;
  }
  if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
  old_ = current_;
  current_ = Page{key, page, makeSlot(page)};
  forward_ = forward;
  if (Motion::reduceOf()) {
    startFade();
    return;
  }
  setPhase(Phase::capture);
  ++generation_;
  arrange();
  // The new page is laid out and painted under the old one first.
  pendingCapture_ = scheduler().singleShot(0ms, [this, generation = generation_] {
    capture(generation);
  });
}

QWidget* PageTurnSwitcher::makeSlot(QWidget* page) {
  auto* slot = new PageSlot(page, this);
  slot->setGeometry(rect());
  slot->show();
  return slot;
}

void PageTurnSwitcher::replaceCurrent(const QVariant& key, QWidget* page) {
  current_.key = key;
  if (page == current_.page) return;
  // The page may be the one whose handler asked for the change: it goes
  // once that handler has returned.
  if (current_.page) {
    current_.page->hide();
    current_.page->deleteLater();
  }
  current_.page = page;
  if (current_.slot) {
    static_cast<PageSlot*>(current_.slot.data())->setPage(page);
  } else {
    current_.slot = makeSlot(page);
  }
  arrange();
}

void PageTurnSwitcher::startFade() {
  ++generation_;
  setPhase(Phase::fading);
  if (old_.slot) {
    auto* effect = new QGraphicsOpacityEffect(old_.slot);
    effect->setOpacity(1);
    old_.slot->setGraphicsEffect(effect);
  }
  startController(kFade, false);
  arrange();
}

void PageTurnSwitcher::capture(int generation) {
  if (generation != generation_ || phase_ != Phase::capture) return;
  if (!old_.slot || !current_.slot || !isVisible()) {
    startFade();
    return;
  }
  const qreal screenRatio = devicePixelRatioF();
  const qreal ratio = Motion::snapshotRatio(screenRatio > 0 ? screenRatio : 1, AppPerf::isLow());
  QString oldError;
  QString newError;
  std::optional<QImage> oldImage = photographPage(old_.slot, ratio, &oldError);
  std::optional<QImage> newImage = photographPage(current_.slot, ratio, &newError);
  for (const QString* error : {&oldError, &newError}) {
    if (!error->isEmpty()) consoleLine(QStringLiteral("翻页拍照失败,退成淡入淡出:") + *error);
  }
  if (!oldImage || !newImage) {
    startFade();
    return;
  }
  front_ = forward_ ? std::move(*oldImage) : std::move(*newImage);
  back_ = forward_ ? std::move(*newImage) : std::move(*oldImage);
  // The curl shows both pages now; the old one stays alive until the end.
  old_.slot->hide();
  setPhase(Phase::turning);
  arrange();
  curl_->prepare();
  startController(PageCurlPainter::isSpread(width()) ? kSpreadTurn : kPageTurn, !forward_);
}

void PageTurnSwitcher::startController(std::chrono::milliseconds duration, bool reverse) {
  duration_ = duration;
  reverse_ = reverse;
  controller_ = reverse ? 1 : 0;
  startedMs_ = scheduler().steadyMs();
  frames_ = scheduler().periodic(MotionDriver::kFrame, [this] { frame(); });
}

void PageTurnSwitcher::frame() {
  const qreal elapsed = qreal(scheduler().steadyMs() - startedMs_) / qreal(duration_.count());
  const qreal done = qBound(0.0, elapsed, 1.0);
  controller_ = reverse_ ? 1 - done : done;
  if (done >= 1) {
    finish();
    return;
  }
  if (phase_ == Phase::turning) curl_->update();
  if (phase_ == Phase::fading && old_.slot) {
    if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(old_.slot->graphicsEffect())) {
      effect->setOpacity(fadeOpacity());
    }
  }
}

void PageTurnSwitcher::finish() {
  if (phase_ == Phase::idle) return;
  ++generation_;
  frames_.cancel();
  pendingCapture_.cancel();
  front_ = QImage();
  back_ = QImage();
  if (old_.slot) {
    old_.slot->hide();
    old_.slot->deleteLater();
  }
  old_ = Page{};
  setPhase(Phase::idle);
  arrange();
  emit finished();
}

void PageTurnSwitcher::setPhase(Phase phase) {
  const bool wasIdle = phase_ == Phase::idle;
  phase_ = phase;
  if (wasIdle && phase != Phase::idle) {
    shield_->show();
    shield_->setFocus();
  } else if (!wasIdle && phase == Phase::idle) {
    // Dropping focus first keeps the hide from handing it to a page.
    shield_->clearFocus();
    shield_->hide();
  }
  curl_->setVisible(phase == Phase::turning);
}

void PageTurnSwitcher::arrange() {
  // Back to front: the current page, the page being left, the shield, the
  // curl.
  for (QWidget* layer : {current_.slot.data(), old_.slot.data(), shield_,
                         static_cast<QWidget*>(curl_)}) {
    if (!layer) continue;
    layer->setGeometry(rect());
    layer->raise();
  }
}

void PageTurnSwitcher::resizeEvent(QResizeEvent*) { arrange(); }

}  // namespace tarnwick::app
