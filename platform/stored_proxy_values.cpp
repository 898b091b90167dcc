/*
 * Reads numbers and texts from a store whose values may have been written under more than one
 * type. Both readers ask the store once, return its error as it is, then decide by the value's
 * type; string values go through UpToZero before anything else looks at them. A missing value is
 * an error for a number but a success without text for a text.
 */
#include "platform/stored_proxy_values.h"

#include <algorithm>

#include "platform/text_util.h"
#include "platform/win_error.h"

namespace tarnwick::platform {
namespace {

bool IsStringType(StoreValueType type) {
  return type == StoreValueType::kString || type == StoreValueType::kExpandString;
}

// Without a zero, find gives npos and substr keeps the whole text.
std::string UpToZero(const std::string& text) { return text.substr(0, text.find('\0')); }

}  // namespace

std::uint32_t ReadStoredNumber(const KeyValueStore& store, std::string_view key,
                               std::string_view name, std::uint32_t* number) {
  StoreValue value;
  const std::uint32_t error = store.readValue(key, name, &value);
  if (error != kErrorSuccess) return error;
  if (value.type == StoreValueType::kDword || value.type == StoreValueType::kDwordBigEndian) {
    *number = value.number;
    return kErrorSuccess;
  }
  if (!IsStringType(value.type)) return kErrorInvalidData;
  // Cutting comes before trimming: "1 \0x" becomes "1 " and then "1", while the other order would
  // leave the space and fail the digit check.
  const std::string text = TrimAscii(UpToZero(value.text));
  if (text.empty() || text.size() > 10 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return kErrorInvalidData;
  }
  // Ten digits reach at most 9999999999, which 64 bits hold, so the sum cannot overflow before it
  // is masked.
  std::uint64_t parsed = 0;
  for (char c : text) parsed = parsed * 10 + static_cast<std::uint64_t>(c - '0');
  *number = static_cast<std::uint32_t>(parsed & 0xFFFFFFFFull);
  return kErrorSuccess;
}

std::optional<std::uint32_t> StoredNumberOrNone(const KeyValueStore& store, std::string_view key,
                                                std::string_view name) {
  std::uint32_t number = 0;
  if (ReadStoredNumber(store, key, name, &number) != kErrorSuccess) return std::nullopt;
  return number;
}

std::uint32_t ReadStoredText(const KeyValueStore& store, std::string_view key,
                             std::string_view name, std::optional<std::string>* text) {
  // Cleared first, so a caller's earlier text does not survive a failure or a value of another
  // type.
  text->reset();
  StoreValue value;
  const std::uint32_t error = store.readValue(key, name, &value);
  if (error == kErrorFileNotFound) return kErrorSuccess;
  if (error != kErrorSuccess) return error;
  if (IsStringType(value.type)) *text = UpToZero(value.text);
  return kErrorSuccess;
}

}  // namespace tarnwick::platform
