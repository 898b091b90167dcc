/*
 * Names, creates and fills the folder of rule-set files. RuleSetDir() only forms the path; when
 * the product folder is unknown, the path is empty and making it fails, so no other folder is used
 * instead. WriteRuleSetFile() checks the name, makes the folder and then replaces the file through
 * a temporary one. No path is kept between calls.
 */
#include "runner/vpn_channel/rule_set_files.h"

#include <array>

#include "platform/atomic_file.h"
#include "platform/debug_log.h"
#include "platform/folders.h"
#include "platform/text_util.h"
#include "runner/vpn_channel/vpn_channel_names.h"

namespace tarnwick::runner {
namespace {

constexpr std::size_t kMaxRuleSetNameBytes = 128;
constexpr unsigned kRuleSetDirMode = 0700;
constexpr unsigned kRuleSetFileMode = 0600;

}  // namespace

std::string RuleSetDir() {
  const std::string product = platform::ProductLocalDir();
  // Stops here so that the folder name is not joined to an empty base, which would no longer be a
  // place in the user's own folder.
  if (product.empty()) return {};
  return platform::JoinPath(product, kRuleSetFolderName);
}

std::optional<std::string> EnsureRuleSetDir() {
  const std::string dir = RuleSetDir();
  const platform::OpResult made = platform::EnsureDir(dir, kRuleSetDirMode);
  if (!made.ok) {
    platform::ChannelLog("★建不出规则集目录:" + dir + "(错误码 " + std::to_string(made.err) + ")");
    return std::nullopt;
  }
  return dir;
}

bool IsValidRuleSetName(std::string_view name) {
  // The limit counts bytes, not characters: at three UTF-8 bytes each, 42 Chinese characters (126
  // bytes) fit and 43 (129 bytes) do not.
  if (name.empty() || name.size() > kMaxRuleSetNameBytes) return false;
  if (name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    // Compared unsigned, so that UTF-8 bytes from 0x80 up are not taken for control bytes.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
    if (std::string_view("/:\\\"*<>?|").find(c) != std::string_view::npos) return false;
  }
  if (name.back() == ' ' || name.back() == '.') return false;
  // Windows device names: refused here too, so that a set of rule-set names
  // works on every platform the client runs on.
  return !platform::IsReservedDeviceName(name);
}

bool WriteRuleSetFile(std::string_view name, const bridge::EncodableBytes& bytes) {
  // Checked before the disk is touched, so a refused name does not even create the folder.
  if (!IsValidRuleSetName(name)) {
    platform::ChannelLog("★规则集文件名不合规,拒绝写入:" + std::string(name));
    return false;
  }
  const std::string dir = RuleSetDir();
  if (!platform::EnsureDir(dir, kRuleSetDirMode).ok) return false;
  const std::string target = dir + "/" + std::string(name);
  const std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const platform::OpResult written = platform::WriteFileAtomic(
      target, content, kRuleSetFileMode, /*flush=*/false, platform::TempName::kTmpSuffix);
  if (written.ok) return true;
  const std::string error = std::to_string(written.err);
  // The log names the temporary file when creating it failed, and the target when the rename did.
  if (written.op == "create") {
    platform::ChannelLog("★规则集写不进去:" + target + ".tmp(错误码 " + error + ")");
  } else if (written.op == "rename") {
    platform::ChannelLog("★规则集改名失败:" + target + "(错误码 " + error + ")");
  }
  return false;
}

}  // namespace tarnwick::runner
