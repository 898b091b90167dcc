/*
 * Checks the label file format, the choice of a built-in row from a locale, and loading and saving
 * at start-up. The format and language tests work on strings, with the environment passed in as a
 * lambda over a map. The cache tests use files in the product's local folder and the process-wide
 * current set, which outlives a single test, so their fixture restores the zh row around each one.
 * The origin of a text shows in its value: "v0" comes from the file, the zh row from before the
 * load, the en row from LANG.
 */
#include "runner/tray/tray_labels.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/folders.h"
#include "platform/text_util.h"
#include "testing/temp_home.h"

namespace tarnwick::runner {
namespace {


// Binary mode keeps the bytes as they are on disk, so the result can be compared with the
// serialized text exactly.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  // The stream does not create folders, so the folder must exist first. The temporary stream
  // closes at the end of its statement, so the bytes are in the file before a test loads it.
  platform::EnsureDir(platform::ProductLocalDir());
  std::ofstream(path, std::ios::binary) << bytes;
}

// `count` valid lines, in key order, each value "v<i>".
std::string KeyLines(std::size_t count) {
  // A count of 10 gives "showWindow=v0" to "moreNodes=v9", without a header line. The count
  // indexes kTrayLabelKeys, so it must not exceed 18.
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += std::string(kTrayLabelKeys[i]) + "=v" + std::to_string(i) + "\n";
  }
  return text;
}

TEST(TrayLabelsFile, EscapedTextsReadBackAsWritten) {
  TrayLabels labels = DefaultTrayLabelsFor("en");
  // Holds the three characters that are escaped, and also '=' and '#', which must come through
  // unescaped inside a value.
  labels[TrayLabel::kShowWindow] = u"a\\b\nc\rd=e #f";
  labels[TrayLabel::kConnect] = u"";
  labels[TrayLabel::kQuit] = u"\U0001F680 go";
  const std::string text = SerializeTrayLabels(labels);

  // The header is 16 characters with its line feed at index 16, so a search from 17 finds the end
  // of the first label line.
  EXPECT_EQ(text.substr(0, text.find('\n', 17) + 1),
            "# tray labels v1\nshowWindow=a\\\\b\\nc\\rd=e #f\n");
  EXPECT_NE(text.find("\nconnect=\n"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');

  TrayLabels parsed;
  EXPECT_EQ(ParseTrayLabels(text, &parsed), 17);  // the empty value is not counted
  labels[TrayLabel::kConnect].clear();
  EXPECT_EQ(parsed, labels);

  // CR LF line ends read the same.
  std::string crlf;
  // Line feeds inside values are already written as escapes, so this touches line ends only.
  for (const char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  TrayLabels fromCrlf;
  EXPECT_EQ(ParseTrayLabels(crlf, &fromCrlf), 17);
  EXPECT_EQ(fromCrlf, parsed);
}

TEST(TrayLabelsFile, BadLinesAreSkippedOneByOne) {
  // The three UTF-8 cases are an overlong form of U+0000, an encoding of the surrogate U+D800, and
  // a three-byte sequence without its last byte.
  const std::map<std::string, std::string> bad = {
      {"no equals sign", "showWindow"},
      {"empty key", "=text"},
      {"blank before the equals sign", "showWindow =text"},
      {"unknown key", "ShowWindow=text"},
      {"empty value", "showWindow="},
      {"unknown escape", "showWindow=a\\tb"},
      {"backslash at the end", "showWindow=ab\\"},
      {"overlong UTF-8", "showWindow=\xC0\x80"},
      {"UTF-8 surrogate", "showWindow=\xED\xA0\x80"},
      {"cut UTF-8", "showWindow=\xE4\xBD"},
      {"comment", "#showWindow=text"},
  };
  for (const auto& [why, line] : bad) {
    TrayLabels parsed;
    // The good second line shows that parsing goes on after the bad one; the count of 1 shows that
    // the bad one added nothing.
    EXPECT_EQ(ParseTrayLabels(line + "\nconnect=ok\n", &parsed), 1) << why;
    EXPECT_EQ(parsed[TrayLabel::kShowWindow], u"") << why;
    EXPECT_EQ(parsed[TrayLabel::kConnect], u"ok") << why;
  }
}

TEST(TrayLabelsFile, RepeatsOverwriteWithoutCountingAndLongValuesAreCut) {
  TrayLabels parsed;
  const std::string longValue(500, 'x');
  // 399 units, then a pair that the 400-unit cut would split.
  const std::string pairAtCut = std::string(399, 'y') + "\xF0\x9F\x9A\x80";
  // Four lines give three keys because "quit" repeats. The last line has no line feed and must
  // still be read.
  EXPECT_EQ(ParseTrayLabels("quit=a\nquit=b=c\nwayMenu=" + longValue + "\nwayFast=" + pairAtCut,
                            &parsed),
            3);
  EXPECT_EQ(parsed[TrayLabel::kQuit], u"b=c");
  EXPECT_EQ(parsed[TrayLabel::kWayMenu], std::u16string(400, u'x'));
  EXPECT_EQ(parsed[TrayLabel::kWayFast], std::u16string(399, u'y'));
}

TEST(TrayLabelsLanguage, LocaleNamesMapToTheBuiltInRows) {
  const std::map<std::string, std::string> cases = {
      {"zh-CN", "zh"},      {"zh-TW", "zh_Hant"}, {"zh-Hant-CN", "zh_Hant"}, {"zh-Hans-HK", "zh"},
      {"zh-SG", "zh"},      {"zh_MO", "zh_Hant"}, {"yue-HK", "zh_Hant"},     {"yue-Hans", "zh"},
      {"en-GB", "en"},      {"EN_us", "en"},      {"ja_JP", "ja"},           {"ko", "ko"},
      {"ru_RU", "ru"},      {"es-419", "es"},     {"de_AT", "de"},           {"pt-BR", "zh"},
      {"", "zh"},
  };
  for (const auto& [locale, code] : cases) {
    EXPECT_EQ(NormalizeTrayLanguage(locale), code) << locale;
  }
}

TEST(TrayLabelsLanguage, TheDisplayLocaleComesFromTheFirstSetVariable) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string locale;
  };
  const Case cases[] = {
      {{{"LANG", "zh_TW.UTF-8"}}, "zh_TW"},
      {{{"LANG", "sr_RS.UTF-8@latin"}}, "sr_RS"},
      {{{"LANG", "de_DE@euro"}}, "de_DE"},
      {{{"LANGUAGE", "ja_JP:en"}, {"LANG", "de_DE.UTF-8"}}, "ja_JP"},
      {{{"LANGUAGE", ""}, {"LC_ALL", "ko_KR.UTF-8"}, {"LANG", "de_DE"}}, "ko_KR"},
      {{{"LC_MESSAGES", "ru_RU.UTF-8"}, {"LANG", "de_DE"}}, "ru_RU"},
      {{{"LANG", "C.UTF-8"}}, ""},
      {{{"LC_ALL", "POSIX"}, {"LANG", "en_US"}}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    // Returns null for a variable missing from the map but an empty string for one set to nothing,
    // so both ways of being skipped are covered. The pointers stay valid because the cases outlive
    // the call.
    const std::string locale = DisplayLocaleFrom([&](const char* name) -> const char* {
      const auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(locale, c.locale) << (c.env.empty() ? "" : c.env.begin()->second);
  }
  EXPECT_EQ(NormalizeTrayLanguage(cases[0].locale), "zh_Hant");
}

class TrayLabelsCacheTest : public tarnwick::testing::TempHomeTest {
 protected:
  TrayLabelsCacheTest() {
    // These three outrank LANG, so a value from the machine running the tests would decide the
    // fallback language. With them cleared, en_GB leads to the en row, which differs from the zh
    // row set below.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) tempHome_.setEnv(name, {});
    tempHome_.setEnv("LANG", "en_GB.UTF-8");
    MergeTrayLabels(DefaultTrayLabelsFor("zh"));
  }
  ~TrayLabelsCacheTest() override { MergeTrayLabels(DefaultTrayLabelsFor("zh")); }
};

TEST_F(TrayLabelsCacheTest, NineKeysGiveWayToTheDisplayLanguageTenKeysWin) {
  WriteFile(TrayLabelsPath(), std::string(kTrayLabelsHeader) + "\n" + KeyLines(9));
  LoadTrayLabels();
  EXPECT_EQ(CurrentTrayLabels(), DefaultTrayLabelsFor("en"));

  // Without this reset the en row from the first load would stay under the ten keys, and the
  // labels missing from the file would be compared with the wrong row.
  MergeTrayLabels(DefaultTrayLabelsFor("zh"));
  WriteFile(TrayLabelsPath(), KeyLines(10));
  LoadTrayLabels();
  const TrayLabels zh = DefaultTrayLabelsFor("zh");
  EXPECT_EQ(TrayLabelText(TrayLabel::kShowWindow), u"v0");
  EXPECT_EQ(TrayLabelText(TrayLabel::kMoreNodes), u"v9");
  EXPECT_EQ(TrayLabelText(TrayLabel::kStRunning), zh[TrayLabel::kStRunning]);
  EXPECT_EQ(TrayLabelText(TrayLabel::kCloseHintBody), zh[TrayLabel::kCloseHintBody]);
}

TEST_F(TrayLabelsCacheTest, OnlyTheFirstBlocksOfALargeFileAreRead) {
  // 10 keys, then comment lines to well past 64 KiB, then one more key.
  std::string text = KeyLines(10);
  while (text.size() < 70000) text += "# padding padding padding padding padding\n";
  // This line starts beyond 70000 bytes, while reading stops at 65536. The cut falls among the
  // comment lines, so no key line is read in part.
  text += "stUnknown=late\n";
  WriteFile(TrayLabelsPath(), text);
  LoadTrayLabels();
  EXPECT_EQ(TrayLabelText(TrayLabel::kShowWindow), u"v0");
  EXPECT_EQ(TrayLabelText(TrayLabel::kStUnknown), DefaultTrayLabelsFor("zh")[TrayLabel::kStUnknown]);
}

TEST_F(TrayLabelsCacheTest, SaveWritesTheWholeCurrentSetAndLoadsBack) {
  TrayLabels pushed;
  // The other seventeen texts stay empty, so the merge changes this label alone and the saved file
  // holds the zh row for the rest.
  pushed[TrayLabel::kQuit] = u"Beenden\n(sofort)";
  MergeTrayLabels(pushed);
  SaveTrayLabels();
  const std::string path = TrayLabelsPath();
  EXPECT_EQ(path, platform::JoinPath(platform::ProductLocalDir(), "tray-labels.txt"));
  EXPECT_EQ(ReadFile(path), SerializeTrayLabels(CurrentTrayLabels()));
  EXPECT_NE(ReadFile(path).find("quit=Beenden\\n(sofort)\n"), std::string::npos);

  // Puts different texts in place first, so the checks below can pass only if the load brings back
  // the saved ones.
  MergeTrayLabels(DefaultTrayLabelsFor("ja"));
  LoadTrayLabels();
  EXPECT_EQ(TrayLabelText(TrayLabel::kQuit), u"Beenden\n(sofort)");
  EXPECT_EQ(TrayLabelText(TrayLabel::kConnect), DefaultTrayLabelsFor("zh")[TrayLabel::kConnect]);
}

TEST_F(TrayLabelsCacheTest, WithoutADataFolderNothingIsReadOrWritten) {
  // With both variables cleared there is no folder to build a path from. Saving then returns
  // early, and loading goes straight to the row for LANG.
  tempHome_.setEnv("XDG_DATA_HOME", {});
  tempHome_.setEnv("HOME", {});
  EXPECT_EQ(TrayLabelsPath(), "");
  SaveTrayLabels();
  LoadTrayLabels();
  EXPECT_EQ(CurrentTrayLabels(), DefaultTrayLabelsFor("en"));
}

}  // namespace
}  // namespace tarnwick::runner
