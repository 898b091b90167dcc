/*
 * Rethrows a held exception to learn its dynamic type and turns the ABI's mangled name into
 * readable text; a name that cannot be demangled is returned as it is.
 */
#include "app/update/exception_type_name.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

namespace tarnwick::app {

QString exceptionTypeName(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
    const QString name = QString::fromLatin1(status == 0 && demangled ? demangled : typeid(e).name());
    std::free(demangled);
    return name;
  } catch (...) {
    return QStringLiteral("unknown failure");
  }
}

}  // namespace tarnwick::app
