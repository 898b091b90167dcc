#pragma once

// The application's side of "bridge/tray". The runner owns the tray icon
// and its menu; the application owns the connection and the texts. This
// client sends the runner the menu texts in the current language
// ("labels"), a heartbeat ("alive") and the state the menu shows ("model"),
// and hands the four tray commands that come back to the callbacks of the
// attached home screen.
//
// The heartbeat tells the runner that the application still answers: while
// it does, a tray disconnect comes here; once it stops (for 6 s, or at once
// after detach) the runner switches fast mode off by itself.

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <array>
#include <chrono>
#include <functional>
#include <optional>

#include "app/async/lifetime_guard.h"
#include "bridge/binary_messenger.h"
#include "bridge/encodable_value.h"
#include "bridge/method_channel.h"

namespace tarnwick::app {

// What the tray's commands do; each completes when its work is done. An
// empty callback makes its command do nothing.
struct TrayCallbacks {
  std::function<QCoro::Task<>()> onConnect;
  std::function<QCoro::Task<>()> onDisconnect;
  std::function<QCoro::Task<>(int index)> onPickNode;
  std::function<QCoro::Task<>(bool fast)> onPickWay;
};

class TrayBridge {
 public:
  static constexpr std::chrono::milliseconds kBeatEvery{2000};
  // Server names beyond this many do not count as a change of the model.
  static constexpr int kModelKeyNames = 60;

  explicit TrayBridge(bridge::BinaryMessenger& messenger);
  TrayBridge(const TrayBridge&) = delete;
  TrayBridge& operator=(const TrayBridge&) = delete;

  // Stores the callbacks of the home screen `owner`, replacing earlier
  // ones; the first attach starts listening for tray commands.
  void attach(const void* owner, TrayCallbacks callbacks);
  // Only when `owner` is the one attached: drops the callbacks, forgets the
  // last beat and tells the runner the application is gone. The keys of
  // what was last sent are kept.
  void detach(const void* owner);

  // Sends the heartbeat (at most every 2 s), and the labels and the model
  // when they changed since they were last sent. Channel failures never
  // reach the caller; what failed is sent again at the next push.
  QCoro::Task<> push(bool canConnect, QStringList nodes, bool refreshing, int selected,
                     QString connStatus, bool wayFast);

  // The status the tray shows: "connecting" while a connect is in flight
  // that has not yet changed a "disconnected" or "disconnecting" status.
  static QString trayStatusFor(bool busy, const QString& status);

  // The tray's word for a connection status: "running", "stopped",
  // "starting", "stopping" or "".
  static QString statusWord(const QString& connStatus);

 private:
  // The menu texts, in the order of the labels sent.
  using LabelTexts = std::array<QString, 18>;
  // What the model was last sent for: the first names stand for the list.
  struct ModelKey {
    bool canConnect = false;
    bool wayFast = false;
    int selected = 0;
    QString word;
    bool refreshing = false;
    qsizetype count = 0;
    QString names;  // namesKey()
    friend bool operator==(const ModelKey&, const ModelKey&) = default;
  };

  void handleCall(const bridge::MethodCall& call, std::unique_ptr<bridge::MethodResult> result);

  bridge::MethodChannel channel_;
  const void* owner_ = nullptr;
  TrayCallbacks callbacks_;
  bool listening_ = false;
  std::optional<qint64> lastBeatWallMs_;
  std::optional<ModelKey> lastModelKey_;
  // The names the model key was last made of, and their part of it.
  QStringList keyNames_;
  QString keyNamesText_;
  std::optional<LabelTexts> lastLabelsKey_;
  LifetimeGuard guard_;  // last: expires before the members
};

}  // namespace tarnwick::app
