#include "testing/temp_home.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace tarnwick::testing {
namespace {

std::string MakeTempRoot() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarnwick-home-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("TempHome: cannot create a temporary folder");
  }
  return pattern;
}

void MakeFolder(const std::string& path, std::filesystem::perms perms) {
  std::filesystem::create_directories(path);
  std::filesystem::permissions(path, perms);
}

}  // namespace

TempHome::TempHome() : root_(MakeTempRoot()) {
  using std::filesystem::perms;
  const perms privateDir = perms::owner_all;
  for (const std::string& dir :
       {home(), dataHome(), configHome(), cacheHome(), stateHome(), programData()}) {
    MakeFolder(dir, privateDir);
  }
  MakeFolder(runtimeDir(), privateDir);  // the runtime folder must be 0700

  setEnv("HOME", home());
  setEnv("XDG_DATA_HOME", dataHome());
  setEnv("XDG_CONFIG_HOME", configHome());
  setEnv("XDG_CACHE_HOME", cacheHome());
  setEnv("XDG_STATE_HOME", stateHome());
  setEnv("XDG_RUNTIME_DIR", runtimeDir());
  setEnv("XDG_CONFIG_DIRS", systemConfig());  // made by a test that wants one
  setEnv("LOCALAPPDATA", std::nullopt);
  setEnv("TARNWICK_PROGRAMDATA", programData());
  // GSettings writes go to the real desktop session otherwise; a test that
  // wants to see them chooses the "keyfile" backend, which writes under
  // XDG_CONFIG_HOME.
  setEnv("GSETTINGS_BACKEND", "memory");
}

TempHome::~TempHome() {
  // Each variable was saved once, with its value from before this object.
  for (const auto& [name, value] : saved_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  // A test may have taken permissions away from a folder; give them back so
  // the whole tree can go.
  std::error_code ec;
  std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  for (auto it = std::filesystem::recursive_directory_iterator(
           root_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::remove_all(root_, ec);
}

void TempHome::remember(const std::string& name) {
  const bool known = std::any_of(saved_.begin(), saved_.end(),
                                 [&](const auto& entry) { return entry.first == name; });
  if (known) return;
  const char* old = std::getenv(name.c_str());
  saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
}

void TempHome::setEnv(const std::string& name, const std::optional<std::string>& value) {
  remember(name);
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace tarnwick::testing
