#include "platform/linux/proc_process_table.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <memory>

#include "platform/file_tail.h"
#include "platform/text_util.h"

namespace tarnwick::platform {
namespace {

// A "stat" line is well under this; the first argument is cut here too.
constexpr std::size_t kSmallFileLimit = 4096;

// Reads the start of a small proc file (proc files report size 0, so the
// tail reader does not serve here). Empty on any failure.
std::string ReadHead(const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rbe"), &std::fclose);
  if (!file) return {};
  std::string text(kSmallFileLimit, '\0');
  const std::size_t n = std::fread(text.data(), 1, text.size(), file.get());
  text.resize(n);
  return text;
}

std::string ReadLink(const std::string& path) {
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return {};
  target.resize(static_cast<std::size_t>(n));
  // A running program whose file was replaced or removed (an update) still
  // names its old path.
  constexpr std::string_view kDeleted = " (deleted)";
  if (target.size() > kDeleted.size() && target.ends_with(kDeleted)) {
    target.resize(target.size() - kDeleted.size());
  }
  return target;
}

// Names and paths from the file system are bytes; the rest of the runner
// wants UTF-8 text.
std::string AsUtf8(const std::string& bytes) {
  return IsValidUtf8(bytes) ? bytes : WideToUtf8(Utf8ToWide(bytes));
}

bool ParsePid(std::string_view text, int* pid) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *pid);
  return error == std::errc() && end == text.data() + text.size() && *pid > 0;
}

}  // namespace

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int ParentPidFromStat(const std::string& statText) {
  const std::size_t close = statText.rfind(')');
  if (close == std::string::npos) return 0;
  // ") S 1234 ..." : state, then the parent id.
  const std::vector<std::string> fields = SplitText(statText.substr(close + 1), ' ');
  if (fields.size() < 4) return 0;
  int parent = 0;
  return ParsePid(fields[2], &parent) ? parent : 0;
}

ProcProcessTable::ProcProcessTable(std::string procRoot) : root_(std::move(procRoot)) {}

std::string ProcProcessTable::processDir(int pid) const {
  return JoinPath(root_, std::to_string(pid));
}

std::vector<ProcessEntry> ProcProcessTable::snapshot() {
  std::vector<ProcessEntry> entries;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(root_.c_str()), &::closedir);
  if (!dir) return entries;
  while (const dirent* item = ::readdir(dir.get())) {
    ProcessEntry entry;
    if (!ParsePid(item->d_name, &entry.pid)) continue;
    const std::string base = processDir(entry.pid);
    entry.parentPid = ParentPidFromStat(ReadHead(JoinPath(base, "stat")));
    // The executable's own name where we may look at it; the first argument
    // otherwise (processes of other users). Kernel threads have neither.
    std::string name = BaseName(ReadLink(JoinPath(base, "exe")));
    if (name.empty()) {
      const std::string commandLine = ReadHead(JoinPath(base, "cmdline"));
      name = BaseName(commandLine.substr(0, commandLine.find('\0')));
    }
    entry.name = AsUtf8(name);
    if (!entry.name.empty()) entries.push_back(std::move(entry));
  }
  return entries;
}

std::string ProcProcessTable::imagePath(int pid) {
  if (pid <= 0) return {};
  return AsUtf8(ReadLink(JoinPath(processDir(pid), "exe")));
}

int ProcProcessTable::currentPid() { return static_cast<int>(::getpid()); }

ProcessTable& SystemProcessTable() {
  static ProcProcessTable table;
  return table;
}

}  // namespace tarnwick::platform
