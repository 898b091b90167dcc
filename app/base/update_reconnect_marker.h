#pragma once

// The in-app update's marker that asks for a reconnect once the new version
// runs. The update flow sets and reads it; a user who disconnects or stops
// the connection has said otherwise, so the connection removes it then.

#include <QCoro/QCoroTask>

namespace tarnwick::app::in_app_update {

// Removes the "update_reconnect" preference; failures are ignored.
QCoro::Task<> clearReconnectMarker();

}  // namespace tarnwick::app::in_app_update
