/*
 * Pins down the value's contract in three parts: the kind each constructor picks, what the readers
 * and find() give when kind or key does not match, and the exact debug text.
 */
#include "bridge/encodable_value.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace tarnwick::bridge {
namespace {

TEST(EncodableValue, ConstructorsPickTheIntendedKind) {
  EXPECT_TRUE(EncodableValue("text").isString());  // not the bool a pointer converts to
  EXPECT_TRUE(EncodableValue(std::string_view("text")).isString());
  EXPECT_TRUE(EncodableValue(7).isInt32());
  EXPECT_TRUE(EncodableValue(std::int64_t{7}).isInt64());
  // Where int64_t is long, 7LL has a different type of the same width; int64 is still the only
  // alternative that takes it without narrowing.
  EXPECT_TRUE(EncodableValue(7LL).isInt64());
  EXPECT_TRUE(EncodableValue(7.0).isDouble());
  EXPECT_TRUE(EncodableValue(true).isBool());
  EXPECT_TRUE(EncodableValue().isNull());
  EXPECT_NE(EncodableValue(7), EncodableValue(std::int64_t{7}));
  EXPECT_NE(EncodableValue(0.0), EncodableValue(-0.0));
  // With the built-in == a NaN differs from itself; this equality holds because compare() uses the
  // total order.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(EncodableValue(nan), EncodableValue(nan));
}

TEST(EncodableValue, LenientReadersNeverThrow) {
  const EncodableValue args =
      EncodableMap{{"config", "{}"}, {"on", true}, {"port", 36800}, {"big", std::int64_t{1} << 40}};
  EXPECT_EQ(args.find("config")->asString(), "{}");
  EXPECT_EQ(args.find("port")->asInt64(), 36800);  // int32 widens
  EXPECT_EQ(args.find("big")->asInt32(), 0);       // int64 does not narrow
  EXPECT_EQ(args.find("big")->asInt64(), std::int64_t{1} << 40);
  EXPECT_EQ(args.find("missing"), nullptr);
  EXPECT_EQ(args.find(EncodableValue(36800)), nullptr);  // keys match by kind too

  // Its text equals the key searched for, which shows that find() goes by kind and does not look
  // at the content of a non-map.
  const EncodableValue notMap = "config";
  EXPECT_EQ(notMap.find("config"), nullptr);
  EXPECT_EQ(args.find("on")->asString(), "");
  EXPECT_FALSE(args.find("config")->asBool());
  EXPECT_TRUE(notMap.asList().empty());
  EXPECT_TRUE(notMap.asMap().empty());
  EXPECT_TRUE(notMap.asBytes().empty());
  EXPECT_EQ(notMap.asDouble(), 0.0);
}

TEST(EncodableValue, DebugStringShowsKinds) {
  const EncodableValue v = EncodableMap{
      {"a", EncodableList{1, std::int64_t{2}, 3.0, EncodableValue(), EncodableBytes{0x0a, 0xff}}},
      {"q", "say \"hi\"\n"}};
  // 3.0 formats as a bare "3" and gains its ".0" afterwards; the newline appears as a backslash
  // and an n, which keeps the output on one line.
  EXPECT_EQ(v.debugString(), R"({"a": [1, 2L, 3.0, null, <0a ff>], "q": "say \"hi\"\n"})");
}

}  // namespace
}  // namespace tarnwick::bridge
