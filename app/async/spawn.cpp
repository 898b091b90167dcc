#include "app/async/spawn.h"

#include <cstdio>

namespace tarnwick::app {

namespace {

AsyncErrorSink& sink() {
  static AsyncErrorSink s;
  return s;
}

void writeToStderr(const QString& label, const QString& error) {
  const QByteArray line = ("[tarnwick/app] " + label + ": " + error + "\n").toUtf8();
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
  std::fflush(stderr);
}

QCoro::Task<> guarded(QCoro::Task<> task, QString label) {
  try {
    co_await task;
  } catch (...) {
    reportAsyncError(label, std::current_exception());
  }
}

}  // namespace

void setAsyncErrorSink(AsyncErrorSink s) { sink() = std::move(s); }

QString describeException(std::exception_ptr error) {
  if (!error) {
    return QStringLiteral("(no exception)");
  }
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("(non-standard exception)");
  }
}

void reportAsyncError(const QString& label, std::exception_ptr error) {
  const QString text = describeException(error);
  try {
    // Copied so a sink that replaces itself while running stays alive.
    const AsyncErrorSink current = sink();
    if (current) {
      current(label, text);
      return;
    }
  } catch (...) {
    // A failing sink must not take the reporter down; fall back below.
  }
  writeToStderr(label, text);
}

void spawn(QCoro::Task<> task, QString label) {
  // The guard's own Task is dropped at once; QCoro keeps the frame alive until
  // the step ends and frees it then.
  guarded(std::move(task), std::move(label));
}

}  // namespace tarnwick::app
