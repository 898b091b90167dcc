/*
 * Runs a call's job on one of six serial queues, or on the calling thread, and carries the reply
 * through the hopper to the answer handle. For coalescing rows a map keyed by method name decides
 * who starts the job: the first caller posts it, later ones just leave their handle, and the
 * finished job takes the whole list. The map and the two cached texts each have their own mutex,
 * as lanes and platform thread meet there. Lanes have to be started before work is dispatched to
 * them.
 */
#include "runner/vpn_channel/vpn_channel.h"

#include <exception>
#include <utility>

#include "platform/debug_log.h"

namespace tarnwick::runner {
namespace {

// A job that throws is a fault of the program; its callers still get an
// answer (null), a shared job releases its waiting callers, and the lane
// lives on.
ChannelReply RunJob(const MethodSpec& spec, const LaneJob& job) {
  std::string what;
  try {
    return job();
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "?";
  }
  platform::ChannelLog("★" + std::string(spec.name) + " 执行时抛了异常(" + what +
                       "),这是 bug,这次只能回空值");
  return ChannelReplyValue({});
}

}  // namespace

// An entry's place is its lane number minus one: "long" is lane 1 and "fastmode" lane 6, so
// reordering them would send rows to a different queue.
VpnChannel::VpnChannel(HelperTransport* transport, VpnServicePorts ports, PlatformHopper& hopper)
    : transport_(transport),
      ports_(std::move(ports)),
      hopper_(hopper),
      lanes_{WorkQueue("long"), WorkQueue("stop"),    WorkQueue("short"),
             WorkQueue("file"), WorkQueue("urltest"), WorkQueue("fastmode")} {}

VpnChannel::~VpnChannel() {
  // The lanes go first: their jobs use the rest of this object.
  for (WorkQueue& queue : lanes_) queue.stop();
}

bool VpnChannel::startLanes(const WorkQueue::ThreadStarter& starter) {
  // Returns at the first failure; lanes started before it run on until the destructor stops them.
  for (WorkQueue& queue : lanes_) {
    uint32_t error = 0;
    if (!queue.start(starter, &error)) {
      platform::ChannelLog("★工作队列 " + queue.name() + " 起不来(错误码 " + std::to_string(error) +
                           "),频道没注册");
      return false;
    }
  }
  return true;
}

WorkQueue* VpnChannel::lane(int32_t number) {
  if (number < 1 || number > kLaneCount) return nullptr;
  return &lanes_[static_cast<std::size_t>(number - 1)];
}

bool VpnChannel::addPendingCaller(const std::string& name, SharedResult handle) {
  std::lock_guard lock(pendingMutex_);
  // Inserting and appending under one lock lets exactly one caller per job see true.
  auto [it, inserted] = pending_.try_emplace(name);
  it->second.push_back(std::move(handle));
  return inserted;
}

std::vector<SharedResult> VpnChannel::takePendingCallers(const std::string& name) {
  std::lock_guard lock(pendingMutex_);
  auto it = pending_.find(name);
  if (it == pending_.end()) return {};
  std::vector<SharedResult> callers = std::move(it->second);
  pending_.erase(it);
  return callers;
}

std::string VpnChannel::cachedWarnings() const {
  std::lock_guard lock(warningsMutex_);
  return cachedWarnings_;
}

void VpnChannel::setCachedWarnings(std::string warnings) {
  std::lock_guard lock(warningsMutex_);
  cachedWarnings_ = std::move(warnings);
}

std::string VpnChannel::cachedLastExit() const {
  std::lock_guard lock(lastExitMutex_);
  return cachedLastExit_;
}

void VpnChannel::setCachedLastExit(std::string json) {
  std::lock_guard lock(lastExitMutex_);
  cachedLastExit_ = std::move(json);
}

void DispatchToLane(VpnChannel& channel, const MethodSpec& spec, LaneJob job,
                    std::unique_ptr<bridge::MethodResult> result) {
  WorkQueue* lane = channel.lane(spec.lane);
  if (lane == nullptr) {
    SendChannelReply(result.get(), RunJob(spec, job));
    return;
  }
  SharedResult handle(std::move(result));
  PlatformHopper& hopper = channel.hopper();
  if (!spec.coalesce) {
    lane->post([&hopper, spec, job = std::move(job), handle = std::move(handle)] {
      // The init capture runs the job here on the lane; what the hopper carries is just the
      // sending.
      hopper.post([reply = RunJob(spec, job), handle] { SendChannelReply(handle.get(), reply); });
    });
    return;
  }
  const std::string name(spec.name);
  if (!channel.addPendingCaller(name, std::move(handle))) return;  // joins the job in flight
  lane->post([&channel, &hopper, spec, name, job = std::move(job)] {
    ChannelReply reply = RunJob(spec, job);
    // The list is taken on the lane once the job is done, so callers who came during the run share
    // its answer, and one who comes before delivery starts a new job.
    hopper.post([callers = channel.takePendingCallers(name), reply = std::move(reply)] {
      for (const SharedResult& caller : callers) SendChannelReply(caller.get(), reply);
    });
  });
}

}  // namespace tarnwick::runner
