/*
 * Carries verbs to the helper service and turns each outcome into a verdict for the caller. A call
 * encodes its request, settles the helper's version if the verb is "start", makes the round trip,
 * probes the service when the connection failed, and passes a status word to the sink. Requests
 * posted for the tray skip the verdict and touch only the sink. Lane and worker threads share the
 * remembered version, the probe cache and the last logged texts under stateMutex_, which is
 * released before a round trip, a log write or a sink call.
 */
#include "runner/helper/helper_transport_adapter.h"

#include "platform/debug_log.h"
#include "platform/system_info.h"

namespace tarnwick::runner {
namespace {

// Age in milliseconds at which a cached probe goes stale: 2999 is still reused, 3000 is not.
constexpr int64_t kProbeIntervalMs = 3000;

// One call's token, registered for the quit path while the call runs.
class RegisteredToken {
 public:
  explicit RegisteredToken(CancelTokenRegistry& registry)
      : registry_(registry), registered_(registry.registerCancelToken(&token_)) {}
  ~RegisteredToken() {
    // The registry holds the token's address, so it has to be taken out before token_ is
    // destroyed; a refused registration has nothing to undo.
    if (registered_) registry_.unregisterCancelToken(&token_);
  }
  // A copy would own a different token and unregister an address that was never registered.
  RegisteredToken(const RegisteredToken&) = delete;
  RegisteredToken& operator=(const RegisteredToken&) = delete;

  bool registered() const { return registered_; }
  CancelToken* token() { return &token_; }

 private:
  CancelTokenRegistry& registry_;
  CancelToken token_;
  // Has to stay declared after token_: members are initialised in declaration order, and the
  // registration hands out token_'s address.
  const bool registered_;
};

}  // namespace

HelperTransportAdapter::HelperTransportAdapter(HelperPipeOptions options)
    : client_(std::move(options)) {}

// client_ is declared first and so destroyed last, while its workers' callbacks use the mutexes
// and the sink declared after it; the workers must therefore stop before any member goes.
HelperTransportAdapter::~HelperTransportAdapter() { shutdownHelperClient(); }

void HelperTransportAdapter::setStatusSink(std::shared_ptr<HelperStatusSink> sink) {
  std::lock_guard lock(sinkMutex_);
  sink_ = std::move(sink);
}

// Hands out a shared owner, so the sink outlives a concurrent setStatusSink and is called without
// sinkMutex_ held.
std::shared_ptr<HelperStatusSink> HelperTransportAdapter::statusSink() {
  std::lock_guard lock(sinkMutex_);
  return sink_;
}

void HelperTransportAdapter::showStatus(const std::string& word) {
  if (auto sink = statusSink()) sink->showHelperStatusText(word, startsInFlight_.load() > 0);
}

// Returns false when the builder rejects the command, and `line` is then not to be used. On
// success one trailing newline is cut off.
bool HelperTransportAdapter::encodeRequest(const std::string& verb, const std::string& config,
                                           const std::string& arg, std::string* line) const {
  HelperCommand command{verb, config, arg, kHelperProtocol};
  if (BuildHelperRequest(command, line, nullptr) != 0) return false;
  if (!line->empty() && line->back() == '\n') line->pop_back();
  return true;
}

// An encoding failure and a refusal for an old version return before showStatus, so the tray keeps
// the word it had; every other path ends by updating it.
HelperCallResult HelperTransportAdapter::call(const std::string& verb, const std::string& config,
                                              const std::string& arg, int32_t /*budgetMs*/) {
  HelperCallResult result;
  CallVerdictInput input;
  input.isStart = IsStartCommand(verb);
  // Captures by reference and reads `input` when invoked, so the input fields have to be filled in
  // first.
  auto applyVerdict = [&result, &input] {
    CallVerdict v = HelperVerdictWithAdvice(input);
    result.reach = v.reach;
    result.verdictCode = std::move(v.code);
    result.verdictMessage = std::move(v.message);
  };

  std::string line;
  if (!encodeRequest(verb, config, arg, &line)) {
    input.encodeFailed = true;
    applyVerdict();
    platform::DebugLog("★请求编码失败(这是我们自己的 bug),动词=" + verb + " —— " +
                       result.verdictMessage);
    return result;
  }

  if (input.isStart) {
    HelperVersionFacts facts;
    {
      std::lock_guard lock(stateMutex_);
      facts = versionFacts_;
    }
    // An unknown or too old version is asked for again, because the helper may have been upgraded
    // since; a version known to be good costs no extra round trip.
    if (NeedsVersionRecheck(facts)) {
      const VersionProbeResult v = probeVersion();
      facts = VersionFactsFromReply(v.answered && v.parsed, v.reply);
    }
    // A version probe without an answer leaves the facts unreported, which does not block: the
    // start goes out and its own round trip shows what is wrong.
    if (StartBlockedByVersion(facts)) {
      CodeAndMessage refusal = BuildHelperTooOldMessage(facts);
      result.reach = 1;
      result.verdictCode = std::move(refusal.code);
      result.verdictMessage = std::move(refusal.message);
      platform::DebugLog("★没发 start:" + result.verdictMessage);
      return result;
    }
    // Counted only after the version gate, so a refused start is not in flight. No return stands
    // between this and the decrement.
    ++startsInFlight_;
  }

  Response response;
  bool registered = false;
  {
    // The inner scope unregisters the token as soon as the round trip ends; a probe further down
    // registers its own.
    RegisteredToken token(tokens_);
    registered = token.registered();
    if (registered) response = client_.roundTrip({verb, line, false}, token.token());
  }
  // Must come before showStatus, so that the tray hears of other starts only: with two
  // overlapping, the first to end reports true and the last false.
  if (input.isStart) --startsInFlight_;

  // Without a token nothing was sent. The untouched response reads kConnectFailed by default, so
  // its fields are copied only after a successful registration, or quitting would look like a dial
  // failure.
  input.notRegistered = !registered;
  HelperReply reply;
  if (registered) {
    input.stage = response.kind;
    input.connectClass = response.connectClass;
    input.identityVerdict = response.identityVerdict;
    input.parsed =
        response.kind == kReplied && ParseHelperReply(response.line, &reply, nullptr) == 0;
    // A reply that is missing, unparsable or without version text erases the remembered version,
    // so the next "start" asks again.
    rememberHelperVersion(VersionFactsFromReply(input.parsed, reply));
    if (response.kind == kConnectFailed && ShouldProbeDialError(response.connectClass)) {
      input.probeValid = getCachedProbe(input.isStart, &input.probe);
    }
  }
  applyVerdict();

  std::string trayText;
  if (input.parsed) {
    result.reply = reply;
    // The helper has answered, so the attempt count restarts and the cached probe is dropped; a
    // later failed connect is then judged by a fresh one.
    probeAttempts_ = 0;
    {
      std::lock_guard lock(stateMutex_);
      probeCached_ = false;
    }
    logProtoVerdict(reply);
    trayText = reply.status;
  } else {
    const std::string error = std::to_string(response.windowsError);
    bool changed;
    {
      std::lock_guard lock(stateMutex_);
      // The key joins verdict code and system error, so the same failure repeated by another verb
      // is not logged again, but a change in either part is.
      changed = rememberIfChanged(lastFailureKey_, result.verdictCode + "/" + error);
    }
    if (changed) {
      platform::DebugLog("往返没成:动词=" + verb + " 判定=" + result.verdictCode +
                         " 原因=" + std::string(registered ? response.outcome.reason : "") +
                         " 系统错误码=" + error + " —— " + result.verdictMessage);
    }
  }
  // trayText is still empty when no reply was parsed, so a failed call clears the word.
  showStatus(trayText);
  return result;
}

// Stores what it learns, so a caller need not. Failing to encode or register leaves the remembered
// version alone, while a round trip without a usable answer erases it.
VersionProbeResult HelperTransportAdapter::probeVersion() {
  VersionProbeResult result;
  std::string line;
  if (!encodeRequest("version", "", "", &line)) return result;
  RegisteredToken token(tokens_);
  if (!token.registered()) return result;
  const Response r = client_.roundTrip({"version", line, false}, token.token());
  result.answered = r.kind == kReplied;
  if (result.answered) result.parsed = ParseHelperReply(r.line, &result.reply, nullptr) == 0;
  rememberHelperVersion(VersionFactsFromReply(result.answered && result.parsed, result.reply));
  return result;
}

// Returns false, with `decision` untouched, only when another thread is probing and nothing is
// cached yet; the verdict then says the helper could not be probed.
bool HelperTransportAdapter::getCachedProbe(bool force, ProbeDecision* decision) {
  bool cached;
  int64_t takenMs;
  ProbeDecision cachedDecision;
  {
    std::lock_guard lock(stateMutex_);
    cached = probeCached_;
    takenMs = probeTakenMs_;
    cachedDecision = cachedProbe_;
  }
  if (!ProbeCacheStale(cached, takenMs, platform::SteadyMs(), force, kProbeIntervalMs)) {
    *decision = cachedDecision;
    return true;
  }
  // A caller does not queue behind a probe, which includes a round trip. It takes the cached
  // decision instead, even a stale one and even when `force` is set.
  std::unique_lock probeLock(probeMutex_, std::try_to_lock);
  if (!probeLock.owns_lock()) {
    if (!cached) return false;
    *decision = cachedDecision;
    return true;
  }

  HelperProbe probe;
  MapServiceQuery(queryServiceState(), &probe);
  FillProbeFromVersionReply(probeVersion(), &probe);
  probe.attempts = probeAttempts_.load();
  const ProbeDecision made = DecideProbeAction(probe);
  probeAttempts_ = NextProbeAttempt(probe.attempts);
  const std::string summary = ProbeSummaryLine(probe, made);
  bool changed;
  {
    std::lock_guard lock(stateMutex_);
    changed = rememberIfChanged(lastProbeSummary_, summary);
    probeCached_ = true;
    // Stamped after the probe, so the time the probe took does not shorten its reuse.
    probeTakenMs_ = platform::SteadyMs();
    cachedProbe_ = made;
  }
  if (changed) platform::DebugLog(summary);
  *decision = made;
  return true;
}

ServiceQueryResult HelperTransportAdapter::queryServiceState() {
  return client_.options().serviceQuery->query(client_.options().serviceName);
}

void HelperTransportAdapter::rememberHelperVersion(const HelperVersionFacts& facts) {
  std::lock_guard lock(stateMutex_);
  versionFacts_ = facts;
}

bool HelperTransportAdapter::rememberIfChanged(Logged& slot, const std::string& text) {
  if (!TextDiffers(slot.logged, slot.text, text)) return false;
  slot.logged = true;
  slot.text = text;
  return true;
}

// The log key carries the number on a mismatch, so going from proto 3 to proto 4 logs again, while
// matching replies share one key.
void HelperTransportAdapter::logProtoVerdict(const HelperReply& reply) {
  const TransportOutcome o = ClassifyTransportOutcome(
      kReplied, ReplyFacts{true, reply.ok, reply.code, reply.proto}, kConnectOk, kIdentityOk);
  const bool mismatch = o.category == kOutcomeVersionMismatch;
  const std::string proto = std::to_string(reply.proto);
  bool changed;
  {
    std::lock_guard lock(stateMutex_);
    changed =
        rememberIfChanged(lastProtoVerdict_, mismatch ? "proto_mismatch:" + proto : "proto_ok");
  }
  if (!changed) return;
  if (mismatch) {
    platform::DebugLog("★小助手与 App 的协议版本对不上:它报 proto=" + proto + ",我们是 " +
                       std::to_string(kHelperProtocol) + "(该升级谁由探测那一步判,★不是重装)");
  } else {
    platform::DebugLog("小助手协议版本对得上(proto=" + proto + ")");
  }
}

void HelperTransportAdapter::logStartupProbe() {
  HelperProbe probe;
  MapServiceQuery(queryServiceState(), &probe);
  platform::DebugLog("启动时查了一次后台小助手:" + DescribeServiceState(probe) +
                     "(★把停着的服务起起来、或者装服务,都要管理员授权 —— 那是安装器的活,本版不做)");
}

void HelperTransportAdapter::logStartupProbeInBackground() {
  client_.runOnQueryWorker([this] { logStartupProbe(); });
}

bool HelperTransportAdapter::requestStatusAsync() {
  std::string line;
  if (!encodeRequest("status", "", "", &line)) return false;
  return client_.callAsync({"status", line, true}, [this](const Response& r) { onStatusReply(r); });
}

bool HelperTransportAdapter::requestStopAsync() {
  std::string line;
  if (!encodeRequest("stop", "", "", &line)) return false;
  return client_.callAsync({"stop", line, false}, [this](const Response& r) { onStopReply(r); });
}

// A failed or refused status request leaves the tray's word as it is, unlike call(), which clears
// it on failure.
void HelperTransportAdapter::onStatusReply(const Response& response) {
  HelperReply reply;
  if (response.kind == kReplied && ParseHelperReply(response.line, &reply, nullptr) == 0 &&
      reply.ok) {
    showStatus(reply.status);
  }
}

// No reply or a refusal asks the tray to refresh, since neither yields a word to show; a reply
// that cannot be parsed clears the word.
void HelperTransportAdapter::onStopReply(const Response& response) {
  auto refresh = [this] {
    if (auto sink = statusSink()) sink->requestTrayRefresh();
  };
  if (response.kind != kReplied) {
    refresh();
    return;
  }
  HelperReply reply;
  if (ParseHelperReply(response.line, &reply, nullptr) != 0) {
    showStatus("");
  } else if (!reply.ok) {
    refresh();
  } else {
    showStatus(reply.status);
  }
}

void HelperTransportAdapter::shutdownHelperClient() {
  // Calls in flight are cancelled before the workers are stopped. Later registrations are refused,
  // which call() reports as "app_quitting".
  tokens_.cancelAllTokens();
  client_.stopWorkers();
}

}  // namespace tarnwick::runner
