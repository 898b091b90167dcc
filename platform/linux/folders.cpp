/*
 * Works out the per-user and machine-wide data folders from the environment and creates folders on
 * demand. The lookups read the environment on each call and touch no file; an empty result means
 * no usable base was found. EnsureDir does the creating, parents first, and reports failures as
 * Windows codes.
 */
#include "platform/folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "platform/text_util.h"
#include "platform/win_error.h"

namespace tarnwick::platform {
namespace {

// The environment value, or empty when unset.
std::string EnvValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

bool IsAbsolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

// Longest LOCALAPPDATA value taken, in UTF-16 units, exclusive (MAX_PATH * 2).
constexpr std::size_t kLocalAppDataLimit = 520;

}  // namespace

std::string LocalAppDataDir() {
  const std::string local = EnvValue("LOCALAPPDATA");
  // A value of 520 units or more is passed over as if unset, and the XDG and HOME choices follow.
  if (!local.empty() && Utf8ToWide(local).size() < kLocalAppDataLimit) return local;
  const std::string xdg = EnvValue("XDG_DATA_HOME");
  if (IsAbsolute(xdg)) return xdg;
  const std::string home = EnvValue("HOME");
  if (IsAbsolute(home)) return JoinPath(home, ".local/share");
  return {};
}

std::string ProductLocalDir() {
  const std::string base = LocalAppDataDir();
  // Stops here so that a missing base cannot turn into a path made of the product folder alone.
  if (base.empty()) return {};
  return JoinPath(base, kProductFolderName);
}

std::string UserConfigDir() {
  const std::string xdg = EnvValue("XDG_CONFIG_HOME");
  if (IsAbsolute(xdg)) return xdg;
  const std::string home = EnvValue("HOME");
  if (IsAbsolute(home)) return JoinPath(home, ".config");
  return {};
}

std::string ProgramDataDir() {
  const std::string overridden = EnvValue(kProgramDataEnv);
  return overridden.empty() ? std::string("/var/lib") : overridden;
}

std::string ProductProgramDataDir() { return JoinPath(ProgramDataDir(), kProductFolderName); }

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A folder that already exists succeeds with its mode untouched; parents made on the way get the
// same mode as the last folder.
OpResult EnsureDir(const std::string& path, unsigned mode) {
  if (path.empty()) return OpResult::Failure("mkdir", kErrorPathNotFound);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? OpResult::Success()
                               : OpResult::Failure("mkdir", kErrorAlreadyExists);
  }
  if (errno == ENOTDIR) return OpResult::Failure("mkdir", kErrorPathNotFound);
  // Create the parent first; "/" and a bare name have nothing above to make.
  std::string parent = path;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  // For "/a/b/" the trimmed text is "/a/b" and slash is 2, so "/a" is made first; there slash is 0
  // and the recursion ends.
  const std::size_t slash = parent.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    OpResult up = EnsureDir(parent.substr(0, slash), mode);
    if (!up.ok) return up;
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return OpResult::Success();
  // Kept because the stat inside IsDirectory may overwrite errno before the failure is reported.
  const int error = errno;
  // Someone else may have made it at the same moment; that counts.
  if (error == EEXIST && IsDirectory(path)) return OpResult::Success();
  return OpResult::Failure("mkdir", WinErrorFromErrno(error));
}

}  // namespace tarnwick::platform
