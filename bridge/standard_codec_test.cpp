/*
 * Checks the channel codec by calling its static functions directly, with no messenger or channel
 * involved. Round trips encode a value, a method call or a reply, decode the bytes and compare the
 * result with the original. Fixed byte sequences pin the layout, which a round trip alone would
 * miss if encoder and decoder were wrong in the same way. Bad input must come back as a Decoded
 * without a value. The tests share no state and can run in any order.
 */
#include "bridge/standard_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tarnwick::bridge {
namespace {

using Bytes = StandardCodec::Bytes;

// Depth counts the lists themselves, so nested(1) is one empty list and nested(3) is [[[]]] after
// two passes of the loop.
EncodableValue nested(int depth) {
  EncodableValue v = EncodableList{};
  for (int i = 1; i < depth; ++i) v = EncodableList{v};
  return v;
}

TEST(StandardCodec, RoundTripKeepsEveryKindAndValue) {
  // The text with a zero byte is given its length, 3 + 1 + 6 = 10, because a plain literal would
  // be cut at "nul". The last case sits exactly on the depth limit.
  const std::vector<EncodableValue> cases = {
      EncodableValue(),
      true,
      false,
      std::int32_t{0},
      std::int32_t{-1},
      std::numeric_limits<std::int32_t>::min(),
      std::numeric_limits<std::int32_t>::max(),
      std::int64_t{1},
      std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::int64_t>::max(),
      1.0,
      -0.0,
      3.141592653589793,
      std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::quiet_NaN(),
      "",
      "ascii",
      "枭舟 — Привет 👋",
      std::string("nul\0inside", 10),
      EncodableBytes{},
      EncodableBytes{0x00, 0xff, 0x7f, 0x80},
      EncodableList{},
      EncodableMap{},
      EncodableList{std::int32_t{1}, std::int64_t{1}, 1.0, "1", EncodableValue()},
      EncodableMap{{"config", "{\"a\":1}"},
                   {std::int32_t{7}, EncodableList{EncodableMap{{"deep", EncodableBytes{1}}}}},
                   {std::int64_t{7}, false},
                   {EncodableList{"list", "as", "key"}, EncodableMap{}}},
      nested(StandardCodec::kMaxDepth),
  };
  for (const auto& value : cases) {
    SCOPED_TRACE(value.debugString());
    // The encoded bytes are a temporary gone after this statement, so the decoded value must not
    // point into them.
    auto decoded = StandardCodec::decode(StandardCodec::encode(value));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->kind(), value.kind());
    // One case is a NaN, so this needs an EncodableValue equality that counts a NaN equal to
    // itself, unlike plain double comparison.
    EXPECT_EQ(*decoded, value);
  }
}

TEST(StandardCodec, NumberKindsStayDistinct) {
  // The same number as three kinds: three different values and map keys.
  EncodableMap keys{{std::int32_t{5}, "i32"}, {std::int64_t{5}, "i64"}, {5.0, "f64"}};
  ASSERT_EQ(keys.size(), 3u);
  auto decoded = StandardCodec::decode(StandardCodec::encode(keys));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->find(EncodableValue(std::int32_t{5}))->asString(), "i32");
  EXPECT_EQ(decoded->find(EncodableValue(std::int64_t{5}))->asString(), "i64");
  EXPECT_EQ(decoded->find(EncodableValue(5.0))->asString(), "f64");
  // Asks for the stored alternative itself: a codec that narrowed 5 to int32 because it fits would
  // fail here.
  EXPECT_TRUE(std::holds_alternative<std::int64_t>(
      *StandardCodec::decode(StandardCodec::encode(std::int64_t{5}))));
}

TEST(StandardCodec, EncodingIsCompactLittleEndian) {
  EXPECT_EQ(StandardCodec::encode(std::int32_t{0x01020304}), (Bytes{0x03, 0x04, 0x03, 0x02, 0x01}));
  // The length counts bytes, not characters: é takes two in UTF-8, so two characters give 3.
  EXPECT_EQ(StandardCodec::encode("hé"), (Bytes{0x06, 0x03, 0, 0, 0, 'h', 0xc3, 0xa9}));
  EXPECT_EQ(StandardCodec::encode(EncodableMap{{"a", EncodableValue()}}),
            (Bytes{0x09, 0x01, 0, 0, 0, 0x06, 0x01, 0, 0, 0, 'a', 0x00}));
}

TEST(StandardCodec, MalformedInputIsAnErrorNotACrash) {
  // Encoding must accept these 65 nested lists, since the depth limit applies to decoding.
  const Bytes deep = StandardCodec::encode(nested(StandardCodec::kMaxDepth + 1));
  Bytes hugeList = {0x08, 0xff, 0xff, 0xff, 0xff};
  Bytes trailing = StandardCodec::encode("x");
  trailing.push_back(0x00);
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // Some cases are wrong in a single detail. "map count beyond input" declares 2 entries, which
  // need at least 4 bytes, and has 3; "repeated map key" has its full 4 bytes and fails because
  // null is the key twice.
  const std::vector<Case> cases = {
      {"empty", {}},
      {"unknown tag", {0x0a}},
      {"truncated int32", {0x03, 0x01, 0x02}},
      {"truncated int64", {0x04, 1, 2, 3, 4, 5, 6, 7}},
      {"truncated double", {0x05, 0}},
      {"truncated length", {0x06, 0x01, 0x00}},
      {"string longer than input", {0x06, 0x05, 0, 0, 0, 'a', 'b'}},
      {"bytes length near 4 GiB", {0x07, 0xff, 0xff, 0xff, 0xff, 0x00}},
      {"list count near 4 GiB", hugeList},
      {"map count beyond input", {0x09, 0x02, 0, 0, 0, 0x00, 0x00, 0x00}},
      {"list item missing", {0x08, 0x02, 0, 0, 0, 0x00}},
      {"map value missing", {0x09, 0x01, 0, 0, 0, 0x00}},
      {"repeated map key", {0x09, 0x02, 0, 0, 0, 0x00, 0x01, 0x00, 0x02}},
      {"trailing bytes", trailing},
      {"too deep", deep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = StandardCodec::decode(c.bytes);
    EXPECT_FALSE(decoded);
    EXPECT_FALSE(decoded.error().empty());
  }
  // Every strict prefix of a valid encoding is refused too.
  const Bytes valid = StandardCodec::encode(
      EncodableMap{{"k", EncodableList{std::int64_t{9}, 2.5, EncodableBytes{1, 2}, "txt"}}});
  // The encoding is 49 bytes long, so this tries lengths 0 to 48; the full length is left out
  // because it decodes.
  for (std::size_t n = 0; n < valid.size(); ++n) {
    EXPECT_FALSE(StandardCodec::decode(std::span(valid.data(), n))) << "prefix of " << n;
  }
  // Any single corrupted byte decodes to something or to an error; it never
  // reads out of bounds or runs away (run under a sanitizer to see it).
  for (std::size_t i = 0; i < valid.size(); ++i) {
    // These bytes include the null, false, list and map tags and three unknown tags, and 0xff in
    // the top byte of a length or count makes it huge. Where b equals the byte already there, the
    // input stays valid, so success has to be allowed.
    for (std::uint8_t b : {0x00, 0x01, 0x08, 0x09, 0x7f, 0x80, 0xff}) {
      Bytes corrupt = valid;
      corrupt[i] = b;
      auto decoded = StandardCodec::decode(corrupt);
      EXPECT_TRUE(decoded || !decoded.error().empty());
    }
  }
}

TEST(StandardCodec, MethodCallRoundTripAndErrors) {
  MethodCall call("fastModeEnable", EncodableMap{{"config", "{}"}});
  auto decoded = StandardCodec::decodeMethodCall(StandardCodec::encodeMethodCall(call));
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, call);
  EXPECT_EQ(decoded->argument("config")->asString(), "{}");
  EXPECT_EQ(decoded->argument("missing"), nullptr);

  auto noArgs = StandardCodec::decodeMethodCall(StandardCodec::encodeMethodCall({"status"}));
  ASSERT_TRUE(noArgs);
  EXPECT_TRUE(noArgs->arguments.isNull());

  // The method name must be a string, and the arguments must follow it.
  EXPECT_FALSE(StandardCodec::decodeMethodCall(StandardCodec::encode(std::int32_t{1})));
  // A name with nothing after it is refused, so a call without arguments has to carry an explicit
  // null, as the "status" call above does.
  EXPECT_FALSE(StandardCodec::decodeMethodCall(StandardCodec::encode("status")));
}

TEST(StandardCodec, EnvelopesRoundTrip) {
  // The empty error case also requires MethodReply::error("") to default to an empty message and
  // null details.
  const std::vector<std::pair<Bytes, MethodReply>> cases = {
      {StandardCodec::encodeSuccessEnvelope(EncodableValue()), MethodReply::success()},
      {StandardCodec::encodeSuccessEnvelope(EncodableMap{{"name", "1.0.4"}, {"code", 6}}),
       MethodReply::success(EncodableMap{{"name", "1.0.4"}, {"code", 6}})},
      {StandardCodec::encodeErrorEnvelope("bad_request", "配置是空的", EncodableList{1, "x"}),
       MethodReply::error("bad_request", "配置是空的", EncodableList{1, "x"})},
      {StandardCodec::encodeErrorEnvelope("", "", EncodableValue()), MethodReply::error("")},
      {StandardCodec::encodeNotImplementedEnvelope(), MethodReply::notImplemented()},
  };
  for (const auto& [bytes, expected] : cases) {
    auto decoded = StandardCodec::decodeEnvelope(bytes);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, expected);
  }
  const std::vector<Bytes> bad = {
      {},
      {0x03},
      {0x02, 0x00},                          // not implemented carries nothing
      {0x01, 0x06, 0x00, 0x00, 0x00, 0x00},  // error without message and details
      {0x01, 0x00, 0x06, 0, 0, 0, 0, 0x00},  // error code that is not a string
      {0x00},                                // success without a value
  };
  for (const auto& bytes : bad) EXPECT_FALSE(StandardCodec::decodeEnvelope(bytes));
}

}  // namespace
}  // namespace tarnwick::bridge
