#pragma once

// The scan for other VPN and proxy software that can fight with the
// connection ("detectNetworkConflicts"): running processes of known makers,
// proxy cores of other brands, and a per-user system proxy or PAC script that
// points at some other local proxy. It only reads: the process list, the
// executable paths of the few interesting processes, and the proxy settings.
//
// The answer is a list of short lines for the application's diagnostic log,
// always ending with one "verdict:" line. Names of sibling brands are masked
// in it; this product's own name never is.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_table.h"
#include "runner/fastmode/fastmode_names.h"

namespace tarnwick::runner {

// Executable names of this product's processes, with the proxy core's
// (kCoreExeName). The core counts as ours only when one of these two
// started it.
inline constexpr std::string_view kRunnerExeName = "tarnwick";
inline constexpr std::string_view kHelperExeName = "TarnwickHelper";

// One running process, as the scan sees it.
struct ProcessInfo {
  std::string name;         // the executable's file name, case kept
  std::string imagePath;    // full path of the executable; empty when not asked or unreadable
  std::string parentName;   // the parent's executable name; empty when unknown
  bool parentIsUs = false;  // the runner started it
  bool isUs = false;        // the runner itself
};

// What counts as this product's own.
struct OwnProcessSet {
  std::vector<std::string> ownDirs;         // installation folders
  std::vector<std::string> ownNames;        // always ours (by name, when the path is unknown)
  std::vector<std::string> childOnlyNames;  // ours only as a child of an own name
};

// The own set over `ownDirs`, with the runner and helper as own names and
// the proxy core as the child-only name.
OwnProcessSet MakeOwnProcessSet(std::vector<std::string> ownDirs);

// The per-user proxy settings that matter to the scan.
struct ScanProxyFacts {
  bool enabled = false;  // the proxy switch is present and 1
  std::string server;    // empty when absent
  std::string pac;       // the automatic-configuration URL; empty when absent
  std::vector<int> ourPorts;
};

// One row of the table of known software: a lower-case pattern that a
// process's comparison name must contain (or, for exact rows, equal).
struct ConflictRow {
  std::string_view pattern;
  std::string_view displayName;
  bool exact = false;
};

// The 56 rows in the order they are tried; the first match wins.
extern const std::array<ConflictRow, 56> kConflictTable;

// What ClassifyProcess decides for one process.
struct ProcessClass {
  std::string app;            // the application it belongs to; empty: none
  bool unknownOwner = false;  // a proxy core whose owner could not be told
};

// --- The scan --------------------------------------------------------------

// The report lines for this computer: proxy settings, own folders, process
// snapshot, report.
std::vector<std::string> ScanConflicts(const std::vector<int>& ourPorts);
std::vector<std::string> ScanConflicts(const std::vector<int>& ourPorts,
                                       platform::ProcessTable& processes);

// The processes of `table`, with parent names, the runner's marks, and image
// paths only for those NeedsImagePath names.
std::vector<ProcessInfo> SnapshotProcesses(platform::ProcessTable& table);

// The folders that count as this product's installation: the runner's own
// executable's folder and the machine-wide program-data folder's "bin".
std::vector<std::string> OwnInstallDirs(platform::ProcessTable& table);

// The report over what was gathered.
std::vector<std::string> BuildConflictReport(const std::vector<ProcessInfo>& processes,
                                             const ScanProxyFacts& facts, const OwnProcessSet& own);

// --- Classification --------------------------------------------------------

// The comparison form of an executable name or path: the file name only,
// ASCII lower case, and without a final ".exe" when something precedes it.
std::string NormalizeExeName(std::string_view text);

// The comparison form of a folder: '\' separators, ASCII lower case, no
// trailing separator.
std::string NormalizeDirPath(std::string_view path);

// True when `path` lies strictly inside one of `ownDirs`.
bool PathInOwnDirs(std::string_view path, const std::vector<std::string>& ownDirs);

// True for the names whose executable path the scan needs: the proxy core,
// the runner, the helper, and everything the table knows.
bool NeedsImagePath(std::string_view name);

bool IsOwnProcess(const ProcessInfo& process, const OwnProcessSet& own);
ProcessClass ClassifyProcess(const ProcessInfo& process, const OwnProcessSet& own);

// The display name of the first table row that matches the comparison name
// `n`, or empty.
std::string MatchConflictTable(std::string_view n);

// The brand of a foreign proxy core: from the innermost folder of its path
// that names one, else from its parent's name; empty when neither does.
std::string SiblingBrandOf(const ProcessInfo& process);

// The brand whose key `text` contains, or empty.
std::string BrandFromPath(std::string_view text);

// "<other-app>" for a text naming a sibling brand, else the text.
std::string MaskSiblingName(std::string_view text);
// "other-app" for a sibling brand's application name, else the name.
std::string DisplayAppName(std::string_view app);

}  // namespace tarnwick::runner
