// What the benchmarks of the whole runner share: the stand-in panel with a
// signed-in account of 1,000 servers, a temporary home with that login
// stored as an earlier run leaves it, and one program started as a child
// process and read for the marks it writes on standard error
// (start_mark.h).

#pragma once

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTimer>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/base/node.h"
#include "app/base/store.h"
#include "app/nodes/subscription.h"
#include "bench/sample_links.h"
#include "bench/start_mark.h"
#include "peers/panel/account_panel.h"
#include "platform/folders.h"
#include "runner/vpn_channel/app_version.h"

namespace tarnwick::bench {

inline constexpr int kHomeServers = 1000;
inline constexpr int kMarkWaitMs = 60'000;

// The account's subscription holds the sample servers (panel mode); the
// panel has its announcements, and offers the version the runner is, so
// that no update dialog comes over the home page a moment after the start.
inline peers::AccountPanel& Panel() {
  static peers::AccountPanel* panel = [] {
    auto* made = new peers::AccountPanel(SampleLinks(kHomeServers));
    made->portal->windowsVersion = QString::fromStdString(runner::ReadAppVersion().name);
    return made;
  }();
  return *panel;
}

// The runner's environment on the temporary home at `root`: every folder it
// writes is in there, and the brand's panel is the stand-in's.
inline QProcessEnvironment HomeEnvironment(const QString& root, bool signedIn) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", root);
  env.insert("XDG_DATA_HOME", root + "/data");
  env.insert("XDG_CONFIG_HOME", root + "/config");
  env.insert("XDG_CACHE_HOME", root + "/cache");
  env.insert("XDG_STATE_HOME", root + "/state");
  env.insert("XDG_RUNTIME_DIR", root);
  env.insert("TARNWICK_PROGRAMDATA", root + "/programdata");
  env.insert("GSETTINGS_BACKEND", "memory");
  env.remove("LOCALAPPDATA");
  env.insert("TARNWICK_BENCH_PANEL", Panel().server.httpUrl());
  if (signedIn) env.insert("TARNWICK_BENCH_HOME_SERVERS", QString::number(kHomeServers));
  return env;
}

// A login stored by an earlier run for the panel's account, with the
// account's servers cached, as the preference file keeps them (the store
// seals the secure values on first read).
inline bool StoreSignedInAccount(const QString& root) {
  const peers::AccountPanel& panel = Panel();
  const auto utf8 = [](const QString& text) { return text.toStdString(); };
  const nlohmann::ordered_json session = {
      {"token", utf8(panel.portal->token)},
      {"subscribeUrl", utf8(panel.subscriptions->subscribeUrl())},
      {"planName", "Standard"},
      {"used", 0},
      {"total", 1 << 30},
      {"expiredAt", nullptr},
      {"planId", 2},
      {"planIdKnown", true}};
  static const QString nodes =
      app::ProxyNode::listToText(app::Subscription::parse(SampleLinks(kHomeServers).join('\n')));
  namespace k = app::prefs_keys;
  const nlohmann::ordered_json prefs = {
      {k::kToken, utf8(panel.portal->token)},
      {k::kEmail, utf8(panel.portal->email)},
      {k::kSession, session.dump()},
      {k::kNodes, utf8(nodes)},
      {k::kSelected, 0},
      {k::kNodesUpdatedAt, QDateTime::currentMSecsSinceEpoch()},
      {k::kAutoFastest, false},
      {k::kConnectWay, "fast"}};
  const QString folder =
      root + "/config/" +
      QString::fromUtf8(platform::kProductFolderName.data(),
                        static_cast<qsizetype>(platform::kProductFolderName.size()));
  QFile file(folder + "/prefs.json");
  return QDir().mkpath(folder) && file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
         file.write(QByteArray::fromStdString(prefs.dump())) > 0;
}

// One program started (with `arguments`) and read for its marks; what it
// writes on standard error is read as it comes, so a program that logs
// never waits on a full pipe.
class MarkedStart {
 public:
  MarkedStart(const QString& program, const QStringList& arguments,
              const QProcessEnvironment& env) {
    process_.setProcessEnvironment(env);
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.setReadChannel(QProcess::StandardError);
    QObject::connect(&process_, &QProcess::readyReadStandardError, [this] { read(); });
    process_.start(program, arguments);
  }
  MarkedStart(const char* program, const QProcessEnvironment& env)
      : MarkedStart(QString::fromUtf8(program), {}, env) {}
  ~MarkedStart() {
    process_.kill();
    process_.waitForFinished(10'000);
  }

  // Asks the program to end, as the session does, and waits; false when it
  // had to be killed or ended with a failure.
  bool end(int waitMs = 20'000) {
    process_.terminate();
    return waitForEnd(waitMs);
  }

  // Waits for the program to end (asked by someone else); false when it
  // had to be killed or ended with a failure.
  bool waitForEnd(int waitMs) {
    if (process_.waitForFinished(waitMs)) {
      return process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
    }
    process_.kill();
    process_.waitForFinished(10'000);
    return false;
  }

  // The resident memory (KiB) the mark `mark` gave; nothing when the
  // program ended or did not mark within `waitMs`.
  std::optional<long> waitForMark(const std::string& mark, int waitMs = kMarkWaitMs) {
    awaited_ = kStartMarkPrefix + mark + " ";
    marked_.reset();
    QEventLoop loop;
    loop_ = &loop;
    QObject::connect(&process_, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process_, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(waitMs, &loop, &QEventLoop::quit);
    read();
    if (!marked_) loop.exec();
    loop_ = nullptr;
    awaited_.clear();
    return marked_;
  }
  // What the program wrote on standard error so far.
  const std::string& output() const { return output_; }
  qint64 pid() const { return process_.processId(); }

 private:
  void read() {
    while (process_.canReadLine()) {
      const std::string line = process_.readLine().toStdString();
      output_ += line;
      if (!awaited_.empty() && !marked_ && line.starts_with(awaited_)) {
        marked_ = std::stol(line.substr(line.find("rss_kib=") + 8));
        if (loop_) loop_->quit();
      }
    }
  }

  QProcess process_;
  std::string output_;
  std::string awaited_;
  std::optional<long> marked_;
  QEventLoop* loop_ = nullptr;
};

}  // namespace tarnwick::bench
