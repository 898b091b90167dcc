#pragma once

// The application's one lenient reader of outside JSON (panel replies, the
// brand file, share links): loose about types, never throwing.
//
// Missing and null are the same to every reader here except member(), which
// hands out what is there, null included, for callers that tell them apart.

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace tarnwick::app {

using LenientJson = nlohmann::ordered_json;

// The member `key` of an object, or nullptr (also when `json` is not one).
// A null member is returned as it is.
const LenientJson* member(const LenientJson& json, const char* key);
// As member, with a null member counted as missing.
const LenientJson* presentMember(const LenientJson& json, const char* key);

// The text of a value: "" when null or missing, the string itself, numbers
// and booleans written out, lists and objects as compact JSON.
QString textOf(const LenientJson* value);

// Null or missing gives nothing; a JSON number its integer part (nothing
// when that does not fit in 64 bits); anything else as trimmed text read as
// an optionally signed decimal integer (" 42 " gives 42, "12.5" nothing).
std::optional<qint64> numOrNull(const LenientJson* value);
std::optional<qint64> numOrNull(const LenientJson& value);

// An optionally signed decimal integer text, nothing around it; nothing when
// it is not one or does not fit in 64 bits.
std::optional<qint64> parseInteger(const QString& text);

// The integer part of a double, when it is finite and fits in 64 bits.
std::optional<qint64> truncatedInteger(double value);

// The integer part of a JSON number when it fits in 64 bits (or, for
// wholeInt, in an int); nothing for a number out of that range and for any
// other kind of value. Numbers from outside are read through these, so one
// that does not fit counts as not given rather than wrapping or saturating.
std::optional<qint64> wholeNumber(const LenientJson& value);
std::optional<int> wholeInt(const LenientJson& value);

}  // namespace tarnwick::app
