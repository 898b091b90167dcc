// The raw result of one round trip to the helper's socket and the words that
// classify it.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::runner {

// How far one round trip got.
enum RoundTripStage : int32_t {
  kReplied = 0,
  kRequestTooLarge = 1,
  kConnectFailed = 2,
  kIdentityFailed = 3,
  kWriteFailed = 4,
  kTimedOut = 5,
  kNoReply = 6,
  kReplyTooLarge = 7,
  kFirstWriteTooSlow = 8,
};

enum ConnectErrorClass : int32_t {
  kConnectOk = 0,
  kHelperNotRunning = 1,
  kHelperBusy = 2,
  kPipeDenied = 3,
  kPipeError = 4,
};

enum IdentityVerdict : int32_t {
  kIdentityOk = 0,
  kServerPidUnknown = 1,
  kServiceStatusUnknown = 2,
  kServiceStopped = 3,
  kPidMismatch = 4,
  kServiceConfigUnknown = 5,
  kNotSystemAccount = 6,
};

enum TransportCategory : int32_t {
  kOutcomeOk = 0,
  kOutcomeRequestTooLarge = 1,
  kOutcomeDialFailed = 2,
  kOutcomeIdentity = 3,
  kOutcomeTimeout = 4,
  kOutcomeIoError = 5,
  kOutcomeBadReply = 6,
  kOutcomeVersionMismatch = 7,
  kOutcomeHelperError = 8,
};

struct TransportOutcome {
  TransportCategory category = kOutcomeOk;
  std::string_view reason = "ok";  // a static snake_case word
  bool notRunning = false;
};

struct Response {
  RoundTripStage kind = kConnectFailed;
  std::string line;  // the reply line without its line end; only for kReplied
  ConnectErrorClass connectClass = kConnectOk;
  IdentityVerdict identityVerdict = kIdentityOk;
  uint32_t windowsError = 0;  // the error vocabulary of platform/error_codes.h
  int32_t elapsedMs = 0;      // from the open to the end of the identity check
  TransportOutcome outcome;
};

}  // namespace tarnwick::runner
