/*
 * Gathers facts about the computer and the ends of up to three logs through a DiagnosticsHost,
 * then joins them into one text. KernelLogReport drives it: it reads the two service logs, builds
 * the environment lines and appends the sections in a fixed order. The section builders open no
 * files; they are handed a tail already read, and a failed read reaches them as an error code that
 * picks the wording. A section that is shown ends with a line break, and KernelLogReport puts the
 * blank lines between sections, except that fast mode's section brings its own.
 */
#include "runner/vpn_channel/diagnostics_report.h"

#include <vector>

#include "platform/folders.h"
#include "platform/os_version.h"
#include "platform/system_info.h"
#include "platform/text_util.h"
#include "platform/win_error.h"

namespace tarnwick::runner {
namespace {

constexpr std::string_view kWarningsHeader = "==== 最近一次连接的配置告警 ====\n";
constexpr std::string_view kCoreLogLabel = "内核 kavo-core.log";
constexpr std::string_view kHelperLogLabel = "后台小助手 helper.log";
constexpr std::string_view kFastCoreLogHeader = "==== 快速模式的内核 core.log ====\n";
// Has no line break of its own, like the result of LogTail that it stands in for; the callers of
// WindowLines add one either way.
constexpr std::string_view kEmptyFile = "(文件是空的)";

std::string ReadErrorLine(std::uint32_t error) {
  return "读不到(系统错误码 " + std::to_string(error) + ")。\n";
}

// The test spells this block out again word for word, so a change of wording has to be made in
// both places.
std::string AccessDeniedBlock(const std::string& folder,
                              const platform::FolderAccessAdvice& advice) {
  std::string block;
  block += "读不到(系统拒绝访问)。\n";
  block += "这台机器上的日志目录只放行了 root,而本程序是普通权限运行的。\n";
  block += "修法二选一:\n";
  block += "  1) 在" + advice.shell + "里跑一句(sudo 会问你的密码):\n";
  block += "     " + advice.command + "\n";
  block += "  2) 或者用 root 身份(sudo)重新运行一次安装程序(它会把权限设对)。\n";
  block += "在那之前,可以在" + advice.shell + "里用 sudo 直接查看这个目录:\n";
  block += "  " + folder + "\n";
  return block;
}

// The window's lines as a section shows them: the last whole lines. A
// window that starts inside a line leaves that line out, so that a value is
// never shown without the key before it that says what it is; the lines
// shown are counted from the first whole one.
std::string WindowLines(const platform::FileTail& tail) {
  // Tested before startsMidLine, so that an empty tail is reported as an empty file and not as the
  // rest of a cut line.
  if (tail.text.empty()) return std::string(kEmptyFile);
  std::string_view text = tail.text;
  if (tail.startsMidLine) {
    const std::size_t end = text.find('\n');
    // Either the window has no line break at all or its only one is the last byte; both ways no
    // whole line is left to show. The note gives the byte count in place of the content.
    if (end == std::string_view::npos || end + 1 == text.size()) {
      return "(读到的最后 " + std::to_string(tail.text.size()) + " 字节是一行的后半截,不显示)";
    }
    // Drops the cut line together with its break: "word=x\na\nb\n" has its first LF at 6, so 7
    // bytes go and "a\nb\n" remains. A window that starts on the LF itself loses just that byte.
    text.remove_prefix(end + 1);
  }
  return LogTail(text, kLogTailMaxLines);
}

// A missing file and a missing folder above it carry different codes, but for the report both mean
// that there is no log yet.
bool IsNotFound(std::uint32_t error) {
  return error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound;
}

}  // namespace

std::string DiagnosticsHost::programDataDir() { return platform::ProgramDataDir(); }

platform::OsVersion DiagnosticsHost::osVersion() { return platform::ReadOsVersion(); }

bool DiagnosticsHost::elevated() { return platform::IsProcessElevated(); }

platform::FileTail DiagnosticsHost::readTail(const std::string& path, std::uint64_t maxBytes) {
  return platform::ReadFileTail(path, maxBytes);
}

platform::FileAttributes DiagnosticsHost::fileAttributes(const std::string& path) {
  return platform::QueryFileAttributes(path);
}

platform::FolderAccessAdvice DiagnosticsHost::folderAccessAdvice(const std::string& folder) {
  return platform::GrantFolderReadAdvice(folder);
}

std::string ProgramDataLogsDir(std::string_view programDataDir) {
  return platform::JoinPath(platform::JoinPath(programDataDir, platform::kProductFolderName),
                            "logs");
}

std::string LogTail(std::string_view text, std::size_t maxLines) {
  if (text.empty() || maxLines == 0) return {};
  // A CR at the very end has no LF after it, so the loop below would keep it as part of an
  // unbroken last line.
  if (text.back() == '\r') text.remove_suffix(1);
  // The views point into `text`; the lines are copied only when they are appended to `out`.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool broken = end != std::string_view::npos;
    if (!broken) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (broken && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Ends the loop in both cases: after an unbroken last line `start` is one past the size, and
    // after a final LF it equals the size, which is why no empty last line is added.
    start = end + 1;
  }
  // With five lines and maxLines 2, `first` is 3 and the lines at 3 and 4 are kept; with fewer
  // lines than the limit it stays 0.
  const std::size_t first = lines.size() > maxLines ? lines.size() - maxLines : 0;
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

// Every failure is printed as its bare number, a missing file included; the explanation in words
// is left to LogSection.
std::string FileFacts(const std::string& path, const platform::FileAttributes& attributes) {
  if (attributes.ok) {
    return "  ✓ " + path + "  " + std::to_string(attributes.size) + " 字节\n";
  }
  return "  ✗ " + path + "  取不到(错误码 " + std::to_string(attributes.error) + ")\n";
}

std::string EnvironmentReport(const std::string& logsDir, const DiagnosticsInputs& inputs,
                              DiagnosticsHost& host) {
  const platform::OsVersion os = host.osVersion();
  const std::string corePath = platform::JoinPath(logsDir, kServiceCoreLogFileName);
  const std::string helperPath = platform::JoinPath(logsDir, kHelperLogFileName);
  std::string text;
  // Facts that are not known print as empty strings between the fixed spaces and brackets; the
  // line itself is never left out.
  text += "系统        : " + os.productName + " " + os.displayVersion + " (内部版本 " +
          os.currentBuild + ")\n";
  text += "App 版本    : " + inputs.versionName + " (" + std::to_string(inputs.versionCode) + ")\n";
  text += "程序位置    : " + inputs.executablePath + "\n";
  text += std::string("运行权限    : ") +
          (host.elevated() ? "管理员(已提权)" : "普通用户(没有提权,这是正常的)") + "\n";
  text += "日志目录    : " + logsDir + "\n";
  text += "规则集目录  : " + inputs.ruleSetDir + "\n";
  text += "\n[日志文件在不在]\n";
  text += FileFacts(corePath, host.fileAttributes(corePath));
  text += FileFacts(helperPath, host.fileAttributes(helperPath));
  return text;
}

std::string LogSection(std::string_view label, const std::string& folder,
                       const platform::FileTail& tail, const platform::FolderAccessAdvice& advice) {
  std::string text = "==== " + std::string(label) + " ====\n";
  if (tail.ok) {
    text += WindowLines(tail);
    text += "\n";
  } else if (tail.error == platform::kErrorAccessDenied) {
    text += AccessDeniedBlock(folder, advice);
  } else if (IsNotFound(tail.error)) {
    text += "还没有这个文件(多半是后台小助手/内核从来没跑起来过)。\n";
    text += "目录:" + folder + "\n";
  } else {
    text += ReadErrorLine(tail.error);
    text += "目录:" + folder + "\n";
  }
  return text;
}

// Unlike LogSection it gives a refused access no advice, just the error code, and it names the
// file instead of the folder.
std::string FastCoreLogSection(const std::string& path, const platform::FileTail& tail) {
  // No file yet simply means fast mode has not run on this computer.
  if (path.empty() || (!tail.ok && IsNotFound(tail.error))) return {};
  // The blank line before this section belongs to it, so a report without the section does not end
  // in a stray one.
  std::string text = "\n";
  text += kFastCoreLogHeader;
  text += "文件:" + path + "\n";
  if (tail.ok) {
    text += WindowLines(tail);
    text += "\n";
  } else {
    text += ReadErrorLine(tail.error);
  }
  return text;
}

std::string KernelLogReport(const DiagnosticsInputs& inputs) {
  DiagnosticsHost host;
  return KernelLogReport(inputs, host);
}

std::string KernelLogReport(const DiagnosticsInputs& inputs, DiagnosticsHost& host) {
  const std::string logsDir = ProgramDataLogsDir(host.programDataDir());
  // Both tails are read before the environment lines ask for the file sizes, so a log that grows
  // meanwhile can show a size larger than its tail accounts for.
  const platform::FileTail coreTail =
      host.readTail(platform::JoinPath(logsDir, kServiceCoreLogFileName), kLogTailMaxBytes);
  const platform::FileTail helperTail =
      host.readTail(platform::JoinPath(logsDir, kHelperLogFileName), kLogTailMaxBytes);
  const std::string environment = EnvironmentReport(logsDir, inputs, host);

  // Named after the system it runs on.
  std::string report = "==== 装机环境体检(" + std::string(platform::SystemFamilyName()) + ")====\n";
  report += environment;
  if (!environment.empty() && environment.back() != '\n') report += "\n";
  report += "\n";
  if (!inputs.warnings.empty()) {
    report += kWarningsHeader;
    report += inputs.warnings;
    report += "\n\n";
  }
  const auto denied = [](const platform::FileTail& tail) {
    return !tail.ok && tail.error == platform::kErrorAccessDenied;
  };
  // Stays empty unless a service log was refused; LogSection uses it in that case alone. Both logs
  // share one folder, so one question to the host serves both sections.
  platform::FolderAccessAdvice advice;
  if (denied(coreTail) || denied(helperTail)) advice = host.folderAccessAdvice(logsDir);
  report += LogSection(kCoreLogLabel, logsDir, coreTail, advice);
  report += "\n";
  report += LogSection(kHelperLogLabel, logsDir, helperTail, advice);
  // Tested here as well as in FastCoreLogSection, because the argument would otherwise make the
  // host read an empty path.
  if (!inputs.fastCoreLogPath.empty()) {
    report += FastCoreLogSection(inputs.fastCoreLogPath,
                                 host.readTail(inputs.fastCoreLogPath, kLogTailMaxBytes));
  }
  return report;
}

}  // namespace tarnwick::runner
