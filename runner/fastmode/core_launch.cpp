/*
 * Turns the runner's launch settings into a plan for the core and later classifies how the core
 * ended. BuildCoreLaunch trims and checks its input, has ValidateStopEventName bring the event
 * name into the global namespace, and joins the quoted arguments into one command line. The plan's
 * extraEnv is meant to be passed through the environment filter, which puts it after the inherited
 * entries. The functions keep no state between calls.
 */
#include "runner/fastmode/core_launch.h"

#include "platform/port_probe.h"
#include "platform/system_info.h"
#include "platform/text_util.h"
#include "runner/fastmode/fastmode_names.h"
#include "runner/helper/brand_id.h"

namespace tarnwick::runner {
namespace {

constexpr std::string_view kFailurePrefixes[] = {
    "启动失败: ", "TUN 模式失败: ", "优雅停止通道开不起来: ",
    "服务退出: ", "panic: ",        "fatal error: ",
};

constexpr std::uint32_t kStillActive = 259;
constexpr std::uint32_t kDebuggerTerminated = 0x40010004u;

bool IsReservedCoreVariable(std::string_view entry) {
  // The name ends at the first '=' that is not the entry's first byte.
  const std::size_t eq = entry.find('=', 1);
  const std::string_view name = entry.substr(0, eq);
  for (const std::string_view prefix : kCoreEnvPrefixes) {
    if (platform::StartsWithIgnoringAsciiCase(name, prefix)) return true;
  }
  return false;
}

}  // namespace

std::string QuoteCommandArg(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(arg);
  }
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string JoinCommandLine(std::string_view exePath, const std::vector<std::string>& args) {
  std::string line = QuoteCommandArg(exePath);
  for (const std::string& arg : args) {
    line += ' ';
    line += QuoteCommandArg(arg);
  }
  return line;
}

std::string StopEventBaseName(std::string_view brandId) {
  std::string trimmed;
  if (!ValidateBrandId(brandId, &trimmed, nullptr)) return {};
  return trimmed + std::string(kStopEventSuffix);
}

// Both out parameters may be null, and normalised is written only on success. The prefix is
// matched with exact case and taken off before the backslash check, so a name that is already
// normalised passes unchanged. The limit counts bytes including Global\, which leaves 193 of the
// 200 for the name.
bool ValidateStopEventName(std::string_view name, std::string* normalised, std::string* error) {
  const auto fail = [error](const char* code) {
    if (error != nullptr) *error = code;
    return false;
  };
  const std::string trimmed = platform::TrimAscii(name);
  if (trimmed.empty()) return fail("stop_name_empty");
  std::string_view rest = trimmed;
  if (rest.starts_with(kStopEventGlobalPrefix)) {
    rest.remove_prefix(kStopEventGlobalPrefix.size());
  } else if (rest.starts_with(kStopEventLocalPrefix)) {
    return fail("stop_name_local_ns");
  }
  if (rest.empty()) return fail("stop_name_only_prefix");
  if (rest.find('\\') != std::string_view::npos) return fail("stop_name_extra_backslash");
  for (const char c : rest) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return fail("stop_name_control_char");
  }
  std::string full = std::string(kStopEventGlobalPrefix) + std::string(rest);
  if (full.size() > kStopEventNameLimit) return fail("stop_name_too_long");
  if (normalised != nullptr) *normalised = std::move(full);
  return true;
}

// The first failed check decides the code. A refusal over the stop event comes after the paths and
// first arguments are filled in, so callers must look at ok before using other fields. The port is
// only checked here and does not appear in the arguments.
CoreLaunchPlan BuildCoreLaunch(const CoreLaunchInput& input) {
  CoreLaunchPlan plan;
  const auto fail = [&plan](std::string code) {
    plan.error = std::move(code);
    return plan;
  };
  const std::string exeDir = platform::TrimAscii(input.exeDir);
  std::string exeName = platform::TrimAscii(input.exeName);
  const std::string configPath = platform::TrimAscii(input.configPath);
  const std::string eventName = platform::TrimAscii(input.stopEventName);
  if (exeDir.empty()) return fail("launch_no_exe_dir");
  if (exeName.empty()) exeName = kCoreExeName;
  if (exeName.find_first_of("\\/") != std::string::npos) return fail("launch_bad_exe_name");
  if (configPath.empty()) return fail("launch_no_config");
  if (!platform::IsValidPort(input.port)) return fail("launch_bad_port");

  plan.exePath = platform::JoinPath(exeDir, exeName);
  plan.workDir = exeDir;
  plan.args = {"-c", configPath};
  if (!eventName.empty()) {
    std::string normalised;
    std::string error;
    if (!ValidateStopEventName(eventName, &normalised, &error)) return fail(error);
    // The core gets the same normalised name twice, as an argument and as an environment entry, so
    // the two must not drift apart.
    plan.args.push_back("-stop-event");
    plan.args.push_back(normalised);
    plan.extraEnv.push_back(std::string(kStopEventEnv) + "=" + normalised);
    plan.stopEventName = std::move(normalised);
  }
  plan.commandLine = JoinCommandLine(plan.exePath, plan.args);
  plan.ok = true;
  return plan;
}

std::vector<std::string> FilterCoreEnvironment(const std::vector<std::string>& environment,
                                               const std::vector<std::string>& extra) {
  std::vector<std::string> out;
  for (const std::string& entry : environment) {
    if (!IsReservedCoreVariable(entry)) out.push_back(entry);
  }
  // Extra entries are added after the filter and not filtered themselves; otherwise the plan's own
  // stop event variable would be removed along with an inherited one.
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

std::vector<std::string> InheritEnvironmentWithout(const std::vector<std::string>& extra) {
  return FilterCoreEnvironment(platform::ProcessEnvironment(), extra);
}

bool TailHasFailureLine(std::string_view tail) {
  for (const std::string_view prefix : kFailurePrefixes) {
    // A match in the middle of a word does not end the search: in "xpanic: no", line feed, "panic:
    // yes" the second match counts.
    for (std::size_t at = tail.find(prefix); at != std::string_view::npos;
         at = tail.find(prefix, at + 1)) {
      if (at == 0) return true;
      const char before = tail[at - 1];
      if (before == '\n' || before == '\r' || before == ' ') return true;
    }
  }
  return false;
}

CoreExit CoreExitKind(bool codeKnown, std::uint32_t exitCode, std::string_view tail) {
  // 259 is what Windows reports for a process that is still running, so it is not taken as an exit
  // even when the code is known.
  if (!codeKnown || exitCode == kStillActive) return CoreExit::kNone;
  if (exitCode == 1 || exitCode == kDebuggerTerminated) {
    return TailHasFailureLine(tail) ? CoreExit::kCrashed : CoreExit::kKilled;
  }
  // Exit code 0 lands here too: a core that ends by itself without being asked counts as crashed.
  return CoreExit::kCrashed;
}

}  // namespace tarnwick::runner
