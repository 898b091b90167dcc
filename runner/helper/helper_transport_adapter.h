// The helper transport: encodes each call, refuses "start" to a helper that
// is too old, runs the round trip under a token the quit path can cancel,
// probes the service when the socket could not be opened, turns everything
// into a verdict, and tells the tray the helper's status word.

#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runner/helper/cancel_token_registry.h"
#include "runner/helper/helper_pipe_client.h"
#include "runner/helper/helper_transport.h"
#include "runner/helper/helper_verdict.h"

namespace tarnwick::runner {

// The tray's side of the helper's status; both calls come from lane and
// worker threads, and the tray hands the work to its own thread.
class HelperStatusSink {
 public:
  virtual ~HelperStatusSink() = default;
  virtual void showHelperStatusText(const std::string& word, bool startInFlight) = 0;
  virtual void requestTrayRefresh() = 0;
};

class HelperTransportAdapter final : public HelperTransport {
 public:
  // Starts the client's two worker threads.
  explicit HelperTransportAdapter(HelperPipeOptions options);
  // The runner never destroys its adapter; tests do, after shutting it down.
  ~HelperTransportAdapter() override;

  HelperCallResult call(const std::string& verb, const std::string& config, const std::string& arg,
                        int32_t budgetMs) override;

  // One log line about the service's state; no round trip.
  void logStartupProbe();
  // The same on the query worker, so asking the service manager never holds
  // up the caller (the main thread at start-up).
  void logStartupProbeInBackground();
  // Post a "status" or "stop" request for the tray; true when queued.
  bool requestStatusAsync();
  bool requestStopAsync();
  // Cancels every call in flight, refuses new ones and stops the workers.
  // Idempotent.
  void shutdownHelperClient();

  // The tray, once it exists (null: none).
  void setStatusSink(std::shared_ptr<HelperStatusSink> sink);

  int32_t startsInFlight() const { return startsInFlight_.load(); }

 private:
  struct Logged {
    bool logged = false;
    std::string text;
  };

  bool encodeRequest(const std::string& verb, const std::string& config, const std::string& arg,
                     std::string* line) const;
  VersionProbeResult probeVersion();
  bool getCachedProbe(bool force, ProbeDecision* decision);
  ServiceQueryResult queryServiceState();
  void rememberHelperVersion(const HelperVersionFacts& facts);
  void logProtoVerdict(const HelperReply& reply);
  // Remembers `text` in `slot` and returns true when it differs from the
  // text logged there last; under the state lock.
  bool rememberIfChanged(Logged& slot, const std::string& text);
  void onStatusReply(const Response& response);
  void onStopReply(const Response& response);
  void showStatus(const std::string& word);
  std::shared_ptr<HelperStatusSink> statusSink();

  HelperPipeClient client_;
  std::atomic<int32_t> startsInFlight_{0};
  CancelTokenRegistry tokens_;
  std::atomic<int32_t> probeAttempts_{0};
  std::mutex probeMutex_;  // only try-locked: one probe at a time

  std::mutex stateMutex_;
  bool probeCached_ = false;
  int64_t probeTakenMs_ = 0;
  ProbeDecision cachedProbe_;
  Logged lastProbeSummary_;
  Logged lastProtoVerdict_;
  Logged lastFailureKey_;
  HelperVersionFacts versionFacts_;

  std::mutex sinkMutex_;
  std::shared_ptr<HelperStatusSink> sink_;
};

}  // namespace tarnwick::runner
