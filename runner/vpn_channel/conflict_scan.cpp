/*
 * Finds running programs and local proxy settings that may clash with this product's connection
 * and describes them in short text lines. ScanConflicts reads the proxy settings, works out the
 * product's own folders, takes a process snapshot and hands all three to BuildConflictReport.
 * There ClassifyProcess first sets aside own processes, then names the rest through the conflict
 * table, or through folder and parent names for the proxy core. The comparisons run on lower-case
 * forms from NormalizeExeName and NormalizeDirPath, so table patterns and keys must be lower case
 * too. Real names are kept while sorting and counting, and are masked only when a line is written.
 */
#include "runner/vpn_channel/conflict_scan.h"

#include <algorithm>
#include <unordered_map>

#include "platform/folders.h"
#include "platform/text_util.h"
#include "runner/fastmode/proxy_server_text.h"
#include "runner/fastmode/system_proxy.h"

namespace tarnwick::runner {

// Order matters because the first match wins. "verge-mihomo" has to stand before "mihomo", and
// "clashn" before "clash", or the broader row would claim them. Short or common words are exact
// rows, so "sparkle-ui" does not match "sparkle", while further contains rows such as
// "sparkle-service" catch the known variants.
const std::array<ConflictRow, 56> kConflictTable = {{
    // This product and its sibling brands.
    {"wendlemarkhelper", "WendleMark", false},
    {"wendlemark", "WendleMark", false},
    {"bravennahelper", "Bravenna", false},
    {"bravenna", "Bravenna", false},
    {"tarnwickhelper", "Tarnwick", false},
    {"tarnwick", "Tarnwick", false},
    {"tovemi", "Tovemi", false},
    // Other makers' software.
    {"clash-verge", "Clash Verge", false},
    {"verge-mihomo", "Clash Verge", false},
    {"verge-service", "Clash Verge", false},
    {"flclash", "FlClash", false},
    {"nyanpasu", "Clash Nyanpasu", false},
    {"mihomo-party", "Mihomo Party", false},
    {"mihomo party", "Mihomo Party", false},
    {"clash party", "Clash Party", false},
    {"sparkle", "Sparkle", true},
    {"sparkle-service", "Sparkle", false},
    {"sparkle-run", "Sparkle", false},
    {"clash for windows", "Clash for Windows", false},
    {"clashn", "clashN", false},
    {"clash-meta", "Clash Meta", false},
    {"clash-core", "Clash", false},
    {"clash", "Clash", false},
    {"mihomo", "Mihomo", false},
    {"sing-box", "sing-box", false},
    {"singbox", "sing-box", false},
    {"hiddify", "Hiddify", false},
    {"nekoray", "NekoRay", false},
    {"nekobox", "NekoBox", false},
    {"throne", "Throne", true},
    {"thronecore", "Throne", false},
    {"karing", "Karing", false},
    {"v2rayn", "v2rayN", false},
    {"qv2ray", "Qv2ray", false},
    {"v2ray", "V2Ray", false},
    {"xray", "Xray", true},
    {"xray-core", "Xray", false},
    {"wireguard", "WireGuard", false},
    {"openvpn", "OpenVPN", false},
    {"ovpnagent", "OpenVPN", false},
    {"ovpnconnector", "OpenVPN", false},
    {"astrill", "Astrill", false},
    {"asproxy", "Astrill", true},
    {"letspro", "LetsVPN", true},
    {"letsvpn", "LetsVPN", false},
    {"atrustagent", "aTrust", false},
    {"atrusttray", "aTrust", false},
    {"atrustxtunnel", "aTrust", false},
    {"easyconnect", "EasyConnect", false},
    {"sangforcsclient", "EasyConnect", false},
    {"sangforpromote", "EasyConnect", false},
    {"ecagent", "EasyConnect", true},
    {"devicespace", "OPPO", true},
    {"netch", "Netch", true},
    {"shadowsocks", "Shadowsocks", false},
    {"trojan-go", "Trojan-Go", false},
}};

namespace {

// Pairs a lower-case key, searched for inside folder or parent names, with the brand it stands
// for.
struct BrandRow {
  std::string_view key;
  std::string_view brand;
};

// Holds this product's brand as well, because a core in a "tarnwick" folder outside the own
// folders is still reported under that name.
constexpr std::array<BrandRow, 4> kBrandTable = {{
    {"wendlemark", "WendleMark"},
    {"bravenna", "Bravenna"},
    {"tarnwick", "Tarnwick"},
    {"tovemi", "Tovemi"},
}};

// The sibling brands: shown masked, never by name.
constexpr std::array<std::string_view, 3> kSiblingKeys = {"wendlemark", "bravenna", "tovemi"};
// DisplayAppName compares these exactly, so the spelling must equal the display names in
// kConflictTable and the brands in kBrandTable.
constexpr std::array<std::string_view, 3> kSiblingApps = {"WendleMark", "Bravenna", "Tovemi"};

// Outside texts go into single report lines: no control character may split
// or forge a line.
std::string OneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // The cast matters where char is signed: bytes from 0x80 up would count as negative, fall
    // below 0x20 and turn UTF-8 letters into question marks. Each control byte becomes one '?', so
    // the length stays the same.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return out;
}

// The part of `path` before its last '\' or '/'; empty without one.
std::string FolderOf(const std::string& path) {
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// Only the list entries are normalized here; `n` must already be in comparison form.
bool NameIn(const std::string& n, const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& name) { return NormalizeExeName(name) == n; });
}

// Empty texts stay unset in the snapshot, so an absent server or PAC address is not passed on as a
// present but empty one.
runner::ProxySnapshot SnapshotOf(const ScanProxyFacts& facts) {
  runner::ProxySnapshot snapshot;
  snapshot.enable = facts.enabled ? 1u : 0u;
  if (!facts.server.empty()) snapshot.server = facts.server;
  if (!facts.pac.empty()) snapshot.pac = facts.pac;
  return snapshot;
}

ScanProxyFacts ReadProxyFacts(const std::vector<int>& ourPorts) {
  ScanProxyFacts facts;
  facts.ourPorts = ourPorts;
  ProxySnapshot snapshot;
  // When the settings can't be read the defaults stay, which means the switch is off and both
  // texts are empty.
  if (TryReadProxySnapshot(&snapshot)) {
    facts.enabled = snapshot.enabled();
    facts.server = snapshot.server.value_or(std::string());
    facts.pac = snapshot.pac.value_or(std::string());
  }
  return facts;
}

}  // namespace

OwnProcessSet MakeOwnProcessSet(std::vector<std::string> ownDirs) {
  return OwnProcessSet{std::move(ownDirs),
                       {std::string(kRunnerExeName), std::string(kHelperExeName)},
                       {std::string(kCoreExeName)}};
}

std::string NormalizeExeName(std::string_view text) {
  const std::size_t cut = text.find_last_of("\\/");
  if (cut != std::string_view::npos) text.remove_prefix(cut + 1);
  std::string n = platform::LowerAscii(text);
  // Only one suffix is removed: "x.exe.exe" becomes "x.exe". The size test keeps a bare ".exe"
  // from becoming an empty name.
  if (n.size() > 4 && n.ends_with(".exe")) n.resize(n.size() - 4);
  return n;
}

// Both separator styles end up equal, so "C:/ProgramData\Tarnwick\bin\" becomes
// "c:\programdata\tarnwick\bin". A path made only of separators becomes empty, which PathInOwnDirs
// has to allow for.
std::string NormalizeDirPath(std::string_view path) {
  std::string out = platform::LowerAscii(path);
  std::replace(out.begin(), out.end(), '/', '\\');
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

bool PathInOwnDirs(std::string_view path, const std::vector<std::string>& ownDirs) {
  const std::string p = NormalizeDirPath(path);
  for (const std::string& dir : ownDirs) {
    const std::string d = NormalizeDirPath(dir);
    // An empty folder is a prefix of everything, so without this skip any path that starts with a
    // separator would count as ours.
    if (d.empty()) continue;
    // The size test keeps the index in range and asks for at least one character after the
    // separator, so the folder itself does not count. The separator test rejects mere prefixes:
    // with "\opt\tarnwick" as folder, "\opt\tarnwick-old\tarnwick" has '-' at that place.
    if (p.size() > d.size() + 1 && p.starts_with(d) && p[d.size()] == '\\') return true;
  }
  return false;
}

// The three product names are tested on their own because the core's name has no row in the table.
// The other names depend on the table, so a new row there also makes the snapshot read the paths
// of its processes.
bool NeedsImagePath(std::string_view name) {
  const std::string n = NormalizeExeName(name);
  if (n.empty()) return false;
  if (n == NormalizeExeName(kCoreExeName) || n == NormalizeExeName(kRunnerExeName) ||
      n == NormalizeExeName(kHelperExeName)) {
    return true;
  }
  return !MatchConflictTable(n).empty();
}

// Expects the form NormalizeExeName gives; capitals or a path would spoil the exact rows. An empty
// name matches no row.
std::string MatchConflictTable(std::string_view n) {
  for (const ConflictRow& row : kConflictTable) {
    const bool match = row.exact ? n == row.pattern : n.find(row.pattern) != std::string_view::npos;
    if (match) return std::string(row.displayName);
  }
  return {};
}

// The tests run from the strongest evidence to the weakest: the runner's own marks, then the path,
// then names. A core started by the runner is therefore ours even from "/tmp/x".
bool IsOwnProcess(const ProcessInfo& process, const OwnProcessSet& own) {
  const std::string n = NormalizeExeName(process.name);
  if (n.empty()) return false;
  if (process.isUs || process.parentIsUs) return true;
  // A readable path decides alone: a copy of our name elsewhere is not ours.
  if (!process.imagePath.empty()) return PathInOwnDirs(process.imagePath, own.ownDirs);
  if (NameIn(n, own.ownNames)) return true;
  // The core's name alone proves nothing, since other brands run a core of the same name. Without
  // a path it is ours only if its parent has an own name.
  if (NameIn(n, own.childOnlyNames)) {
    return NameIn(NormalizeExeName(process.parentName), own.ownNames);
  }
  return false;
}

// Yields an empty result for own, nameless and unlisted processes alike. The core skips the table
// and is traced to an owner instead; if that fails, the app stays empty and unknownOwner is set,
// so the report still lists it.
ProcessClass ClassifyProcess(const ProcessInfo& process, const OwnProcessSet& own) {
  if (IsOwnProcess(process, own)) return {};
  const std::string n = NormalizeExeName(process.name);
  if (n.empty()) return {};
  if (n != NormalizeExeName(kCoreExeName)) return ProcessClass{MatchConflictTable(n), false};
  // A proxy core that is not ours: whose is it?
  std::string brand = SiblingBrandOf(process);
  // Has to be read before the move in the next statement, which may leave brand empty.
  const bool unknown = brand.empty();
  return ProcessClass{std::move(brand), unknown};
}

// The search respects case, so callers pass text that is already lower case.
std::string BrandFromPath(std::string_view text) {
  for (const BrandRow& row : kBrandTable) {
    if (text.find(row.key) != std::string_view::npos) return std::string(row.brand);
  }
  return {};
}

std::string SiblingBrandOf(const ProcessInfo& process) {
  const std::string path = NormalizeDirPath(process.imagePath);
  const std::size_t last = path.rfind('\\');
  if (!path.empty() && last != std::string::npos) {
    // Innermost folder first, the root (or drive) last.
    const std::vector<std::string> folders = platform::SplitText(path.substr(0, last), '\\');
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
      std::string brand = BrandFromPath(*it);
      if (!brand.empty()) return brand;
    }
  }
  return BrandFromPath(NormalizeExeName(process.parentName));
}

// Replaces the whole text and not just the brand in it, so "TovemiHelper.exe" leaves no trace of
// its suffix either.
std::string MaskSiblingName(std::string_view text) {
  const std::string lower = platform::LowerAscii(text);
  for (const std::string_view key : kSiblingKeys) {
    if (lower.find(key) != std::string::npos) return "<other-app>";
  }
  return std::string(text);
}

std::string DisplayAppName(std::string_view app) {
  for (const std::string_view sibling : kSiblingApps) {
    if (app == sibling) return "other-app";
  }
  return std::string(app);
}

// Writes one line per foreign process in snapshot order, then the PAC and proxy lines, then the
// verdict. The verdict names each application once, in the order first seen, so two Clash Verge
// processes give two lines but one entry.
std::vector<std::string> BuildConflictReport(const std::vector<ProcessInfo>& processes,
                                             const ScanProxyFacts& facts,
                                             const OwnProcessSet& own) {
  std::vector<std::string> lines;
  std::vector<std::string> apps;
  for (const ProcessInfo& process : processes) {
    const ProcessClass found = ClassifyProcess(process, own);
    // An unclaimed core passes this test through unknownOwner. It gets a line ending in "?", but
    // adds no application, so it leaves the verdict at "none" when nothing else is found.
    if (found.app.empty() && !found.unknownOwner) continue;
    std::string line = "process:" + OneLine(MaskSiblingName(process.name));
    if (NormalizeExeName(process.name) == NormalizeExeName(kCoreExeName)) {
      line += " (parent=";
      line += process.parentName.empty() ? "?" : OneLine(MaskSiblingName(process.parentName));
      if (process.imagePath.empty()) line += ", path unknown";
      line += ")";
    }
    line += " -> " + (found.app.empty() ? std::string("?") : DisplayAppName(found.app));
    lines.push_back(std::move(line));
    if (!found.app.empty() && std::find(apps.begin(), apps.end(), found.app) == apps.end()) {
      apps.push_back(found.app);
    }
  }

  const bool foreignProxy = PointsAtForeignLocalProxy(SnapshotOf(facts), facts.ourPorts);
  if (foreignProxy) {
    // The decision that something foreign is set was made above with our ports in view. These
    // tests only pick which settings to print, so a loopback server on our own port is printed too
    // when a foreign PAC script raised the alarm.
    if (!facts.pac.empty() && PacHostIsLoopback(facts.pac)) {
      lines.push_back("pac:" + OneLine(facts.pac));
    }
    if (facts.enabled && !facts.server.empty() && AllProxyServersLoopback(facts.server)) {
      lines.push_back("sysproxy:" + OneLine(facts.server));
    }
    // The placeholder stands in only when no process was named; otherwise the named application is
    // taken as explanation enough.
    if (apps.empty()) apps.push_back("unknown-local-proxy");
  }

  std::string verdict = "verdict:";
  for (std::size_t i = 0; i < apps.size(); ++i) {
    if (i > 0) verdict += ",";
    verdict += DisplayAppName(apps[i]);
  }
  if (apps.empty()) verdict += "none";
  lines.push_back(std::move(verdict));
  return lines;
}

std::vector<ProcessInfo> SnapshotProcesses(platform::ProcessTable& table) {
  const std::vector<platform::ProcessEntry> entries = table.snapshot();
  const int self = table.currentPid();
  std::unordered_map<int, std::string> names;
  names.reserve(entries.size());
  // Names are gathered in a first pass because a parent may stand later in the list than its
  // child.
  for (const platform::ProcessEntry& entry : entries) names.emplace(entry.pid, entry.name);

  std::vector<ProcessInfo> processes;
  processes.reserve(entries.size());
  for (const platform::ProcessEntry& entry : entries) {
    ProcessInfo info;
    info.name = entry.name;
    // Parent 0 and a process listed as its own parent both count as having no parent, so the name
    // stays empty.
    if (entry.parentPid != 0 && entry.parentPid != entry.pid) {
      const auto parent = names.find(entry.parentPid);
      if (parent != names.end()) info.parentName = parent->second;
    }
    info.parentIsUs = entry.parentPid != 0 && entry.parentPid == self;
    info.isUs = entry.pid == self;
    // Only the few interesting processes are looked at more closely.
    if (NeedsImagePath(entry.name)) info.imagePath = table.imagePath(entry.pid);
    processes.push_back(std::move(info));
  }
  return processes;
}

std::vector<std::string> OwnInstallDirs(platform::ProcessTable& table) {
  std::vector<std::string> dirs;
  const std::string runnerDir = FolderOf(table.imagePath(table.currentPid()));
  // An unreadable runner path gives an empty folder, which is left out; the program-data folder is
  // then the only own one.
  if (!runnerDir.empty()) dirs.push_back(runnerDir);
  dirs.push_back(platform::JoinPath(platform::ProductProgramDataDir(), "bin"));
  return dirs;
}

std::vector<std::string> ScanConflicts(const std::vector<int>& ourPorts) {
  return ScanConflicts(ourPorts, platform::SystemProcessTable());
}

std::vector<std::string> ScanConflicts(const std::vector<int>& ourPorts,
                                       platform::ProcessTable& processes) {
  const ScanProxyFacts facts = ReadProxyFacts(ourPorts);
  const OwnProcessSet own = MakeOwnProcessSet(OwnInstallDirs(processes));
  return BuildConflictReport(SnapshotProcesses(processes), facts, own);
}

}  // namespace tarnwick::runner
