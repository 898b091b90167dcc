#include "platform/autostart_entries.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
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

constexpr std::size_t kMaxEntryBytes = 65536;

// The file's bytes, one more than the limit at most; nullopt when it cannot
// be opened.
std::optional<std::string> ReadEntryFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  while (text.size() <= kMaxEntryBytes) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (text.size() > kMaxEntryBytes + 1) text.resize(kMaxEntryBytes + 1);
  return text;
}

// The white space the desktop's key-file reader (GLib's) skips: no
// vertical tab.
bool IsKeyFileSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool IsGroupName(std::string_view name) {
  if (name.empty()) return false;
  for (const unsigned char c : name) {
    if (c == '[' || c == ']' || IsControl(c)) return false;
  }
  return true;
}

// A key, with an optional locale ("Name[de_DE.UTF-8@euro]").
bool IsKeyName(std::string_view key) {
  std::size_t i = 0;
  while (i < key.size() && key[i] != '[' && key[i] != ']') ++i;
  if (i == 0 || key.front() == ' ' || key[i - 1] == ' ') return false;
  if (i < key.size() && key[i] == '[') {
    for (++i; i < key.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(key[i]);
      const bool localeChar = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                              (c >= 'a' && c <= 'z') || c >= 0x80 || c == '-' || c == '_' ||
                              c == '.' || c == '@';
      if (!localeChar) break;
    }
    if (i >= key.size() || key[i] != ']') return false;
    ++i;
  }
  return i == key.size();
}

constexpr std::string_view kEntryGroup = "Desktop Entry";

// A desktop file as the desktop's key-file reader loads it: the first group
// and the keys of the "[Desktop Entry]" group with their raw values.
struct KeyFile {
  std::string firstGroup;
  std::map<std::string, std::string, std::less<>> entry;
};

// A key given twice, or a group opened again, counts as that reader takes
// it: the last value holds. nullopt when the reader refuses the file: a line
// that is neither a comment, a group nor a key, a key before any group, a
// bad group or key name, or an encoding other than UTF-8.
std::optional<KeyFile> LoadKeyFile(std::string_view text) {
  KeyFile file;
  bool inGroup = false;
  bool inEntry = false;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t newline = text.find('\n', at);
    std::string_view line =
        text.substr(at, newline == std::string_view::npos ? std::string_view::npos : newline - at);
    at = newline == std::string_view::npos ? text.size() + 1 : newline + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = line.substr(0, line.find('\0'));  // read as a C string
    while (!line.empty() && IsKeyFileSpace(line.front())) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;

    // A group: only blanks after its "]".
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      if (close != std::string_view::npos &&
          line.find_first_not_of(" \t", close + 1) == std::string_view::npos) {
        const std::string_view name = line.substr(1, close - 1);
        if (!IsGroupName(name)) return std::nullopt;
        if (!inGroup) file.firstGroup = std::string(name);
        inGroup = true;
        inEntry = name == kEntryGroup;
        continue;
      }
    }

    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || equals == 0 || !inGroup) return std::nullopt;
    std::string_view key = line.substr(0, equals);
    while (!key.empty() && IsKeyFileSpace(key.back())) key.remove_suffix(1);
    if (!IsKeyName(key)) return std::nullopt;
    std::string_view value = line.substr(equals + 1);
    while (!value.empty() && IsKeyFileSpace(value.front())) value.remove_prefix(1);
    if (!inEntry) continue;
    if (key == "Encoding" && !EqualsIgnoringAsciiCase(value, "UTF-8")) return std::nullopt;
    file.entry.insert_or_assign(std::string(key), std::string(value));
  }
  return file;
}

// A boolean value as the key-file reader takes it; trailing white space is
// allowed, nothing else.
std::optional<bool> ParseBoolean(std::string_view value) {
  while (!value.empty() && IsKeyFileSpace(value.back())) value.remove_suffix(1);
  if (value == "true" || value == "1") return true;
  if (value == "false" || value == "0") return false;
  return std::nullopt;
}

const std::string* EntryValue(const KeyFile& file, std::string_view key) {
  const auto it = file.entry.find(key);
  return it == file.entry.end() ? nullptr : &it->second;
}

enum class EntryLoad { kMissing, kRefused, kLoaded };

struct EntryRead {
  EntryLoad load = EntryLoad::kMissing;
  AutostartEntryState state;
};

// One autostart file as the desktop reads it at log-in. Refused: the
// desktop does not load it at all (nor lets it stand in for an entry of
// the same name further down the folders). Loaded: it starts the entry
// unless it has no Exec, "Hidden" is true, or "X-GNOME-Autostart-enabled"
// is there and not true. A file over 64 KiB counts as loaded and started,
// with no command read from it.
EntryRead ReadEntry(const std::string& path, bool own) {
  EntryRead read;
  const std::optional<std::string> text = ReadEntryFile(path);
  if (!text) return read;
  read.state.own = own;
  read.load = EntryLoad::kLoaded;
  if (text->size() > kMaxEntryBytes) return read;
  const std::optional<KeyFile> file = LoadKeyFile(*text);
  const std::string* type = file ? EntryValue(*file, "Type") : nullptr;
  if (!file || file->firstGroup != kEntryGroup || type == nullptr || *type != "Application") {
    read.load = EntryLoad::kRefused;
    read.state.enabled = false;
    return read;
  }
  const std::string* exec = EntryValue(*file, "Exec");
  if (exec != nullptr && !IsValidUtf8(*exec)) exec = nullptr;  // read as no Exec
  const std::string* hidden = EntryValue(*file, "Hidden");
  const std::string* enabled = EntryValue(*file, "X-GNOME-Autostart-enabled");
  read.state.enabled = exec != nullptr && !exec->empty() &&
                       !(hidden != nullptr && ParseBoolean(*hidden) == true) &&
                       !(enabled != nullptr && ParseBoolean(*enabled) != true);
  if (exec != nullptr && !ParseAutostartExecLine(*exec, &read.state.command)) {
    read.state.command.clear();
  }
  return read;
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
  // The desktop checks that the program exists on the Exec text as written,
  // before "%%" becomes "%", and refuses the entry when it does not: a
  // program path with "%" is found under one name and started under another.
  if (command.front().find('%') != std::string::npos) return {};
  std::string exec;
  for (const std::string& arg : command) {
    // An Exec value that is not UTF-8 reads as no Exec at all.
    if (!IsValidUtf8(arg)) return {};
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
    bool percent = false;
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
          percent = true;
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
          percent = true;
          ++i;
        } else {
          arg.push_back(c);
        }
      }
    }
    // The desktop looks for the program under the text before "%" is
    // expanded and starts it under the text after: no program of ours.
    if (args.empty() && percent) return false;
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
  if (!text || text->size() > kMaxEntryBytes) return std::nullopt;
  const std::optional<KeyFile> file = LoadKeyFile(*text);
  const std::string* exec = file ? EntryValue(*file, "Exec") : nullptr;
  std::vector<std::string> command;
  if (exec == nullptr || !ParseAutostartExecLine(*exec, &command)) return std::nullopt;
  return command;
}

bool RemoveAutostartEntry(std::string_view name) {
  const std::string path = AutostartEntryPath(name);
  if (path.empty()) return false;
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}


std::optional<AutostartEntryState> ReadEffectiveAutostartEntry(std::string_view name) {
  if (!IsEntryName(name)) return std::nullopt;
  std::vector<std::pair<std::string, bool>> files;
  if (const std::string own = AutostartEntryPath(name); !own.empty()) files.emplace_back(own, true);
  for (const std::string& dir : SystemConfigDirs()) files.emplace_back(EntryPathIn(dir, name), false);
  // The first file the desktop loads is the entry; one it refuses leaves
  // the name to the next.
  std::optional<AutostartEntryState> refused;
  for (const auto& [path, own] : files) {
    const EntryRead read = ReadEntry(path, own);
    if (read.load == EntryLoad::kLoaded) return read.state;
    if (read.load == EntryLoad::kRefused && !refused) refused = read.state;
  }
  return refused;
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
