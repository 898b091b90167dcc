#pragma once

// The one reader of values in the key/value stores that users and other
// programs may have written by hand: the proxy settings, their connection
// flags and the policy values. Both the system-proxy code and the desktop
// mirror read through it, so they never disagree on what a value says.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/key_value_store.h"

namespace tarnwick::platform {

// A number as others may have stored it: a DWORD, a big-endian DWORD, or a
// string value holding 1 to 10 decimal digits between ASCII spaces (taken
// modulo 2^32; anything after a zero character is ignored). 0 and the number;
// 2 when the key or value does not exist; 13 when the value holds no number;
// another error when the store cannot be read.
std::uint32_t ReadStoredNumber(const KeyValueStore& store, std::string_view key,
                               std::string_view name, std::uint32_t* number);

// The same, with every failure as "not present".
std::optional<std::uint32_t> StoredNumberOrNone(const KeyValueStore& store, std::string_view key,
                                                std::string_view name);

// A text as others may have stored it: a string or expandable string value
// (kept unexpanded) up to its first zero character. 0 and the text, or 0
// and nothing when the value is missing or of another type; another error
// when the store cannot be read.
std::uint32_t ReadStoredText(const KeyValueStore& store, std::string_view key,
                             std::string_view name, std::optional<std::string>* text);

}  // namespace tarnwick::platform
