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
#include <stdexcept>
#include <vector>

#include "app/connection/core_runner.h"

namespace tarnwick::app {

class FakeCoreRun : public CoreRun {
 public:
  ~FakeCoreRun() override {
    if (alive) *alive = false;
  }
  void kill() override {
    ++kills;
    if (killed) ++*killed;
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
  // Shared with the runner's record, so a test can look after the code
  // under test has dropped the run.
  std::shared_ptr<int> killed;
  std::shared_ptr<bool> alive;
};

class FakeCoreRunner : public CoreRunner {
 public:
  struct Start {
    QStringList args;
    QString configPath;     // the argument after "-c"
    QByteArray configText;  // that file's bytes at start; empty when unreadable
    FakeCoreRun* run = nullptr;  // null when refused; dangles once the code under test drops it
    std::shared_ptr<int> kills = std::make_shared<int>(0);   // of this run
    std::shared_ptr<bool> alive = std::make_shared<bool>(false);  // run not yet dropped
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
    run->killed = record.kills;
    *record.alive = true;
    run->alive = record.alive;
    starts.push_back(record);
    if (onStart) onStart(*run);
    return run;
  }

  // The run of the last start; throws (failing the test) when there is none
  // or its owner has dropped it: what is left of a dropped run is read
  // through the start's `kills` and `alive`.
  FakeCoreRun& last() {
    if (starts.empty() || starts.back().run == nullptr || !*starts.back().alive) {
      throw std::logic_error("FakeCoreRunner::last: no live run of the last start");
    }
    return *starts.back().run;
  }

  QString path = QStringLiteral("/fake/bin/kavo-core");
  bool exists = true;
  QString startError;                          // refuse every start with this
  std::function<void(FakeCoreRun&)> onStart;   // e.g. feed lines at once
  std::vector<Start> starts;
};

}  // namespace tarnwick::app
