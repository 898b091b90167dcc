#pragma once

// The desktop's proxy settings as another program sees them, for the tests
// that keep them in GIO's keyfile store in a temporary home: the gsettings
// tool run anew each time, and the keyfile's own lines. Header-only; the
// test links Qt Core itself.

#include <QProcess>
#include <QStringList>
#include <array>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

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

// Sets several keys in one write of the keyfile store under `configHome`, as
// a program that applies its changes together does: a reader sees all of
// them or none. Each change is {child ("" for the schema), key, GVariant
// text}. Writing them one by one (above) lets a reader in between.
inline bool SetDesktopProxyKeysAtOnce(const std::string& configHome,
                                      const std::vector<std::array<std::string, 3>>& changes) {
  const std::filesystem::path file = configHome + "/glib-2.0/settings/keyfile";
  // The groups in file order, each with its "key=value" lines.
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;
  {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      if (line.empty()) continue;
      if (line.front() == '[' && line.back() == ']') {
        groups.push_back({line.substr(1, line.size() - 2), {}});
      } else if (!groups.empty()) {
        groups.back().second.push_back(line);
      }
    }
  }
  for (const auto& [child, key, value] : changes) {
    const std::string group = child.empty() ? "system/proxy" : "system/proxy/" + child;
    auto g = groups.begin();
    while (g != groups.end() && g->first != group) ++g;
    if (g == groups.end()) g = groups.insert(groups.end(), {group, {}});
    std::vector<std::string>& lines = g->second;
    const std::string prefix = key + "=";
    std::erase_if(lines, [&prefix](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    lines.push_back(prefix + value);
  }
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  const std::filesystem::path temp = file.string() + ".new";
  {
    std::ofstream out(temp, std::ios::trunc);
    for (const auto& [group, lines] : groups) {
      out << '[' << group << "]\n";
      for (const std::string& line : lines) out << line << '\n';
      out << '\n';
    }
    if (!out.flush()) return false;
  }
  std::filesystem::rename(temp, file, error);
  return !error;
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
