#pragma once

// The desktop's proxy settings as another program sees them, for the tests
// that keep them in GIO's keyfile store in a temporary home: the gsettings
// tool run anew each time, and the keyfile's own lines. Header-only; the
// test links Qt Core itself.

#include <QProcess>
#include <QStringList>
#include <fstream>
#include <set>
#include <string>

namespace tarnwick::testing {

inline constexpr const char* kDesktopProxySchema = "org.gnome.system.proxy";

// Runs the gsettings tool with `args`; its standard output, or "" on failure.
inline std::string RunGsettings(const QStringList& args, bool* ok = nullptr) {
  QProcess tool;
  tool.start(QStringLiteral("/usr/bin/gsettings"), args);
  const bool done = tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit &&
                    tool.exitCode() == 0;
  if (ok != nullptr) *ok = done;
  return done ? tool.readAllStandardOutput().toStdString() : std::string();
}

// What `gsettings list-recursively org.gnome.system.proxy` prints.
inline std::string DesktopProxyListing() {
  return RunGsettings({QStringLiteral("list-recursively"), QString::fromUtf8(kDesktopProxySchema)});
}

// Sets one key of the schema ("" child) or of a child, as another program would.
inline bool SetDesktopProxyKey(const std::string& child, const std::string& key,
                               const std::string& value) {
  const std::string schema =
      child.empty() ? kDesktopProxySchema : std::string(kDesktopProxySchema) + "." + child;
  bool ok = false;
  RunGsettings({QStringLiteral("set"), QString::fromStdString(schema), QString::fromStdString(key),
                QString::fromStdString(value)},
               &ok);
  return ok;
}

// The keys the keyfile store holds, as "[group] key=value": a key at its
// default is not among them.
inline std::set<std::string> KeyfileEntries(const std::string& configHome) {
  std::set<std::string> entries;
  std::ifstream in(configHome + "/glib-2.0/settings/keyfile");
  std::string group;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      group = line;
      continue;
    }
    entries.insert(group + " " + line);
  }
  return entries;
}

}  // namespace tarnwick::testing
