#pragma once

// Per-user data protection: bytes sealed here can be opened again only by the
// same user on the same machine.
//
// Sealing is AES-256-GCM under a random master key that belongs to the user
// (32 bytes in a 0600 file inside a 0700 folder under the product's local
// data folder, made on first use). The machine id and the user id are bound
// in as associated data, so a sealed value copied to another machine or
// opened under another user fails to open even with the key file at hand.
// A value that does not open (wrong user, wrong machine, other key, damaged
// or truncated bytes) gives nothing, never garbage.
//
// A caller may add entropy of its own: bytes bound in as associated data too
// (never used as key material), so a value sealed for one purpose does not
// open for another. The same entropy must be given to open.
//
// Sealed form: "TWDP" + version byte 1 + 12-byte nonce + ciphertext + 16-byte
// tag. Thread-safe; the key is read from its file once per path and kept in
// memory.

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::platform {

// What a sealed value is bound to besides the key.
struct ProtectionBinding {
  std::string machineId;
  std::string userId;

  friend bool operator==(const ProtectionBinding&, const ProtectionBinding&) = default;
};

inline constexpr std::size_t kUserKeyBytes = 32;

// The binding of this process: the machine id (/etc/machine-id, then
// /var/lib/dbus/machine-id, then the host name) and the real user id.
ProtectionBinding CurrentProtectionBinding();

// Where the current user's master key lives: ProductLocalDir() +
// "/keys/user.key"; empty when the product folder is unknown.
std::string UserKeyPath();

// Seals `plain` for the current user, making the master key when it does not
// exist yet. Nothing when no key can be read or made, or sealing fails.
std::optional<std::string> SealForUser(std::string_view plain, std::string_view entropy = {});

// Opens what SealForUser made with the same entropy, for the same user on the
// same machine. Nothing when the key is missing or the value does not open.
std::optional<std::string> OpenForUser(std::string_view sealed, std::string_view entropy = {});

// The primitive underneath, with an explicit key (kUserKeyBytes long) and
// binding. Nothing for a key of the wrong length.
std::optional<std::string> SealWithKey(std::string_view key, const ProtectionBinding& binding,
                                       std::string_view plain, std::string_view entropy = {});
std::optional<std::string> OpenWithKey(std::string_view key, const ProtectionBinding& binding,
                                       std::string_view sealed, std::string_view entropy = {});

// Overwrites the bytes of `bytes` with zeros (in a way the compiler keeps)
// and empties it; for buffers that held a clear secret.
void WipeBytes(std::string& bytes);

}  // namespace tarnwick::platform
