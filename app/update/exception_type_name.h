#pragma once

#include <QString>
#include <exception>

namespace tarnwick::app {

// The type name of what `error` holds, demangled ("std::runtime_error"),
// for log lines that name a failure without its message.
QString exceptionTypeName(std::exception_ptr error);

}  // namespace tarnwick::app
