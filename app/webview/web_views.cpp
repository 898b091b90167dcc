#include "app/webview/web_views.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QOpenGLContext>
#include <QProcessEnvironment>
#include <QSurfaceFormat>
#include <QWidget>
#include <optional>

#include "app/base/diag_log.h"
#include "app/base/purchase_flow_launch.h"
#include "app/base/store.h"
#include "app/panel/airport_gateway.h"
#include "app/webview/support_chat.h"
#include "app/webview/web_views_module.h"
#include "platform/code_location.h"
#include "platform/system_info.h"

// Sets the context every later OpenGL context shares with (Qt's own, what the
// application object calls for Qt::AA_ShareOpenGLContexts).
void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace tarnwick::app {
namespace {

QOpenGLContext* gSharedContext = nullptr;

void releaseSharedContext() {
  qt_gl_set_global_share_context(nullptr);
  delete gSharedContext;
  gSharedContext = nullptr;
}

// The engine draws through OpenGL contexts shared with one global context.
// The application object makes that context at its creation when
// Qt::AA_ShareOpenGLContexts is set before, which loads the OpenGL stack at
// every start; it is made here instead, before the engine's library loads
// (the engine looks for it as it loads) and before any web view exists.
// The attribute itself is left alone: the engine reads only the context,
// and setting it once the application runs is refused with a warning.
void shareOpenGLContexts() {
  if (QOpenGLContext::globalShareContext() != nullptr) return;
  gSharedContext = new QOpenGLContext;
  gSharedContext->setFormat(QSurfaceFormat::defaultFormat());
  if (!gSharedContext->create())
    DiagLog::add(QStringLiteral("网页组件: OpenGL 共享上下文建不起来,网页改用软件绘制"));
  qt_gl_set_global_share_context(gSharedContext);
  qAddPostRoutine(&releaseSharedContext);
}

const TarnwickWebViews* loadWebViews() {
  if (!webEngineMayStart(platform::IsProcessElevated(), QProcessEnvironment::systemEnvironment())) {
    DiagLog::add(QStringLiteral(
        "网页组件: 以 root 身份运行,浏览器引擎开着沙盒不能以 root 运行,本次不启动网页"
        "(网关不用网页兜底,客服改用系统浏览器)"));
    return nullptr;
  }
  const QString appModule =
      QString::fromStdString(platform::FileOfCode(reinterpret_cast<const void*>(&webViews)));
  if (appModule.isEmpty()) {
    DiagLog::add(QStringLiteral("网页组件: 找不到应用模块的位置,网页组件不可用"));
    return nullptr;
  }
  const QString path =
      QFileInfo(appModule).absoluteDir().filePath(QString::fromLatin1(kWebViewsLibraryName));
  shareOpenGLContexts();
  // Stays loaded until the process ends (QLibrary never unloads by itself).
  QLibrary library(path);
  library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
  using Entry = const TarnwickWebViews* (*)();
  const auto entry = reinterpret_cast<Entry>(library.resolve(kWebViewsEntryName));
  if (entry == nullptr) {
    DiagLog::add(QStringLiteral("网页组件: 载入失败 ") + library.errorString());
    return nullptr;
  }
  const TarnwickWebViews* table = entry();
  if (table == nullptr || table->version != kTarnwickWebViewsVersion) {
    DiagLog::add(QStringLiteral("网页组件: 版本不符,不用 ") + path);
    return nullptr;
  }
  DiagLog::add(QStringLiteral("网页组件: 已载入"));
  return table;
}

}  // namespace

bool webEngineMayStart(bool effectiveRoot, const QProcessEnvironment& environment) {
  if (!effectiveRoot) return true;
  if (environment.contains(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"))) return true;
  const QStringList flags = environment.value(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"))
                                .split(u' ', Qt::SkipEmptyParts);
  return flags.contains(QStringLiteral("--no-sandbox"));
}

const TarnwickWebViews* webViews() {
  static std::optional<const TarnwickWebViews*> loaded;
  if (!loaded) loaded = loadWebViews();
  return *loaded;
}

std::function<QObject*(QWidget* host)> buildGatewayWeb(QStringList bases) {
  return [bases = std::move(bases)](QWidget* host) -> QObject* {
    const TarnwickWebViews* views = webViews();
    if (views == nullptr) {
      DiagLog::add(QStringLiteral("网关: ⚠️ 网页组件载入不了(网页兜底不可用,退回普通请求)"));
      AirportGateway::instance().markWebExhausted();
      return nullptr;
    }
    return views->mountGatewayWeb(bases, host);
  };
}

bool SupportEntry::visible(const BrandConfig& brand) { return !brand.crispId.trimmed().isEmpty(); }

QCoro::Task<QPointer<QWidget>> SupportEntry::open(BrandConfig brand) {
  if (!visible(brand)) co_return QPointer<QWidget>();
  const QString email = co_await Store::getEmail();
  const auto stored = co_await Store::getSession();
  std::optional<AirportSession> session;
  if (stored) session = AirportSession::fromJson(*stored);
  SupportChatSetup setup;
  setup.facts = SupportFacts::of(brand, email, session);
  setup.pageUrl = hostedChatUrl(brand.crispHost, setup.facts.email, setup.facts.websiteId);
  const TarnwickWebViews* views = webViews();
  if (views == nullptr) {
    DiagLog::add(QStringLiteral("客服: 网页组件载入不了,改用系统浏览器"));
    const bool opened = co_await launchExternal(setup.pageUrl.toString(QUrl::FullyEncoded));
    DiagLog::add(QStringLiteral("客服: 系统浏览器") +
                 (opened ? QStringLiteral("已打开") : QStringLiteral("打不开")));
    co_return QPointer<QWidget>();
  }
  co_return QPointer<QWidget>(views->openSupportChat(setup));
}

}  // namespace tarnwick::app
