#include "app/webview/engine_scripts.h"

#include <QFile>
#include <QWebEngineLoadingInfo>
#include <QWebEngineScript>

namespace tarnwick::app {

QWebEngineScript documentScript(const QString& name, int worldId, const QString& source) {
  QWebEngineScript script;
  script.setName(name);
  script.setSourceCode(source);
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(static_cast<quint32>(worldId));
  script.setRunsOnSubFrames(false);
  return script;
}

std::optional<QWebEngineScript> channelScript(const QString& name, int worldId,
                                              const QString& setup) {
  QFile library(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (!library.open(QIODevice::ReadOnly)) return std::nullopt;
  return documentScript(name, worldId,
                        QString::fromUtf8(library.readAll()) + QStringLiteral("\n;") + setup);
}

LoadEnd loadEnd(const QWebEngineLoadingInfo& info) {
  switch (info.status()) {
    case QWebEngineLoadingInfo::LoadSucceededStatus:
      return LoadEnd::Page;
    case QWebEngineLoadingInfo::LoadFailedStatus:
      return info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain && !info.isErrorPage()
                 ? LoadEnd::Page
                 : LoadEnd::Failed;
    case QWebEngineLoadingInfo::LoadStartedStatus:
    case QWebEngineLoadingInfo::LoadStoppedStatus:
      break;
  }
  return LoadEnd::Pending;
}

}  // namespace tarnwick::app
