// Guarded fire-and-forget for coroutines, and the sink for what escapes them.
//
// A QCoro::Task that nobody awaits keeps running to its end, but an exception
// it throws is silently dropped. spawn() starts such a step on purpose and
// reports whatever escapes it, with a label saying which step it was:
//
//   spawn(refreshNodes(), "refreshNodes");
//
// The diagnostic log plugs itself in with setAsyncErrorSink(); until then
// reports go to standard error.

#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <exception>
#include <functional>

namespace tarnwick::app {

// Receives the label of the failed step and the text of what it threw.
using AsyncErrorSink = std::function<void(const QString& label, const QString& error)>;

// Replaces the sink; an empty function restores the standard-error default.
void setAsyncErrorSink(AsyncErrorSink sink);

// Passes `error` to the sink. Never throws, also not when the sink does.
void reportAsyncError(const QString& label, std::exception_ptr error);

// The text of an exception: what() for std::exception, a fixed text otherwise.
QString describeException(std::exception_ptr error);

// Runs `task` to its end without awaiting it; anything it throws is reported
// with `label`. The value of a non-void task is dropped.
void spawn(QCoro::Task<> task, QString label);

template <typename T>
void spawn(QCoro::Task<T> task, QString label) {
  spawn([](QCoro::Task<T> t) -> QCoro::Task<> { co_await t; }(std::move(task)), std::move(label));
}

}  // namespace tarnwick::app
