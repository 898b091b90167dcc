/*
 * Turns argv into UTF-8 strings and picks the run mode by looking for whole-argument switches. The
 * arguments are converted first, the switch checks then work on the resulting list, and nothing
 * here keeps state between calls.
 */
#include "runner/shell/runner_switches.h"

#include <algorithm>
#include <cstring>

#include "platform/text_util.h"
#include "runner/fastmode/sysproxy_backup.h"
#include "runner/shell/shell_names.h"

namespace tarnwick::runner {
namespace {

// The longest argument read, as on the system whose limits the runner keeps.
constexpr std::size_t kArgumentLimit = 32767;

bool HasSwitch(const std::vector<std::string>& args, std::string_view name) {
  return std::find(args.begin(), args.end(), name) != args.end();
}

}  // namespace

std::string ArgToUtf8(const char* arg) {
  if (arg == nullptr) return {};
  // strnlen stops at the limit, so a longer argument is cut to 32767 bytes. A cut that splits a
  // multi-byte character fails the UTF-8 check and gives an empty string.
  const std::string text(arg, ::strnlen(arg, kArgumentLimit));
  return platform::IsValidUtf8(text) ? text : std::string();
}

std::vector<std::string> ArgumentsFromArgv(int argc, const char* const* argv) {
  std::vector<std::string> args;
  // A refused argument stays in the list as an empty string, so later ones keep their positions.
  for (int i = 1; i < argc; ++i) args.push_back(ArgToUtf8(argv[i]));
  return args;
}

bool HasQuitForUpgradeSwitch(const std::vector<std::string>& args) {
  return HasSwitch(args, kQuitForUpgradeSwitch);
}

bool HasTraySwitch(const std::vector<std::string>& args) { return HasSwitch(args, kTraySwitch); }

std::vector<std::string> StripTraySwitch(const std::vector<std::string>& args) {
  std::vector<std::string> kept;
  for (const std::string& arg : args) {
    if (arg != kTraySwitch) kept.push_back(arg);
  }
  return kept;
}

RunMode RunModeOf(const std::vector<std::string>& args) {
  if (HasRestoreSysproxySwitch(args)) return RunMode::kRestoreSysproxy;
  if (HasQuitForUpgradeSwitch(args)) return RunMode::kQuitForUpgrade;
  return RunMode::kApplication;
}

}  // namespace tarnwick::runner
