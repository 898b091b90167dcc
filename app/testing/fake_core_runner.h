#pragma once

// A proxy core for latency tests under the test's control: every start is
// recorded with its arguments and a copy of the configuration file it was
// pointed at (read while the file exists), and the test then feeds the run's
// output lines and ends it.
//
//   auto core = std::make_shared<FakeCoreRunner>();
//   ... code under test calls core->start(args) ...
//   core->last().out(R"({"node":"a","delay":120})");
//   core->last().out(R"({"done":true})");
//   core->last().close();

#include <QFile>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "app/connection/core_runner.h"

namespace tarnwick::app {

class FakeCoreRun : public CoreRun {
 public:
  void kill() override {
    ++kills;
    ended = true;
  }
  // Feeds the code under test; nothing after the run ended or was killed.
  void out(const QString& line) {
    if (!ended) emit outLine(line);
  }
  void err(const QString& line) {
    if (!ended) emit errLine(line);
  }
  void close() {
    if (ended) return;
    ended = true;
    emit outClosed();
  }

  int kills = 0;
  bool ended = false;
};

class FakeCoreRunner : public CoreRunner {
 public:
  struct Start {
    QStringList args;
    QString configPath;     // the argument after "-c"
    QByteArray configText;  // that file's bytes at start; empty when unreadable
    FakeCoreRun* run = nullptr;  // null when the start was refused
  };

  QString corePath() const override { return path; }
  bool coreExists() const override { return exists; }

  std::unique_ptr<CoreRun> start(const QStringList& args, QString* error) override {
    Start record;
    record.args = args;
    if (const qsizetype c = args.indexOf(QStringLiteral("-c")); c >= 0 && c + 1 < args.size()) {
      record.configPath = args[c + 1];
      QFile file(record.configPath);
      if (file.open(QIODevice::ReadOnly)) record.configText = file.readAll();
    }
    if (!startError.isEmpty()) {
      if (error) *error = startError;
      starts.push_back(record);
      return nullptr;
    }
    auto run = std::make_unique<FakeCoreRun>();
    record.run = run.get();
    starts.push_back(record);
    if (onStart) onStart(*run);
    return run;
  }

  // The run of the last start; the start must have succeeded and the run
  // must still be alive (its owner has not dropped it).
  FakeCoreRun& last() { return *starts.back().run; }

  QString path = QStringLiteral("/fake/bin/kavo-core");
  bool exists = true;
  QString startError;                          // refuse every start with this
  std::function<void(FakeCoreRun&)> onStart;   // e.g. feed lines at once
  std::vector<Start> starts;
};

}  // namespace tarnwick::app
