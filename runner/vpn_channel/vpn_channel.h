// The context of the "bridge/vpn" channel: the helper transport, the local
// service ports, the six serial work lanes, the callers waiting for a
// shared job, and the two caches the helper replies fill. One per process,
// made at channel registration and kept until the process ends.
//
// Dispatch: a row's job runs inline on the platform thread (lane 0) or on
// its lane; a lane's reply comes back through the PlatformHopper, where the
// answer handles are used. Identical "status", "stats" and "delays" calls
// that arrive while one is queued or running share its job and its answer.

#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/method_result.h"
#include "runner/helper/helper_transport.h"
#include "runner/vpn_channel/call_outcome.h"
#include "runner/vpn_channel/method_table.h"
#include "runner/vpn_channel/platform_hopper.h"
#include "runner/vpn_channel/vpn_service_ports.h"
#include "runner/vpn_channel/work_queue.h"

namespace tarnwick::runner {

using SharedResult = std::shared_ptr<bridge::MethodResult>;
using LaneJob = std::function<ChannelReply()>;

class VpnChannel {
 public:
  // `transport` is not owned and may be null (every pipe method then
  // answers as not wired); `hopper` must outlive the channel.
  VpnChannel(HelperTransport* transport, VpnServicePorts ports, PlatformHopper& hopper);
  // Stops the lanes; the runner never does this, tests do.
  ~VpnChannel();
  VpnChannel(const VpnChannel&) = delete;
  VpnChannel& operator=(const VpnChannel&) = delete;

  // Starts the lanes, in the order long, stop, short, file, urltest,
  // fastmode. False (and logged) when one cannot start; the channel must
  // then not be used.
  bool startLanes(const WorkQueue::ThreadStarter& starter = WorkQueue::StartThread);

  HelperTransport* transport() const { return transport_; }
  const VpnServicePorts& ports() const { return ports_; }
  PlatformHopper& hopper() const { return hopper_; }
  // The lane of that number (1 to 6), or nullptr.
  WorkQueue* lane(int32_t number);

  // True when no caller waited for `name` (the caller starts the job),
  // false when `handle` joined the callers of the job in flight.
  bool addPendingCaller(const std::string& name, SharedResult handle);
  // The callers waiting for `name`, in arrival order; the entry is erased,
  // so the next caller starts a new job.
  std::vector<SharedResult> takePendingCallers(const std::string& name);

  std::string cachedWarnings() const;
  void setCachedWarnings(std::string warnings);
  std::string cachedLastExit() const;
  void setCachedLastExit(std::string json);

  // True exactly once: for the first "urltestConfig" job.
  bool claimFirstUrlTest() { return !urlTestLogged_.exchange(true); }

 private:
  HelperTransport* transport_;
  VpnServicePorts ports_;
  PlatformHopper& hopper_;
  std::array<WorkQueue, kLaneCount> lanes_;

  std::mutex pendingMutex_;
  std::map<std::string, std::vector<SharedResult>> pending_;

  mutable std::mutex warningsMutex_;
  std::string cachedWarnings_;
  mutable std::mutex lastExitMutex_;
  std::string cachedLastExit_;

  std::atomic<bool> urlTestLogged_{false};
};

// Runs `job` inline (lane 0, or a lane outside 1 to 6) and answers `result`
// at once, or on the row's lane with the answer handed back through the
// hopper; coalescing rows share a job in flight.
void DispatchToLane(VpnChannel& channel, const MethodSpec& spec, LaneJob job,
                    std::unique_ptr<bridge::MethodResult> result);

}  // namespace tarnwick::runner
