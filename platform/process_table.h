#pragma once

// The running processes, as a snapshot: who runs, under which parent, and the
// full path of a process's executable where it may be read.

#include <string>
#include <vector>

namespace tarnwick::platform {

struct ProcessEntry {
  int pid = 0;
  int parentPid = 0;  // 0 when unknown
  // The executable's file name (valid UTF-8, never empty): the name of the
  // file the process runs where it may be read, else the file name of its
  // first argument. Not the kernel's short task name, which is cut at 15
  // bytes.
  std::string name;
};

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;

  // All processes that have a name, in the system's order; empty when the
  // list cannot be read.
  virtual std::vector<ProcessEntry> snapshot() = 0;

  // The full path of the executable of process `pid` (valid UTF-8), or empty
  // when the process is gone or may not be looked at.
  virtual std::string imagePath(int pid) = 0;

  // The calling process's id.
  virtual int currentPid() = 0;
};

// The process table of this computer.
ProcessTable& SystemProcessTable();

}  // namespace tarnwick::platform
