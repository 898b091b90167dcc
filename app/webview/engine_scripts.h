#pragma once

// Engine-side helpers shared by the two web views.

#include <QString>
#include <optional>

class QWebEngineLoadingInfo;
class QWebEngineScript;

namespace tarnwick::app {

// A script run at the creation of every main-frame document in `worldId`.
QWebEngineScript documentScript(const QString& name, int worldId, const QString& source);

// A script run at the creation of every main-frame document in `worldId`:
// the web channel's client library followed by `setup`. Nothing when the
// library cannot be read.
std::optional<QWebEngineScript> channelScript(const QString& name, int worldId,
                                              const QString& setup);

// How a finished main-frame load ended.
enum class LoadEnd { Pending, Page, Failed };
// A page the server sent with an error status (as content networks send
// their challenge pages) still counts as a loaded page; only a load that
// brought no page fails. Started and replaced loads are Pending.
LoadEnd loadEnd(const QWebEngineLoadingInfo& info);

}  // namespace tarnwick::app
