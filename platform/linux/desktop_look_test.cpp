#include "platform/desktop_look.h"

#include <gtest/gtest.h>

#include "platform/linux/desktop_look_parse.h"

namespace tarnwick::platform {
namespace {

TEST(DesktopLookParse, ColorSchemeAndThemeNames) {
  struct Case {
    const char* text;
    std::optional<bool> scheme;
    std::optional<bool> theme;
  };
  const Case cases[] = {
      {"'prefer-dark'\n", true, true},
      {"'prefer-light'\n", false, std::nullopt},
      {"'default'\n", false, std::nullopt},
      {"'Adwaita-dark'\n", std::nullopt, true},
      {"'Yaru-DARK'", std::nullopt, true},
      {"'Adwaita'\n", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"No such key “color-scheme”\n", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseColorScheme(c.text), c.scheme) << c.text;
    EXPECT_EQ(ParseGtkThemeDark(c.text), c.theme) << c.text;
  }
}

TEST(DesktopLookParse, Booleans) {
  EXPECT_EQ(ParseGVariantBool("true\n"), true);
  EXPECT_EQ(ParseGVariantBool(" false "), false);
  EXPECT_EQ(ParseGVariantBool("'true'"), std::nullopt);
  EXPECT_EQ(ParseGVariantBool(""), std::nullopt);
}

// Tests run with GSettings' in-memory backend, which holds the schema
// defaults: a light scheme with animations on, when the schema is installed.
TEST(DesktopLook, ReadsTheDesktopDefaultsWithoutFailing) {
  const DesktopLook look = ReadDesktopLook();
  EXPECT_NE(look.dark, std::optional<bool>(true));
  EXPECT_NE(look.animationsOff, std::optional<bool>(true));
}

}  // namespace
}  // namespace tarnwick::platform
