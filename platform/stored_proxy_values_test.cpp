/*
 * Checks the readers of stored numbers and texts against an in-memory store that returns one
 * preset value, no value or a preset error. The number test runs a table of cases through both
 * number readers, so their answers are compared on the same input. The text test reuses one store
 * and one output variable across its steps, which makes the order of the steps matter.
 */
#include "platform/stored_proxy_values.h"

#include <gtest/gtest.h>

#include "platform/win_error.h"

namespace tarnwick::platform {
namespace {

// A store holding one value (or none, or failing to read).
class OneValueStore : public KeyValueStore {
 public:
  std::optional<StoreValue> value;
  std::uint32_t error = kErrorSuccess;

  std::uint32_t openKey(std::string_view) const override { return error; }
  std::uint32_t readValue(std::string_view, std::string_view, StoreValue* out) const override {
    // The preset error wins over the value, so a test can make the store fail whatever it holds.
    if (error != kErrorSuccess) return error;
    if (!value) return kErrorFileNotFound;
    *out = *value;
    return kErrorSuccess;
  }
  // The readers take a const store and cannot edit it, so a fixed failure is enough here.
  OpResult apply(const std::vector<StoreEdit>&) override { return OpResult::Failure("open", 5); }
};

StoreValue Typed(StoreValueType type, std::string text, std::uint32_t number = 0) {
  return {type, number, std::move(text)};
}

TEST(StoredProxyValuesTest, NumbersAsUsersAndOtherProgramsStoreThem) {
  // The string with a zero inside is built with an explicit length, as the constructor from a
  // plain literal would stop at the zero. 4294967297 is 2^32 + 1, hence the expected 1.
  const struct {
    const char* what;
    std::optional<StoreValue> value;
    std::uint32_t error;
    std::uint32_t number;
  } cases[] = {
      {"dword", StoreValue::Dword(1), 0, 1},
      {"big-endian dword", Typed(StoreValueType::kDwordBigEndian, "", 7), 0, 7},
      {"text between spaces", StoreValue::String(" \t1\r\n"), 0, 1},
      {"expandable text", Typed(StoreValueType::kExpandString, "42"), 0, 42},
      {"text up to its zero", StoreValue::String(std::string("3\0x", 3)), 0, 3},
      {"ten digits, modulo 2^32", StoreValue::String("4294967297"), 0, 1},
      {"eleven digits", StoreValue::String("12345678901"), kErrorInvalidData, 0},
      {"empty text", StoreValue::String(""), kErrorInvalidData, 0},
      {"sign", StoreValue::String("-1"), kErrorInvalidData, 0},
      {"hex", StoreValue::String("0x1"), kErrorInvalidData, 0},
      {"binary", Typed(StoreValueType::kBinary, "\x01"), kErrorInvalidData, 0},
      {"missing", std::nullopt, kErrorFileNotFound, 0},
  };
  for (const auto& c : cases) {
    OneValueStore store;
    store.value = c.value;
    std::uint32_t number = 0;
    EXPECT_EQ(ReadStoredNumber(store, "K", "N", &number), c.error) << c.what;
    // On failure the number is not part of the contract, so it is compared only after a success.
    if (c.error == kErrorSuccess) {
      EXPECT_EQ(number, c.number) << c.what;
    }
    EXPECT_EQ(StoredNumberOrNone(store, "K", "N"),
              c.error == kErrorSuccess ? std::optional(c.number) : std::nullopt)
        << c.what;
  }
  // This store has no value either, so without its error the result would be kErrorFileNotFound;
  // getting kErrorInvalidData shows that the store's own error is passed on.
  OneValueStore broken;
  broken.error = kErrorInvalidData;
  std::uint32_t number = 0;
  EXPECT_EQ(ReadStoredNumber(broken, "K", "N", &number), kErrorInvalidData);
}

TEST(StoredProxyValuesTest, TextsUpToTheirZeroAndOtherTypesAbsent) {
  OneValueStore store;
  std::optional<std::string> text = "stale";
  // The length 12 covers seven characters, the zero and the four after it.
  store.value = StoreValue::String(std::string("proxy:1\0junk", 12));
  EXPECT_EQ(ReadStoredText(store, "K", "N", &text), kErrorSuccess);
  EXPECT_EQ(text, "proxy:1");
  // The variable still holds "proxy:1" from the step before, so an empty result proves that the
  // reader clears it.
  store.value = StoreValue::Dword(1);
  EXPECT_EQ(ReadStoredText(store, "K", "N", &text), kErrorSuccess);
  EXPECT_EQ(text, std::nullopt);
  store.value.reset();
  EXPECT_EQ(ReadStoredText(store, "K", "N", &text), kErrorSuccess);
  EXPECT_EQ(text, std::nullopt);
  store.error = 5;
  EXPECT_EQ(ReadStoredText(store, "K", "N", &text), 5u);
}

}  // namespace
}  // namespace tarnwick::platform
