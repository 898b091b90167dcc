// The transport to the helper service: one request line over the helper's
// local socket, one reply line back, within fixed budgets, after checking
// that the process serving the socket is the helper service itself.

#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/local_stream.h"
#include "platform/service_query.h"
#include "runner/helper/cancel_token.h"
#include "runner/helper/helper_response.h"
#include "runner/helper/helper_worker.h"

namespace tarnwick::runner {

struct CallBudgetMs {
  int connectMs;     // retries while the server is busy, from the first attempt
  int firstWriteMs;  // from the open to the end of the identity check
  int totalMs;       // the watchdog's budget for writing and reading
};

// The round trips' budgets; the defaults are the contract with the helper.
struct HelperBudgets {
  int connectMs = 3000;
  int firstWriteMs = 5000;
  int startTotalMs = 160000;
  int otherTotalMs = 8000;

  CallBudgetMs forVerb(std::string_view verb) const;
};

CallBudgetMs CallBudget(std::string_view verb);

struct HelperPipeOptions {
  std::string endpoint;     // the helper's socket (HelperPipeNameUtf8)
  std::string serviceName;  // the helper's service (HelperServiceNameUtf8)
  std::shared_ptr<platform::ServiceQuery> serviceQuery;  // null: the system's
  HelperBudgets budgets;
  // The user the helper's process must run as: the system account. Only
  // tests, whose stand-in runs as an ordinary user, set anything else.
  uint32_t expectedServerUid = 0;
};

struct HelperRequest {
  std::string verb;
  std::string line;  // the encoded request without its line end
  bool useControlWorker = false;
};

enum ConnectAction : int32_t { kOpened = 0, kWaitAndRetry = 1, kGiveUp = 2 };

struct ConnectAttempt {
  bool opened = false;
  uint32_t windowsError = 0;
  int32_t elapsedMs = 0;
  int32_t attempt = 1;
};

struct ConnectDecision {
  ConnectAction action = kGiveUp;
  int32_t waitMs = 0;
  ConnectErrorClass errorClass = kConnectOk;
};

inline constexpr int32_t kMaxConnectAttempts = 64;

ConnectDecision ClassifyConnectError(const ConnectAttempt& attempt, int32_t connectBudgetMs);

// Facts about the process serving one open connection, and about the
// service it must be.
struct PipeServerIdentity {
  bool serverPidKnown = false;
  uint32_t serverPid = 0;
  uint32_t serverUid = 0;  // known together with the pid
  bool serviceStatusKnown = false;
  uint32_t servicePid = 0;
};

// With `rememberedServicePid`, the service manager is asked only when the
// socket's server is not the process it named last time (a restarted
// service has a new main process); its answer is remembered there.
PipeServerIdentity GatherPipeServerIdentity(const platform::LocalStreamConnection& connection,
                                            platform::ServiceQuery& serviceQuery,
                                            const std::string& serviceName,
                                            std::atomic<uint32_t>* rememberedServicePid = nullptr);
IdentityVerdict JudgePipeServerIdentity(const PipeServerIdentity& identity, uint32_t expectedUid);

enum ReplyLineState : int32_t { kLinePending = 0, kLineComplete = 1, kLineTooLarge = 2 };

struct ReplyLineBuffer {
  std::string buffer;
  std::string line;
  size_t scanPosition = 0;
  ReplyLineState state = kLinePending;
};

ReplyLineState ReadReplyLine(ReplyLineBuffer& buffer, const char* bytes, size_t count);
bool PicksQueryWorker(std::string_view verb, bool useControlWorker);
bool RequestLineFits(size_t lineLength);
bool FirstWriteBudgetExceeded(int32_t elapsedMs, int32_t budgetMs);
int32_t ElapsedMsSince(std::chrono::steady_clock::time_point start);

class HelperPipeClient {
 public:
  using Callback = std::function<void(const Response&)>;

  // Starts both worker threads.
  explicit HelperPipeClient(HelperPipeOptions options);
  ~HelperPipeClient();  // stops both workers; queued jobs are discarded
  HelperPipeClient(const HelperPipeClient&) = delete;
  HelperPipeClient& operator=(const HelperPipeClient&) = delete;

  // One synchronous round trip on the caller's thread; each call has its own
  // connection, so calls from several threads are independent. Without a
  // token nothing outside can cancel it.
  Response roundTrip(const HelperRequest& request, CancelToken* token);

  // Queues the round trip on a worker; the callback runs on that worker's
  // thread, unless the job was cancelled by shutdown. False when refused.
  bool callAsync(HelperRequest request, Callback callback);

  // Runs `job` on the query worker; false when refused.
  bool runOnQueryWorker(std::function<void()> job);

  // Stops the control worker, then the query worker. Idempotent.
  void stopWorkers();

  const HelperPipeOptions& options() const { return options_; }

 private:
  HelperPipeOptions options_;
  // The helper service's main process as the service manager last named it.
  std::atomic<uint32_t> servicePid_{0};
  HelperWorker controlWorker_;
  HelperWorker queryWorker_;
};

}  // namespace tarnwick::runner
