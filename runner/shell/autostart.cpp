/*
 * Reads, plans and carries out changes to the autostart entry. Both service methods read the entry
 * the desktop would use and ask exePath_ for the program's path; setAutostart() then lets
 * PlanAutostartChange(), which touches no files, choose the step to take. Two comparisons are at
 * work: "is it on" accepts another spelling of the path and any arguments, while "must it be
 * written" accepts only the exact command.
 */
#include "runner/shell/autostart.h"

#include <optional>
#include <utility>

#include "platform/autostart_entries.h"
#include "platform/system_info.h"
#include "platform/text_util.h"
#include "runner/shell/shell_names.h"

namespace tarnwick::runner {
namespace {

constexpr std::string_view kDeletedMark = " (deleted)";

char FoldPathChar(char c) { return c == '\\' ? '/' : platform::LowerAsciiChar(c); }

// Whether the desktop starts an entry of that name at log-in, and its
// command (empty when it cannot be read): off must end any entry the
// desktop starts, one whose command is unknown included.
bool ReadAutostartValue(std::vector<std::string>* command) {
  std::optional<platform::AutostartEntryState> entry =
      platform::ReadEffectiveAutostartEntry(kAutostartEntryName);
  // A disabled entry counts as not found, so switching off has nothing to do and switching on
  // writes it afresh.
  if (!entry || !entry->enabled) return false;
  *command = std::move(entry->command);
  return true;
}

}  // namespace

std::string AutostartExePathFrom(std::string_view executablePath) {
  // Strictly longer, so that a name made of the mark alone is not cut down to an empty path.
  if (executablePath.size() > kDeletedMark.size() && executablePath.ends_with(kDeletedMark)) {
    executablePath.remove_suffix(kDeletedMark.size());
  }
  return std::string(executablePath);
}

std::string AutostartExePath() { return AutostartExePathFrom(platform::ExecutablePath()); }

std::vector<std::string> AutostartCommand(const std::string& path) {
  if (path.empty()) return {};
  return {path, std::string(kTraySwitch)};
}

bool SameProgramPath(bool found, const std::vector<std::string>& command, std::string_view path) {
  if (!found || path.empty() || command.empty()) return false;
  const std::string& program = command.front();
  // Folding maps one character to one, so different lengths can never match, and the loop may
  // index both strings.
  if (program.size() != path.size()) return false;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (FoldPathChar(program[i]) != FoldPathChar(path[i])) return false;
  }
  return true;
}

AutostartChange PlanAutostartChange(bool found, const std::vector<std::string>& command,
                                    const std::string& path, bool on) {
  // Decided before the path is looked at: off must work even when the program's own path is
  // unknown.
  if (!on) return found ? AutostartChange::kDelete : AutostartChange::kNothing;
  if (path.empty()) return AutostartChange::kNothing;
  if (found && command == AutostartCommand(path)) return AutostartChange::kNothing;
  return AutostartChange::kWrite;
}

AutostartService::AutostartService(std::function<std::string()> exePath)
    : exePath_(std::move(exePath)) {}

bool AutostartService::isAutostartEnabled() {
  std::vector<std::string> command;
  const bool found = ReadAutostartValue(&command);
  return SameProgramPath(found, command, exePath_());
}

bool AutostartService::setAutostart(bool on) {
  std::vector<std::string> command;
  const bool found = ReadAutostartValue(&command);
  const std::string path = exePath_();
  switch (PlanAutostartChange(found, command, path, on)) {
    // Nothing to do is not always success. Off with no entry gives false == false, so true; on
    // without a path gives true == false, so the caller learns that it was refused.
    case AutostartChange::kNothing: return on == SameProgramPath(found, command, path);
    case AutostartChange::kWrite:
      return platform::WriteAutostartEntry(kAutostartEntryName, AutostartCommand(path)).ok;
    case AutostartChange::kDelete: return platform::DisableAutostartEntry(kAutostartEntryName);
  }
  return false;
}

}  // namespace tarnwick::runner
