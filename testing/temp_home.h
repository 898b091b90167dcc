#pragma once

// Gives a test a fresh, empty home of its own: HOME, the XDG folders,
// XDG_RUNTIME_DIR, XDG_CONFIG_DIRS and TARNWICK_PROGRAMDATA point into a new temporary folder,
// LOCALAPPDATA is unset and GSETTINGS_BACKEND is "memory", so nothing a test
// does reaches the real user's files or desktop settings. The previous environment comes back and
// the folder is removed when the object goes away.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::testing {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  // The temporary folder that holds all of the below.
  const std::string& root() const { return root_; }
  std::string home() const { return root_ + "/home"; }                // HOME
  std::string dataHome() const { return home() + "/.local/share"; }   // XDG_DATA_HOME
  std::string configHome() const { return home() + "/.config"; }      // XDG_CONFIG_HOME
  std::string cacheHome() const { return home() + "/.cache"; }        // XDG_CACHE_HOME
  std::string stateHome() const { return home() + "/.local/state"; }  // XDG_STATE_HOME
  std::string runtimeDir() const { return root_ + "/run"; }           // XDG_RUNTIME_DIR
  std::string systemConfig() const { return root_ + "/xdg"; }         // XDG_CONFIG_DIRS
  std::string programData() const { return root_ + "/programdata"; }  // TARNWICK_PROGRAMDATA

  // Sets (or, with nullopt, unsets) a variable for the rest of this object's
  // life; the value from before the TempHome came is restored with the rest.
  void setEnv(const std::string& name, const std::optional<std::string>& value);

 private:
  void remember(const std::string& name);

  std::string root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A fixture whose every test runs in its own TempHome.
class TempHomeTest : public ::testing::Test {
 protected:
  TempHome tempHome_;
};

}  // namespace tarnwick::testing
