#pragma once

// The process table read from a proc file system: one folder per process,
// its parent from "stat", its executable from the "exe" link and its first
// argument from "cmdline".

#include <string>
#include <vector>

#include "platform/process_table.h"

namespace tarnwick::platform {

class ProcProcessTable : public ProcessTable {
 public:
  // `procRoot` is where the proc file system is mounted; tests use a folder
  // laid out the same way.
  explicit ProcProcessTable(std::string procRoot = "/proc");

  std::vector<ProcessEntry> snapshot() override;
  std::string imagePath(int pid) override;
  int currentPid() override;

 private:
  std::string processDir(int pid) const;

  std::string root_;
};

// The file name in `path`: what follows the last '/'.
std::string BaseName(const std::string& path);

// The parent process id in the text of a proc "stat" file, or 0 when the
// text is not one. The command field may hold spaces and parentheses, so the
// fields are counted from its last ')'.
int ParentPidFromStat(const std::string& statText);

}  // namespace tarnwick::platform
