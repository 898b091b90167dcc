#pragma once

// The stand-in core's local controller: plain HTTP on the loopback address
// the configuration names in "external_controller", guarded by the
// configuration's "secret" ("Authorization: Bearer <secret>"; no secret, no
// guard). It answers what the application asks of the real core's
// controller:
//
//   PATCH /configs {"mode": "rule" | "global" | "direct"}   204, mode applied
//   GET   /configs                                          200 {"mode": ...}
//   GET   /traffic                                          200 {"upTotal", "downTotal"}
//
// The traffic totals are the bytes the proxy port has relayed, so they grow
// with use. Every request is written to the launch record (event
// "ctl_request": method, path, whether it was authorised, the body of a
// PATCH, the status answered, 0 for none); the secret never is.
//
// Scripted faults (core_knobs.h): a fixed status for either route, no
// answer at all, the connection closed without an answer, and totals that
// go down from one read to the next.

#include <mutex>
#include <string>

#include "peers/core/launch_record.h"

namespace tarnwick::peers {

struct CoreControllerOptions {
  std::string secret;      // empty: no authorisation asked
  std::string mode;        // the configuration's mode, lower case
  int configsStatus = -1;  // -1: answer PATCH /configs normally
  int trafficStatus = -1;  // -1: answer GET /traffic normally
  std::string fault;       // "", "silent", "close" or "decreasing"
};

// "127.0.0.1:<port>" or "localhost:<port>" into the port; false otherwise.
bool ParseLoopbackAddress(const std::string& address, int* port);

class CoreController {
 public:
  CoreController(CoreControllerOptions options, LaunchRecord record, int pid);
  ~CoreController();
  CoreController(const CoreController&) = delete;
  CoreController& operator=(const CoreController&) = delete;

  // Binds 127.0.0.1:`port`; false with the reason in `error`.
  bool listen(int port, std::string* error);
  // Serves on a thread of its own until the process ends.
  void serveInBackground();

 private:
  void serveConnection(int client);
  int answer(const std::string& method, const std::string& path, const std::string& body,
             std::string* reply);

  const CoreControllerOptions options_;
  const LaunchRecord record_;
  const int pid_;
  int listener_ = -1;
  std::mutex mutex_;
  std::string mode_;
  long trafficReads_ = 0;
};

}  // namespace tarnwick::peers
