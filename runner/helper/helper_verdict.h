// Fixed words for every way a helper call can end: the outcome of one round
// trip, and the verdict of a whole call (how far it got, a snake_case code
// and a user message), plus the helpers the adapter gathers a probe and
// gates "start" with.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/service_query.h"
#include "runner/helper/helper_codec.h"
#include "runner/helper/helper_probe.h"
#include "runner/helper/helper_response.h"

namespace tarnwick::runner {

// What the outcome classifier needs of a decoded reply.
struct ReplyFacts {
  bool parsed = false;
  bool ok = false;
  std::string code;
  int32_t proto = 0;
};

struct CallVerdictInput {
  RoundTripStage stage = kConnectFailed;
  ConnectErrorClass connectClass = kConnectOk;
  IdentityVerdict identityVerdict = kIdentityOk;
  bool parsed = false;
  bool isStart = false;
  bool notRegistered = false;
  bool encodeFailed = false;
  bool probeValid = false;
  ProbeDecision probe;
};

struct CallVerdict {
  int32_t reach = 1;
  std::string code;
  std::string message;
  bool canRepair = false;
  bool identityMismatch = false;
  bool needsScmStop = false;
};

// What the runner last learned of the helper's version.
struct HelperVersionFacts {
  bool reported = false;
  std::string versionText;
  int32_t proto = 0;
};

struct VersionProbeResult {
  bool answered = false;  // the round trip read a reply line
  bool parsed = false;    // and the line decoded
  HelperReply reply;
};

using ServiceQueryResult = platform::ServiceStatus;

TransportOutcome ClassifyTransportOutcome(RoundTripStage stage, const ReplyFacts& facts,
                                          ConnectErrorClass connectClass, IdentityVerdict identity);

CallVerdict HelperCallVerdict(const CallVerdictInput& input);
// The adapter's one entry to the verdict: HelperCallVerdict plus the advice
// that shapes its message.
CallVerdict HelperVerdictWithAdvice(const CallVerdictInput& input);

struct CodeAndMessage {
  std::string code;
  std::string message;
};
CodeAndMessage BuildHelperTooOldMessage(const HelperVersionFacts& facts);

HelperVersionFacts VersionFactsFromReply(bool answered, const HelperReply& reply);
bool FactsBelowMinimum(const HelperVersionFacts& facts);
bool NeedsVersionRecheck(const HelperVersionFacts& facts);
bool StartBlockedByVersion(const HelperVersionFacts& facts);

// Fill the service part (installed, stateUnknown, serviceState) or the
// version part (pipeAnswered, versionOk, helperVersion, proto, status) of a
// probe.
void MapServiceQuery(const ServiceQueryResult& query, HelperProbe* probe);
void FillProbeFromVersionReply(const VersionProbeResult& version, HelperProbe* probe);

bool ProbeCacheStale(bool cached, int64_t takenMs, int64_t nowMs, bool force, int64_t intervalMs);
bool TextDiffers(bool havePrevious, std::string_view previous, std::string_view next);
bool ShouldProbeDialError(ConnectErrorClass connectClass);
bool IsStartCommand(std::string_view verb);

}  // namespace tarnwick::runner
