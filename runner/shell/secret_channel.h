#pragma once

// The runner's side of "bridge/secret": the application's named secrets
// (such as its subscription key), each kept in a file of its own in the
// per-user product folder and protected for the current user on this
// machine. Methods "set", "get" and "delete"; values are never logged.
//
// The process has one host, registered once from the main window's creation
// and kept for the process's life; tests make SecretChannelHost objects of
// their own. Everything runs on the platform thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/binary_messenger.h"
#include "bridge/encodable_value.h"
#include "bridge/engine.h"
#include "bridge/method_call.h"
#include "bridge/method_channel.h"
#include "bridge/method_result.h"

namespace tarnwick::runner {

// Largest secret value, and largest secret file, taken.
inline constexpr std::uint64_t kMaxSecretBytes = 4294967295u;

// Bound into every protected secret as associated data (never as key
// material), so a value this user protected for another purpose does not
// open as a secret, nor a secret as anything else.
inline constexpr std::string_view kSecretEntropy = "Tarnwick.secret.v1";

// 1 to 64 characters, each of a-z, 0-9 and "_".
bool IsValidSecretName(std::string_view name);

// The text under `key` when `arguments` is a map holding a text there; none
// otherwise.
std::optional<std::string> FindStringArg(const bridge::EncodableValue& arguments,
                                         std::string_view key);

// The file of the secret `name`: the product folder + "/secret/" + name +
// ".bin". Empty when the per-user folder is unknown or not an absolute path,
// or, with `createFolders`, when the folders cannot be made (they are made
// 0700). Reading and deleting never make them.
std::string SecretFilePath(std::string_view name, bool createFolders);

// Protects `value` and replaces the secret's file with it (a temporary file
// of its own, flushed, renamed over the old one). False on any failure; the
// old file then stays as it was.
bool WriteSecretFile(std::string_view name, std::string_view value);

// The secret's value; none when there is no file, it is empty or too large,
// or it does not open for this user on this machine.
std::optional<std::string> ReadSecretFile(std::string_view name);

// True when the secret's file is gone, also when there was none.
bool DeleteSecretFile(std::string_view name);

// The last number used in a temporary file's name: target + "." + process
// id + "." + number + ".tmp". Process-wide; 0 before the first write.
std::uint32_t LastSecretTempNumber();

// Answers one "bridge/secret" call, exactly once.
void HandleSecretMethod(const bridge::MethodCall& call,
                        std::unique_ptr<bridge::MethodResult> result);

class SecretChannelHost {
 public:
  // Creates the channel on `messenger` and answers it with
  // HandleSecretMethod. Nothing without a messenger or when registered
  // before; true when this call registered.
  bool registerChannel(bridge::BinaryMessenger* messenger);

 private:
  std::unique_ptr<bridge::MethodChannel> channel_;
};

// The process's host; never destroyed.
SecretChannelHost& ProcessSecretChannel();

// Registers the process's host on the messenger of the engine's registrar
// "TarnwickVpnChannel".
bool RegisterSecretChannel(bridge::Engine& engine);

}  // namespace tarnwick::runner
