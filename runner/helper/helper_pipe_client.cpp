/*
 * Carries one request line to the helper service and one reply line back. roundTrip connects with
 * retries, checks who serves the socket, writes, then reads until ReadReplyLine has a whole line;
 * the small free functions make its decisions without doing I/O. The identity check must stay
 * ahead of the first write, or a request could reach another process. callAsync runs the same
 * round trip on one of two workers, and concurrent calls share only the options and the remembered
 * service pid, which is atomic.
 */
#include "runner/helper/helper_pipe_client.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "platform/win_error.h"
#include "runner/helper/call_watchdog.h"
#include "runner/helper/helper_codec.h"
#include "runner/helper/helper_verdict.h"

namespace tarnwick::runner {
namespace {

constexpr size_t kWriteChunkBytes = 1048576;  // 1 MiB
constexpr size_t kReadBufferBytes = 65536;

}  // namespace

// Only the exact verb start gets the long total, 160000 ms by default against 8000 for the others.
CallBudgetMs HelperBudgets::forVerb(std::string_view verb) const {
  return {connectMs, firstWriteMs, verb == "start" ? startTotalMs : otherTotalMs};
}

CallBudgetMs CallBudget(std::string_view verb) { return HelperBudgets{}.forVerb(verb); }

// Turns one connect attempt into the next step. Only a busy pipe is worth waiting for; a missing
// path, a denial or any other error ends the call at once.
ConnectDecision ClassifyConnectError(const ConnectAttempt& a, int32_t connectBudgetMs) {
  if (a.opened) return {kOpened, 0, kConnectOk};
  switch (a.windowsError) {
    case platform::kErrorFileNotFound:
    case platform::kErrorPathNotFound:
      return {kGiveUp, 0, kHelperNotRunning};
    case platform::kErrorAccessDenied:
      return {kGiveUp, 0, kPipeDenied};
    case platform::kErrorPipeBusy: {
      // The wait is whatever is left of the budget: with 3000 ms allowed and 1200 gone it is 1800.
      // At 3000 ms gone, or on attempt 64, the result is kHelperBusy.
      const int32_t remaining = connectBudgetMs - a.elapsedMs;
      if (remaining > 0 && a.attempt < kMaxConnectAttempts) {
        return {kWaitAndRetry, remaining, kConnectOk};
      }
      return {kGiveUp, 0, kHelperBusy};
    }
    default:
      return {kGiveUp, 0, kPipeError};
  }
}

PipeServerIdentity GatherPipeServerIdentity(const platform::LocalStreamConnection& connection,
                                            platform::ServiceQuery& serviceQuery,
                                            const std::string& serviceName,
                                            std::atomic<uint32_t>* rememberedServicePid) {
  PipeServerIdentity id;
  const platform::PeerIdentity peer = connection.peer();
  if (peer.known) {
    id.serverPidKnown = true;
    id.serverPid = peer.processId;
    id.serverUid = peer.userId;
  }
  // Zero means that nothing is remembered, so a server pid of 0 must not match it. On a match the
  // service manager is not asked, but JudgePipeServerIdentity still compares the user.
  if (rememberedServicePid != nullptr && id.serverPidKnown && id.serverPid != 0 &&
      id.serverPid == rememberedServicePid->load()) {
    id.serviceStatusKnown = true;
    id.servicePid = id.serverPid;
    return id;
  }
  const platform::ServiceStatus service = serviceQuery.query(serviceName);
  if (service.managerReached && service.serviceFound && service.statusKnown) {
    id.serviceStatusKnown = true;
    id.servicePid = service.processId;
  }
  // A query without a usable answer stores 0, which makes the next call ask again.
  if (rememberedServicePid != nullptr) {
    rememberedServicePid->store(id.serviceStatusKnown ? id.servicePid : 0);
  }
  return id;
}

// Returns the first failure, so the order decides what is reported: unknown facts come before
// comparisons, and a stopped service (pid 0) is not mistaken for a pid mismatch.
IdentityVerdict JudgePipeServerIdentity(const PipeServerIdentity& id, uint32_t expectedUid) {
  if (!id.serverPidKnown || id.serverPid == 0) return kServerPidUnknown;
  if (!id.serviceStatusKnown) return kServiceStatusUnknown;
  if (id.servicePid == 0) return kServiceStopped;
  if (id.servicePid != id.serverPid) return kPidMismatch;
  if (id.serverUid != expectedUid) return kNotSystemAccount;
  return kIdentityOk;
}

// Takes the stream piece by piece. Once the line is complete or too large the state is final and
// further bytes are ignored.
ReplyLineState ReadReplyLine(ReplyLineBuffer& b, const char* bytes, size_t count) {
  if (b.state != kLinePending) return b.state;
  if (count > 0) b.buffer.append(bytes, count);
  // The search resumes where the last one ended, so a long reply arriving in many pieces is not
  // rescanned from the start.
  const size_t lf = b.buffer.find('\n', b.scanPosition);
  if (lf != std::string::npos) {
    size_t end = lf;
    // Drops a single CR before the LF: ab, CR, LF gives ab. Bytes after the LF are discarded with
    // the buffer.
    if (end > 0 && b.buffer[end - 1] == '\r') --end;
    b.line.assign(b.buffer, 0, end);
    b.state = kLineComplete;
    b.buffer.clear();
    return b.state;
  }
  b.scanPosition = b.buffer.size();
  // Without an LF, 8388608 bytes are still pending and one more is too large, which bounds the
  // memory a reply can take.
  if (b.buffer.size() > kMaxReplyLineBytes) {
    b.state = kLineTooLarge;
    b.buffer.clear();
  }
  return b.state;
}

// start can hold its worker for its whole long budget, so it and stop go to the control worker and
// do not delay queries such as status.
bool PicksQueryWorker(std::string_view verb, bool useControlWorker) {
  return !(useControlWorker || verb == "start" || verb == "stop");
}

// The extra byte is the LF that roundTrip appends, so the longest line that fits is 4194303 bytes.
bool RequestLineFits(size_t lineLength) { return lineLength + 1 <= kMaxRequestLineBytes; }

// Using up the budget exactly still passes: 5000 of 5000 is fine, 5001 is not. A budget of 0 or
// less turns the check off.
bool FirstWriteBudgetExceeded(int32_t elapsedMs, int32_t budgetMs) {
  return elapsedMs > 0 && budgetMs > 0 && elapsedMs > budgetMs;
}

int32_t ElapsedMsSince(std::chrono::steady_clock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  // Clamped before narrowing, since a very long span would not fit int32_t.
  return static_cast<int32_t>(std::clamp<long long>(ms, 0, std::numeric_limits<int32_t>::max()));
}

HelperPipeClient::HelperPipeClient(HelperPipeOptions options) : options_(std::move(options)) {
  // roundTrip dereferences the query without a test, so it has to be set here.
  if (!options_.serviceQuery) options_.serviceQuery = platform::SystemServiceQuery();
}

// Jobs queued by callAsync hold this, so the workers are stopped while the members they use still
// exist.
HelperPipeClient::~HelperPipeClient() { stopWorkers(); }

Response HelperPipeClient::roundTrip(const HelperRequest& request, CancelToken* token) {
  Response r;
  CancelToken privateToken;
  CancelToken& t = token != nullptr ? *token : privateToken;
  const CallBudgetMs budget = options_.budgets.forVerb(request.verb);
  // Classifies the endings that have no reply. The kReplied path returns without it, because the
  // line is not decoded here.
  auto finish = [&r] {
    r.outcome = ClassifyTransportOutcome(r.kind, ReplyFacts{}, r.connectClass, r.identityVerdict);
    return r;
  };

  if (!RequestLineFits(request.line.size())) {
    r.kind = kRequestTooLarge;
    return finish();
  }

  // Connect, waiting while the server has no room for us.
  std::shared_ptr<platform::LocalStreamConnection> conn;
  const auto connectStart = std::chrono::steady_clock::now();
  // The clock starts before the first attempt and is not reset, so all retries share one connect
  // budget.
  for (int32_t attempt = 1;; ++attempt) {
    platform::LocalStreamOpen open = platform::ConnectLocalStream(options_.endpoint);
    const ConnectDecision d = ClassifyConnectError(
        {open.connection != nullptr, open.error, ElapsedMsSince(connectStart), attempt},
        budget.connectMs);
    if (d.action == kOpened) {
      conn = std::move(open.connection);
      break;
    }
    if (d.action == kGiveUp) {
      r.kind = kConnectFailed;
      r.connectClass = d.errorClass;
      r.windowsError = open.error;
      return finish();
    }
    // The result of the wait does not matter; the next attempt finds out whether there is room.
    platform::WaitLocalStream(options_.endpoint, d.waitMs);
  }

  // Never write a request to a server that is not the helper service.
  const auto openedAt = std::chrono::steady_clock::now();
  const IdentityVerdict verdict = JudgePipeServerIdentity(
      GatherPipeServerIdentity(*conn, *options_.serviceQuery, options_.serviceName, &servicePid_),
      options_.expectedServerUid);
  // Covers the identity check only, not the connect or the exchange.
  r.elapsedMs = ElapsedMsSince(openedAt);
  if (verdict != kIdentityOk) {
    r.kind = kIdentityFailed;
    r.identityVerdict = verdict;
    return finish();
  }
  if (FirstWriteBudgetExceeded(r.elapsedMs, budget.firstWriteMs)) {
    r.kind = kFirstWriteTooSlow;
    return finish();
  }

  std::string bytes;
  bytes.reserve(request.line.size() + 1);
  bytes.append(request.line).push_back('\n');
  ReplyLineBuffer reply;
  uint32_t error = 0;
  bool writeComplete = false;
  bool fired = false;
  {
    // The total budget starts here, so time spent on connecting and on the identity check is not
    // charged to it.
    CallWatchdog watchdog(&t, budget.totalMs);
    // The action holds the connection, so a cancel racing with the end of
    // this round trip still finds it open.
    t.setOnCancel([conn] { conn->cancel(); });

    // Catches a cancel that came before the action was set, so nothing is written for a call
    // already given up.
    if (t.isCanceled()) {
      error = platform::kErrorOperationAborted;
    } else {
      size_t offset = 0;
      while (offset < bytes.size()) {
        const size_t chunk = std::min(kWriteChunkBytes, bytes.size() - offset);
        size_t written = 0;
        error = conn->write(std::string_view(bytes).substr(offset, chunk), &written);
        // A write that reports success but moves no bytes would otherwise repeat forever.
        if (error == 0 && written == 0) error = platform::kErrorBrokenPipe;
        if (error != 0) break;
        // A short write is continued from where it stopped.
        offset += written;
      }
      writeComplete = error == 0;
    }

    if (writeComplete) {
      std::vector<char> buffer(kReadBufferBytes);
      if (t.isCanceled()) error = platform::kErrorOperationAborted;
      while (error == 0) {
        size_t got = 0;
        error = conn->read(buffer.data(), buffer.size(), &got);
        if (error != 0) break;
        if (ReadReplyLine(reply, buffer.data(), got) != kLinePending) break;
        if (t.isCanceled()) error = platform::kErrorOperationAborted;
      }
    }
    // Stopped before fired() is read, so the outcome is judged once the exchange is over.
    watchdog.stop();
    fired = watchdog.fired();
  }
  // The action holds its own reference to the connection; without clearing it, resetting conn
  // would not close the connection while the caller's token keeps the action.
  t.clearOnCancel();
  conn.reset();
  r.windowsError = error;

  // A complete line wins even if the watchdog fired or a cancel arrived meanwhile.
  if (reply.state == kLineComplete) {
    r.kind = kReplied;
    r.line = std::move(reply.line);
    return r;
  }
  // The order matters: a cancel during the read also has writeComplete set, and must count as
  // kTimedOut rather than kNoReply.
  if (reply.state == kLineTooLarge) {
    r.kind = kReplyTooLarge;
  } else if (fired || error == platform::kErrorOperationAborted) {
    r.kind = kTimedOut;
  } else if (writeComplete) {
    r.kind = kNoReply;
  } else {
    r.kind = kWriteFailed;
  }
  return finish();
}

bool HelperPipeClient::callAsync(HelperRequest request, Callback callback) {
  // The worker is chosen before the request is moved into the job.
  HelperWorker& worker =
      PicksQueryWorker(request.verb, request.useControlWorker) ? queryWorker_ : controlWorker_;
  return worker.post(
      [this, request = std::move(request), callback = std::move(callback)](CancelToken& token) {
        const Response r = roundTrip(request, &token);
        // A shutdown can show up in r as kTimedOut like any other cancel, so the token is asked,
        // and the callback is skipped.
        if (token.canceledByShutdown()) return;
        if (callback) callback(r);
      });
}

// The job does not receive the worker's token, so it cannot notice a cancel through it.
bool HelperPipeClient::runOnQueryWorker(std::function<void()> job) {
  return queryWorker_.post([job = std::move(job)](CancelToken&) { job(); });
}

void HelperPipeClient::stopWorkers() {
  controlWorker_.stop();
  queryWorker_.stop();
}

}  // namespace tarnwick::runner
