#include "platform/autostart_entries.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "platform/text_util.h"

namespace tarnwick::platform {
namespace {

std::string ConfigHome() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return JoinPath(home, ".config");
  return {};
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// A desktop-file string value: backslash, and the whitespace escapes.
std::string EscapeString(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool UnescapeString(std::string_view text, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out->push_back(text[i]);
      continue;
    }
    if (++i >= text.size()) return false;
    switch (text[i]) {
      case '\\':
        out->push_back('\\');
        break;
      case 's':
        out->push_back(' ');
        break;
      case 'n':
        out->push_back('\n');
        break;
      case 't':
        out->push_back('\t');
        break;
      case 'r':
        out->push_back('\r');
        break;
      case ';':
        out->push_back(';');
        break;
      default:
        return false;
    }
  }
  return true;
}

bool IsEntryName(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.find('/') != std::string_view::npos) return false;
  for (unsigned char c : name) {
    if (IsControl(c)) return false;
  }
  return true;
}

std::string EntryPathIn(const std::string& configDir, std::string_view name) {
  return JoinPath(JoinPath(configDir, "autostart"), std::string(name) + ".desktop");
}

// The system-wide configuration folders, most important first.
std::vector<std::string> SystemConfigDirs() {
  std::vector<std::string> dirs;
  const char* xdg = std::getenv("XDG_CONFIG_DIRS");
  if (xdg != nullptr) {
    for (std::string& dir : SplitText(xdg, ':')) {
      if (!dir.empty() && dir.front() == '/') dirs.push_back(std::move(dir));
    }
  }
  if (dirs.empty()) dirs.emplace_back("/etc/xdg");
  return dirs;
}

// The first 64 KiB of the file; nullopt when it cannot be opened.
std::optional<std::string> ReadEntryFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < 65536) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// A boolean value as the desktop's key-file reader takes it.
std::optional<bool> ParseBoolean(std::string_view value) {
  if (value == "true" || value == "1") return true;
  if (value == "false" || value == "0") return false;
  return std::nullopt;
}

// The keys of the "[Desktop Entry]" group that decide what starts. A key
// given twice counts as GLib's key-file reader (and so the desktop) takes
// it: the last one holds.
struct EntryKeys {
  std::optional<std::string> exec;
  std::optional<bool> hidden;
  std::optional<bool> gnomeEnabled;
};

EntryKeys ParseEntryKeys(std::string_view text) {
  EntryKeys keys;
  bool inEntry = false;
  for (std::string line : SplitText(text, '\n')) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    const std::size_t equals = line.find('=');
    if (!inEntry || equals == std::string::npos) continue;
    // Spaces around the "=" are not part of the key or the value.
    const std::string key = TrimAscii(std::string_view(line).substr(0, equals));
    std::string_view value = std::string_view(line).substr(equals + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    if (key == "Exec") {
      keys.exec = std::string(value);
    } else if (key == "Hidden") {
      keys.hidden = ParseBoolean(TrimAscii(value));
    } else if (key == "X-GNOME-Autostart-enabled") {
      keys.gnomeEnabled = ParseBoolean(TrimAscii(value));
    }
  }
  return keys;
}

std::optional<AutostartEntryState> ReadEntryState(const std::string& path, bool own) {
  const std::optional<std::string> text = ReadEntryFile(path);
  if (!text) return std::nullopt;
  const EntryKeys keys = ParseEntryKeys(*text);
  AutostartEntryState state;
  state.own = own;
  state.enabled = !keys.hidden.value_or(false) && keys.gnomeEnabled.value_or(true);
  if (keys.exec && !ParseAutostartExecLine(*keys.exec, &state.command)) state.command.clear();
  return state;
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The first system-wide entry of that name; empty when there is none.
std::string SystemEntryPath(std::string_view name) {
  for (const std::string& dir : SystemConfigDirs()) {
    std::string path = EntryPathIn(dir, name);
    if (Exists(path)) return path;
  }
  return {};
}

OpResult WriteEntryFile(const std::string& path, const std::string& text) {
  const OpResult folder = EnsureDir(path.substr(0, path.rfind('/')), 0700);
  if (!folder.ok) return folder;
  return WriteFileAtomic(path, text, 0600, true, TempName::kTmpSuffix);
}

}  // namespace

std::string AutostartEntryPath(std::string_view name) {
  if (!IsEntryName(name)) return {};
  const std::string config = ConfigHome();
  if (config.empty()) return {};
  return EntryPathIn(config, name);
}

std::string AutostartExecLine(const std::vector<std::string>& command) {
  if (command.empty() || command.front().empty() || command.front().front() != '/') return {};
  std::string exec;
  for (const std::string& arg : command) {
    std::string quoted = "\"";
    for (char c : arg) {
      if (IsControl(static_cast<unsigned char>(c))) return {};
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
      quoted.push_back(c);
      // "%" starts a field code in an Exec line, even inside quotes.
      if (c == '%') quoted.push_back('%');
    }
    quoted.push_back('"');
    if (!exec.empty()) exec.push_back(' ');
    exec += quoted;
  }
  return EscapeString(exec);
}

bool ParseAutostartExecLine(std::string_view exec, std::vector<std::string>* command) {
  std::string line;
  if (!UnescapeString(exec, &line)) return false;
  std::vector<std::string> args;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool fieldCode = false;
    if (line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        const char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\') {
          if (i >= line.size()) return false;
          const char e = line[i++];
          if (e != '"' && e != '`' && e != '$' && e != '\\') return false;
          arg.push_back(e);
        } else if (c == '%') {
          if (i >= line.size() || line[i] != '%') return false;
          ++i;
          arg.push_back('%');
        } else {
          arg.push_back(c);
        }
      }
      if (!closed) return false;
    } else {
      while (i < line.size() && line[i] != ' ') {
        const char c = line[i++];
        if (c == '%') {
          if (i >= line.size()) return false;
          if (line[i] != '%') fieldCode = true;  // %f, %u ...: filled in by the launcher
          if (line[i] == '%') arg.push_back('%');
          ++i;
        } else {
          arg.push_back(c);
        }
      }
    }
    if (!fieldCode || !arg.empty()) args.push_back(std::move(arg));
  }
  if (args.empty()) return false;
  *command = std::move(args);
  return true;
}

OpResult WriteAutostartEntry(std::string_view name, const std::vector<std::string>& command) {
  const std::string path = AutostartEntryPath(name);
  if (path.empty()) return OpResult::Failure("path", 3);
  const std::string exec = AutostartExecLine(command);
  if (exec.empty()) return OpResult::Failure("command", 87);
  std::string text = "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Name=" + EscapeString(name) + "\n";
  text += "Exec=" + exec + "\n";
  text += "NoDisplay=true\n";
  text += "Terminal=false\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return WriteEntryFile(path, text);
}

std::optional<std::vector<std::string>> ReadAutostartEntry(std::string_view name) {
  const std::string path = AutostartEntryPath(name);
  if (path.empty()) return std::nullopt;
  const std::optional<std::string> text = ReadEntryFile(path);
  if (!text) return std::nullopt;
  const std::optional<std::string> exec = ParseEntryKeys(*text).exec;
  std::vector<std::string> command;
  if (!exec || !ParseAutostartExecLine(*exec, &command)) return std::nullopt;
  return command;
}

bool RemoveAutostartEntry(std::string_view name) {
  const std::string path = AutostartEntryPath(name);
  if (path.empty()) return false;
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}


std::optional<AutostartEntryState> ReadEffectiveAutostartEntry(std::string_view name) {
  if (!IsEntryName(name)) return std::nullopt;
  const std::string own = AutostartEntryPath(name);
  if (!own.empty() && Exists(own)) return ReadEntryState(own, true);
  const std::string system = SystemEntryPath(name);
  if (system.empty()) return std::nullopt;
  return ReadEntryState(system, false);
}

bool DisableAutostartEntry(std::string_view name) {
  const std::string path = AutostartEntryPath(name);
  if (path.empty()) return false;
  // Without the user's file the system-wide entry would start again.
  if (SystemEntryPath(name).empty()) return RemoveAutostartEntry(name);
  std::string text = "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Name=" + EscapeString(name) + "\n";
  text += "Hidden=true\n";
  return WriteEntryFile(path, text).ok;
}

}  // namespace tarnwick::platform
