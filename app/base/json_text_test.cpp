/*
 * Checks how UTF-8 bytes become text: a leading U+FEFF survives and a malformed byte turns into
 * U+FFFD. The first test feeds qstr a table of byte strings; the second sends one marked text
 * through the JSON and text-value round trips.
 */
#include "app/base/json_text.h"

#include <gtest/gtest.h>

#include "app/base/channel_call.h"

namespace tarnwick::app {
namespace {

const QString kBom = QString(QChar(0xFEFF));

TEST(JsonTextTest, TextKeepsEveryCharacterOfItsBytes) {
  struct Case {
    const char* what;
    std::string bytes;
    QString text;
  };
  const Case cases[] = {
      {"a leading U+FEFF is a character of the text", "\xEF\xBB\xBFname", kBom + "name"},
      {"two of them", "\xEF\xBB\xBF\xEF\xBB\xBF", kBom + kBom},
      {"one inside", "a\xEF\xBB\xBF" "b", "a" + kBom + "b"},
      {"malformed bytes", "a\xFF" "b", QStringLiteral("a\uFFFDb")},
      {"empty", "", QString()},
  };
  for (const Case& c : cases) {
    // The view is built from a std::string here and from a QByteArray below, and both must decode
    // alike.
    EXPECT_EQ(json_text::qstr(c.bytes), c.text) << c.what;
    EXPECT_EQ(json_text::qstr(QByteArray::fromStdString(c.bytes)), c.text) << c.what;
  }
}

TEST(JsonTextTest, StoredAndReceivedTextBeginningWithAByteOrderMarkRoundTrips) {
  const QString text = kBom + QStringLiteral("香港 01");
  EXPECT_EQ(json_text::stringOf(nlohmann::ordered_json::parse(
                nlohmann::ordered_json(json_text::utf8(text)).dump())),
            text);
  EXPECT_EQ(fromTextValue(textValue(text)), text);
  // The mark sits inside a quoted value, so decoding the whole document proves little; stringOf
  // must keep it too.
  const auto parsed = json_text::parse(json_text::compact(nlohmann::ordered_json{{"k", json_text::utf8(text)}}));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(json_text::stringOf((*parsed)["k"]), text);
}

}  // namespace
}  // namespace tarnwick::app
