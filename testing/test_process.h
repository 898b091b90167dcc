#pragma once

// A program of ours started by a test, with its own environment: waits for
// lines on its standard error, sends it signals and waits for its end, never
// longer than a generous limit that only bounds how long a broken run may
// hang the test. Header-only; the test links Qt Test itself.

#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTest>
#include <string>

namespace tarnwick::testing {

class TestProcess {
 public:
  static constexpr int kWaitLimitMs = 30000;

  TestProcess(const char* exe, const QStringList& args, const QProcessEnvironment& env) {
    process_.setProcessEnvironment(env);
    process_.setProgram(QString::fromUtf8(exe));
    process_.setArguments(args);
    process_.start();
    EXPECT_TRUE(process_.waitForStarted(kWaitLimitMs));
  }
  ~TestProcess() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(kWaitLimitMs);
    }
  }
  TestProcess(const TestProcess&) = delete;
  TestProcess& operator=(const TestProcess&) = delete;

  // Waits until standard error holds `needle`.
  bool waitForLog(const std::string& needle) {
    return QTest::qWaitFor(
        [&] {
          log_ += process_.readAllStandardError().toStdString();
          return log_.find(needle) != std::string::npos;
        },
        kWaitLimitMs);
  }
  // Waits for the end; true when the process died of a signal.
  bool crashed() {
    if (!waitForEnd()) return false;
    log_ += process_.readAllStandardError().toStdString();
    return process_.exitStatus() == QProcess::CrashExit;
  }
  // Waits for the end; the exit code, or -1 after a crash or a hang.
  int exitCode() {
    if (!waitForEnd()) return -1;
    log_ += process_.readAllStandardError().toStdString();
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
  }
  void signal(int sig) { ::kill(pid(), sig); }
  // The process id while it runs, for a signal sent from another thread.
  pid_t pid() const { return static_cast<pid_t>(process_.processId()); }
  const std::string& log() const { return log_; }
  // What it has written to standard error so far, while it still runs.
  const std::string& logSoFar() {
    log_ += process_.readAllStandardError().toStdString();
    return log_;
  }

 private:
  // waitForFinished() says false for a process whose end the event loop
  // has already seen (a test that waited with qWaitFor meanwhile).
  bool waitForEnd() {
    return process_.state() == QProcess::NotRunning || process_.waitForFinished(kWaitLimitMs);
  }

  QProcess process_;
  std::string log_;
};

}  // namespace tarnwick::testing
