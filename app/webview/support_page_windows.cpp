#include "app/webview/support_page_windows.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <chrono>

#include "app/async/current_scheduler.h"
#include "app/async/spawn.h"
#include "app/base/diag_log.h"
#include "app/base/purchase_flow_launch.h"
#include "app/webview/engine_scripts.h"
#include "app/webview/web_rules.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

constexpr auto kPageLoadLimit = 12s;
constexpr auto kChatReadyLimit = 15s;
constexpr auto kCopiedNotice = 4s;

const QColor kBackground = QColor::fromRgba(0xFF0F1420);
const QColor kText = QColor::fromRgba(0xFFE6EAF2);
const QColor kMuted = QColor::fromRgba(0xFF8A93A6);
const QColor kAddress = QColor::fromRgba(0xFF7FB3FF);

QString colourCss(const QColor& c) { return c.name(QColor::HexRgb); }

QLabel* label(const QString& text, double px, const QColor& colour, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  QFont f = l->font();
  f.setPixelSize(qRound(px));
  l->setFont(f);
  l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colourCss(colour)));
  return l;
}

QPushButton* textButton(const QString& text, double px, const QColor& colour, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  QFont f = b->font();
  f.setPixelSize(qRound(px));
  b->setFont(f);
  b->setFlat(true);
  b->setCursor(Qt::PointingHandCursor);
  b->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; "
                                  "padding: 4px 8px; }")
                       .arg(colourCss(colour)));
  return b;
}

// The loading cover's ring: 26 px, stroke 2.4.
class Spinner final : public QWidget {
 public:
  explicit Spinner(QWidget* parent) : QWidget(parent) { setFixedSize(26, 26); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(kText, 2.4);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.drawArc(QRectF(1.2, 1.2, 23.6, 23.6), 90 * 16, -270 * 16);
  }
};

// The two notices the chat page may send, and nothing else of the window.
class ChatNotices final : public QObject {
  Q_OBJECT

 public:
  explicit ChatNotices(SupportPageWindows* window) : QObject(window), window_(window) {}
  Q_INVOKABLE void crispReady(bool ok) {
    if (window_) window_->onCrispReady(ok);
  }
  Q_INVOKABLE void crispDidReset() {
    if (window_) window_->onCrispDidReset();
  }

 private:
  QPointer<SupportPageWindows> window_;
};

// The notices travel from the chat page's own world to a world of ours as
// DOM events, one event type per notice: the web channel and the object
// behind it (a QObject publishes deleteLater, its signals and objectName
// besides the two notices) stay out of the page's reach.
constexpr int kNoticeWorld = 12;

// Installs window.__tarnwickNotice in the chat page's world: the injected
// script's handler calls become events.
const QString kNoticeSender = QStringLiteral(
    "(function () {\n"
    "  if (window.__tarnwickNotice) return;\n"
    "  window.__tarnwickNotice = function (name, value) {\n"
    "    var type = name === 'crispReady'\n"
    "        ? (value === true ? 'tarnwick-crisp-ready' : 'tarnwick-crisp-not-ready')\n"
    "        : name === 'crispDidReset' ? 'tarnwick-crisp-did-reset' : '';\n"
    "    if (type) window.dispatchEvent(new Event(type));\n"
    "  };\n"
    "})();");

// Runs in our world after the web channel's client: turns the three events
// into the two notices; events before the channel is up wait for it.
const QString kNoticeReceiver = QStringLiteral(
    "(function () {\n"
    "  if (window.__tarnwickNoticeReceiver) return;\n"
    "  window.__tarnwickNoticeReceiver = true;\n"
    "  var queue = [];\n"
    "  var notices = null;\n"
    "  function deliver(type) {\n"
    "    if (type === 'tarnwick-crisp-ready') notices.crispReady(true);\n"
    "    else if (type === 'tarnwick-crisp-not-ready') notices.crispReady(false);\n"
    "    else notices.crispDidReset();\n"
    "  }\n"
    "  ['tarnwick-crisp-ready', 'tarnwick-crisp-not-ready', 'tarnwick-crisp-did-reset']\n"
    "      .forEach(function (type) {\n"
    "        window.addEventListener(type, function () {\n"
    "          if (notices) deliver(type); else queue.push(type);\n"
    "        });\n"
    "      });\n"
    "  new QWebChannel(qt.webChannelTransport, function (channel) {\n"
    "    notices = channel.objects.notices;\n"
    "    while (queue.length) deliver(queue.shift());\n"
    "  });\n"
    "})();");

}  // namespace

class SupportPageWindows::Page final : public QWebEnginePage {
 public:
  Page(QWebEngineProfile* profile, SupportPageWindows* window)
      : QWebEnginePage(profile, window), window_(window) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
    const NavigationVerdict verdict = chatNavigation(url, isMainFrame, window_->loading_);
    switch (verdict.kind) {
      case NavigationVerdict::Kind::Allow:
        return true;
      case NavigationVerdict::Kind::OpenExternal:
        window_->openExternal(verdict.external);
        return false;
      case NavigationVerdict::Kind::Refuse:
        break;
    }
    DiagLog::add(QStringLiteral("客服: 不放行的地址 ") + url.scheme() + QLatin1Char(':'));
    emit window_->navigationRefused(url);
    return false;
  }

 private:
  SupportPageWindows* window_;
};

SupportPageWindows::SupportPageWindows(SupportChatSetup setup, QWidget* parent)
    : QWidget(parent), setup_(std::move(setup)) {
  setWindowTitle(QStringLiteral("在线客服"));
  setAttribute(Qt::WA_StyledBackground);
  setObjectName(QStringLiteral("supportChat"));
  setStyleSheet(QStringLiteral("#supportChat { background: %1; }").arg(colourCss(kBackground)));
  resize(420, 640);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(8, 6, 8, 6);
  auto* back = textButton(QStringLiteral("←"), 16, kText, this);
  back->setObjectName(QStringLiteral("supportBack"));
  connect(back, &QPushButton::clicked, this, &QWidget::close);
  bar->addWidget(back);
  bar->addWidget(label(QStringLiteral("在线客服"), 16, kText, this));
  bar->addStretch(1);
  auto* browser = textButton(QStringLiteral("用浏览器打开"), 12.5, kMuted, this);
  browser->setObjectName(QStringLiteral("supportOpenBrowser"));
  connect(browser, &QPushButton::clicked, this,
          [this] { fallBackToBrowser(QStringLiteral("用户手动点了浏览器")); });
  bar->addWidget(browser);
  column->addLayout(bar);

  auto* body = new QWidget(this);
  auto* stack = new QStackedLayout(body);
  stack->setStackingMode(QStackedLayout::StackAll);
  column->addWidget(body, 1);

  // The failure panel.
  failurePanel_ = new QWidget(body);
  failurePanel_->setObjectName(QStringLiteral("supportFailure"));
  failurePanel_->setAttribute(Qt::WA_StyledBackground);
  failurePanel_->setStyleSheet(
      QStringLiteral("#supportFailure { background: %1; }").arg(colourCss(kBackground)));
  auto* failure = new QVBoxLayout(failurePanel_);
  failure->setContentsMargins(24, 24, 24, 24);
  failure->addStretch(1);
  failure->addWidget(label(QStringLiteral("在线客服打不开"), 15, kText, failurePanel_));
  failure->addSpacing(10);
  auto* explain = label(QStringLiteral("这台电脑上的网页组件和默认浏览器都没能打开。<br>"
                                       "你可以把下面这个网址复制到浏览器里,一样能联系到客服:"),
                        12.5, kMuted, failurePanel_);
  explain->setWordWrap(true);
  explain->setTextFormat(Qt::RichText);
  failure->addWidget(explain);
  failure->addSpacing(12);
  addressLabel_ = label(QString(), 11.5, kAddress, failurePanel_);
  addressLabel_->setObjectName(QStringLiteral("supportAddress"));
  addressLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  addressLabel_->setWordWrap(true);
  failure->addWidget(addressLabel_);
  failure->addSpacing(16);
  auto* actions = new QHBoxLayout;
  auto* copy = textButton(QStringLiteral("复制网址"), 12.5, kText, failurePanel_);
  copy->setObjectName(QStringLiteral("supportCopy"));
  connect(copy, &QPushButton::clicked, this, [this] {
    QGuiApplication::clipboard()->setText(failedAddress_.toString(QUrl::FullyEncoded));
    copiedNotice_->show();
    copiedTimer_ = scheduler().singleShot(kCopiedNotice, [this] { copiedNotice_->hide(); });
  });
  auto* retry = textButton(QStringLiteral("再试一次"), 12.5, kText, failurePanel_);
  retry->setObjectName(QStringLiteral("supportRetry"));
  connect(retry, &QPushButton::clicked, this,
          [this] { fallBackToBrowser(QStringLiteral("用户重试")); });
  actions->addWidget(copy);
  actions->addWidget(retry);
  actions->addStretch(1);
  failure->addLayout(actions);
  copiedNotice_ = label(QStringLiteral("网址已复制"), 12.5, kMuted, failurePanel_);
  copiedNotice_->hide();
  failure->addWidget(copiedNotice_);
  failure->addStretch(1);

  // The loading cover.
  loadingCover_ = new QWidget(body);
  loadingCover_->setObjectName(QStringLiteral("supportLoading"));
  loadingCover_->setAttribute(Qt::WA_StyledBackground);
  loadingCover_->setStyleSheet(
      QStringLiteral("#supportLoading { background: %1; }").arg(colourCss(kBackground)));
  auto* cover = new QVBoxLayout(loadingCover_);
  cover->addStretch(1);
  cover->addWidget(new Spinner(loadingCover_), 0, Qt::AlignHCenter);
  cover->addSpacing(14);
  cover->addWidget(label(QStringLiteral("正在打开在线客服…"), 12.5, kMuted, loadingCover_), 0,
                   Qt::AlignHCenter);
  cover->addStretch(1);

  buildWebView();
  if (view_) stack->addWidget(view_);
  stack->addWidget(failurePanel_);
  stack->addWidget(loadingCover_);
  updateLayers();
}

SupportPageWindows::~SupportPageWindows() {
  timer_.cancel();
  copiedTimer_.cancel();
}

QWebEnginePage* SupportPageWindows::page() const { return view_ ? view_->page() : nullptr; }

void SupportPageWindows::buildWebView() {
  const auto bootstrap =
      channelScript(QStringLiteral("tarnwick-notices"), kNoticeWorld, kNoticeReceiver);
  if (!bootstrap) return;  // no notices: the ready timer falls back
  view_ = new QWebEngineView(this);
  auto* page = new Page(QWebEngineProfile::defaultProfile(), this);
  page->setParent(view_);
  view_->setPage(page);
  page->setBackgroundColor(Qt::transparent);
  page->setZoomFactor(1.0);
  // Navigations to other schemes must reach acceptNavigationRequest (the
  // qvext: links among them); it refuses every one it does not handle, so
  // the engine never passes one on to the desktop.
  page->settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowAllUnknownUrlSchemes);
  view_->setContextMenuPolicy(Qt::NoContextMenu);

  auto* channel = new QWebChannel(page);
  channel->registerObject(QStringLiteral("notices"), new ChatNotices(this));
  page->setWebChannel(channel, kNoticeWorld);
  page->scripts().insert(*bootstrap);
  page->scripts().insert(documentScript(QStringLiteral("tarnwick-notice-sender"),
                                        QWebEngineScript::MainWorld, kNoticeSender));

  connect(page, &QWebEnginePage::loadingChanged, this,
          [this](const QWebEngineLoadingInfo& info) { onLoading(info); });
  connect(page, &QWebEnginePage::newWindowRequested, this,
          [this](QWebEngineNewWindowRequest& request) {
            // Never a second window: web links go to the system browser.
            const QUrl target = chatNewWindowTarget(request.requestedUrl());
            if (target.isValid()) openExternal(target);
          });
  view_->load(setup_.pageUrl);
  DiagLog::add(QStringLiteral("客服: 内嵌窗口已建"));
}

void SupportPageWindows::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shownOnce_) return;
  shownOnce_ = true;
  if (fallingBack_ || !loading_) return;
  restartTimer(kPageLoadLimit, QStringLiteral("客服: 内嵌页 12 秒没加载出来,改用系统浏览器"),
               QStringLiteral("加载超时"));
}

void SupportPageWindows::restartTimer(std::chrono::milliseconds limit, QString logLine,
                                     QString reason) {
  timer_.cancel();
  timer_ = scheduler().singleShot(limit, [this, logLine, reason] {
    if (!loading_ || ready_) return;
    DiagLog::add(logLine);
    fallBackToBrowser(reason);
  });
}

void SupportPageWindows::onLoading(const QWebEngineLoadingInfo& info) {
  if (webViewRemoved_) return;
  const LoadEnd end = loadEnd(info);
  if (end == LoadEnd::Pending) return;
  if (end == LoadEnd::Failed) {
    const QString description = info.errorString();
    DiagLog::add(QStringLiteral("客服: 内嵌页加载失败 ") + description);
    fallBackToBrowser(QStringLiteral("页面加载失败:") + description);
    return;
  }
  if (!ready_) {
    restartTimer(kChatReadyLimit, QStringLiteral("客服: Crisp 15 秒没起来,改用系统浏览器"),
                 QStringLiteral("Crisp 没起来"));
  }
  const QPointer<SupportPageWindows> self(this);
  view_->page()->runJavaScript(
      buildCrispInjectJs(setup_.facts, SupportBridge::resetPending()), [self](const QVariant&) {
        if (self) DiagLog::add(QStringLiteral("客服: 资料与迎宾脚本已注入"));
      });
}

void SupportPageWindows::onCrispReady(bool ok) {
  if (!ok) {
    fallBackToBrowser(QStringLiteral("Crisp 起不来(页面回执说没成)"));
    return;
  }
  ready_ = true;
  timer_.cancel();
  loading_ = false;
  DiagLog::add(QStringLiteral("客服: Crisp 已就绪"));
  updateLayers();
  emit readyChanged();
}

void SupportPageWindows::onCrispDidReset() {
  SupportBridge::resetDone();
  DiagLog::add(QStringLiteral("客服: 上一个账号的会话已清"));
}

void SupportPageWindows::openExternal(const QUrl& url) {
  spawn(launchExternal(url.toString(QUrl::FullyEncoded)), QStringLiteral("support chat link"));
}

void SupportPageWindows::fallBackToBrowser(const QString& reason) {
  spawn(runFallback(reason), QStringLiteral("support chat fallback"));
}

QCoro::Task<> SupportPageWindows::runFallback(QString reason) {
  if (fallingBack_) co_return;
  fallingBack_ = true;
  timer_.cancel();
  if (view_) {
    view_->hide();
    view_->deleteLater();
    view_ = nullptr;
  }
  webViewRemoved_ = true;
  DiagLog::add(QStringLiteral("客服: 退回系统浏览器(") + reason + QLatin1Char(')'));
  const QUrl address = setup_.pageUrl;
  const QPointer<SupportPageWindows> self(this);
  const bool opened = co_await launchExternal(address.toString(QUrl::FullyEncoded));
  DiagLog::add(QStringLiteral("客服: 系统浏览器") +
               (opened ? QStringLiteral("已打开") : QStringLiteral("打不开")));
  if (!self) co_return;
  if (opened) {
    close();
    co_return;
  }
  fallingBack_ = false;
  loading_ = false;
  failedAddress_ = address;
  updateLayers();
}

void SupportPageWindows::updateLayers() {
  addressLabel_->setText(failedAddress_.toString(QUrl::FullyEncoded));
  failurePanel_->setVisible(!failedAddress_.isEmpty());
  loadingCover_->setVisible(loading_ && failedAddress_.isEmpty());
  if (!failedAddress_.isEmpty()) failurePanel_->raise();
  else if (loadingCover_->isVisible()) loadingCover_->raise();
}

QWidget* openSupportChat(SupportChatSetup setup) {
  auto* window = new SupportPageWindows(std::move(setup));
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->show();
  return window;
}

}  // namespace tarnwick::app

#include "support_page_windows.moc"
