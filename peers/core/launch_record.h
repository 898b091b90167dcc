#pragma once

// The stand-in core's record of its launches: one JSON object per line in a
// file that tests read, appended under an exclusive lock so that cores
// started at the same time never mix their lines.

#include <nlohmann/json.hpp>

#include <string>

namespace tarnwick::peers {

class LaunchRecord {
 public:
  explicit LaunchRecord(std::string path) : path_(std::move(path)) {}

  // Appends `entry` with "event": "launch"; gives the number of launches
  // recorded before this one (0 without a record file).
  int appendLaunch(nlohmann::ordered_json entry) const;
  // Appends `entry` as it is.
  void append(const nlohmann::ordered_json& entry) const;

 private:
  int appendLocked(const nlohmann::ordered_json& entry, bool countLaunches) const;

  std::string path_;
};

}  // namespace tarnwick::peers
