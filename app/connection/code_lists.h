#pragma once

// Membership of a native failure code in a fixed list of codes.

#include <QLatin1String>
#include <QString>
#include <initializer_list>

namespace tarnwick::app {

inline bool isOneOf(const QString& code, std::initializer_list<const char*> codes) {
  for (const char* c : codes) {
    if (code == QLatin1String(c)) return true;
  }
  return false;
}

}  // namespace tarnwick::app
