#pragma once
// The words the connection controller keeps in its state and exchanges
// with the runner: the connection's status and its way. One definition for
// every part of the controller.
#include <QString>

namespace tarnwick::app::controller_words {

inline const QString kConnected = QStringLiteral("connected");
inline const QString kConnecting = QStringLiteral("connecting");
inline const QString kDisconnected = QStringLiteral("disconnected");
inline const QString kFast = QStringLiteral("fast");
inline const QString kTun = QStringLiteral("tun");

}  // namespace tarnwick::app::controller_words
