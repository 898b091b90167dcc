// The rule-set folder that the proxy core reads its rule sets from, and the
// writer of one rule-set file in it.
//
// The folder lies in the per-user product folder and is made 0700: the
// core trusts what it reads there, so the folder never falls back to a
// shared temporary folder, where another user could plant rule files.
// Files are replaced whole through a temporary file, never through a link.

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bridge/encodable_value.h"

namespace tarnwick::runner {

// The product folder + "/rulesets"; empty when the per-user folder is
// unknown. Forming it creates nothing.
std::string RuleSetDir();

// Makes sure the rule-set folder exists and answers its path; nullopt (and
// logged) when it cannot be made.
std::optional<std::string> EnsureRuleSetDir();

// Whether `name` may name a rule-set file: 1 to 128 bytes, no "..", no
// control bytes, none of / : \ " * < > ? |, not ending in a space or dot,
// and not a reserved device name before its first dot (con, prn, aux, nul,
// com1-9, lpt1-9, any case). Bytes from 0x80 up are allowed.
bool IsValidRuleSetName(std::string_view name);

// Writes `bytes` as the rule set `name`; true only when the file is in
// place. A failed write leaves an older file of that name as it was.
bool WriteRuleSetFile(std::string_view name, const bridge::EncodableBytes& bytes);

}  // namespace tarnwick::runner
