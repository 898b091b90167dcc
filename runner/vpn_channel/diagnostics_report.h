#pragma once

// The diagnostics report that "neLog" answers: a plain Simplified Chinese
// text the user hands to support. It describes this computer and the runner,
// repeats the helper's configuration warnings of the last connection, and
// shows the last lines of the helper's and the proxy core's logs and of fast
// mode's own core log.
//
// Building it changes nothing and never fails: every missing file, refused
// access or other error becomes text inside the report.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_tail.h"
#include "platform/folder_access_advice.h"
#include "platform/os_version.h"

namespace tarnwick::runner {

// At most this much of the end of each log is read ...
inline constexpr std::uint64_t kLogTailMaxBytes = 524288;
// ... and at most this many of its last lines are shown.
inline constexpr std::size_t kLogTailMaxLines = 60;

// The service logs in the machine-wide logs folder; the helper service
// writes them, the runner only reads them.
inline constexpr std::string_view kServiceCoreLogFileName = "kavo-core.log";
inline constexpr std::string_view kHelperLogFileName = "helper.log";

// What the report takes from the VPN channel and its neighbours.
struct DiagnosticsInputs {
  std::string warnings;     // the channel's cached configuration warnings (a copy)
  std::string versionName;  // the runner's version, as ReadAppVersion gives it
  std::int32_t versionCode = 0;
  std::string executablePath;   // the runner's own executable; may be empty
  std::string ruleSetDir;       // the rule-set folder, formed but not created
  std::string fastCoreLogPath;  // fast mode's "core.log"; empty when unknown
};

// What the report asks of this computer. These defaults ask the platform
// layer; tests override single facts.
class DiagnosticsHost {
 public:
  virtual ~DiagnosticsHost() = default;
  // The machine-wide program-data folder.
  virtual std::string programDataDir();
  virtual platform::OsVersion osVersion();
  virtual bool elevated();
  virtual platform::FileTail readTail(const std::string& path, std::uint64_t maxBytes);
  virtual platform::FileAttributes fileAttributes(const std::string& path);
  virtual platform::FolderAccessAdvice folderAccessAdvice(const std::string& folder);
};

// The whole report, UTF-8, lines ended by single LF characters.
std::string KernelLogReport(const DiagnosticsInputs& inputs);
std::string KernelLogReport(const DiagnosticsInputs& inputs, DiagnosticsHost& host);

// `programDataDir` without trailing separators, then "/Tarnwick/logs".
std::string ProgramDataLogsDir(std::string_view programDataDir);

// The environment lines: system, version, location, rights, the two folders,
// and whether the two service logs exist.
std::string EnvironmentReport(const std::string& logsDir, const DiagnosticsInputs& inputs,
                              DiagnosticsHost& host);

// The last `maxLines` lines of `text`, joined by LF, without a final line
// break. CR before LF and a CR at the very end are dropped; a text ending in a
// line break has no empty last line.
std::string LogTail(std::string_view text, std::size_t maxLines);

// The section of one service log in `folder`. `advice` is shown when the
// folder may not be read. A tail that starts inside a line shows its lines
// from the first whole one.
std::string LogSection(std::string_view label, const std::string& folder,
                       const platform::FileTail& tail, const platform::FolderAccessAdvice& advice);

// The section of fast mode's core log; empty when the path is empty or the
// log does not exist yet. Its lines are shown as LogSection shows them.
std::string FastCoreLogSection(const std::string& path, const platform::FileTail& tail);

// One line saying whether the file at `path` exists and how large it is.
std::string FileFacts(const std::string& path, const platform::FileAttributes& attributes);

}  // namespace tarnwick::runner
