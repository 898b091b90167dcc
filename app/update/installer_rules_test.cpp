/*
 * Pins the installer rules with tables of accepted and refused inputs, one test for each group of
 * related functions. The functions are pure, so the tests need no fixture, files or registry and
 * can run in any order. Most refused inputs break a single rule, so a failure points at the check
 * that changed. The loops use EXPECT macros, which let the remaining cases run after a failure,
 * and most stream the input or a label to identify the case.
 */
#include "app/update/installer_rules.h"

#include <gtest/gtest.h>

namespace tarnwick::app {
namespace {

TEST(InstallerRules, Versions) {
  // These cover one to four groups and both ends of a group's range, 0 and 65535.
  for (const char* good : {"1", "1.5", "1.5.0", "1.5.0.7", "0.0.0.0", "65535.1"})
    EXPECT_TRUE(validVersion(QString::fromLatin1(good))) << good;
  // "70000" and "1.65536" have groups of five digits, so they pass the length check and fail only
  // on the value. "1.2.3.4.5" has a group too many, and "1..2", ".1" and "1." hold an empty one.
  // The last string is UTF-8, hence fromUtf8 below; its first character is a digit in Unicode but
  // not in ASCII.
  for (const char* bad :
       {"", "70000", "1.65536", "1.2.3.4.5", "1..2", ".1", "1.", "v1.5", "1.5 ", "1,5", "-1",
        "\xd9\xa1.5" /* Arabic-Indic digit one */})
    EXPECT_FALSE(validVersion(QString::fromUtf8(bad))) << bad;
}

TEST(InstallerRules, ProductWords) {
  EXPECT_TRUE(validProductWord(QStringLiteral("Tarnwick")));
  EXPECT_TRUE(validProductWord(QStringLiteral("a.b_c-9")));
  // The longest word allowed; the 65 characters in the list below are the first length refused.
  EXPECT_TRUE(validProductWord(QString(64, u'x')));
  for (const QString& bad : {QString(), QString(65, u'x'), QStringLiteral(".Tarnwick"),
                             QStringLiteral("Tarnwick."), QStringLiteral("Tarn wick"),
                             QStringLiteral("Tarn/wick"), QStringLiteral("Tärnwick")})
    EXPECT_FALSE(validProductWord(bad)) << bad.toStdString();
}

TEST(InstallerRules, InstallerNames) {
  struct Case {
    const char* name;
    const char* version;
    bool valid;
  };
  // The accepted names show that case is ignored in the head and the tail, that one character is
  // enough for a tag, and that a tag may hold dots and hyphens of its own. The names with "/" or
  // "\" matter because an accepted name must never lead into another folder.
  const Case cases[] = {
      {"Tarnwick-Setup-1.5.0-x64.exe", "1.5.0", true},
      {"tarnwick-setup-1.5.0-X64.EXE", "1.5.0", true},
      {"Tarnwick-Setup-1.5.0-0.exe", "1.5.0", true},
      {"Tarnwick-Setup-1.5.0-x64_v2.b-c.exe", "1.5.0", true},
      {"Tarnwick-Setup-1.5.0-x64.exe", "1.5.1", false},  // version of another package
      {"Tarnwick-Setup-1.5.0-.exe", "1.5.0", false},     // no tag
      {"Tarnwick-Setup-1.5.0-_x.exe", "1.5.0", false},   // tag starts with "_"
      {"Tarnwick-Setup-1.5.0-x64.exe.zip", "1.5.0", false},
      {"dir/Tarnwick-Setup-1.5.0-x64.exe", "1.5.0", false},
      {"Tarnwick-Setup-1.5.0-x/64.exe", "1.5.0", false},
      {"Tarnwick-Setup-1.5.0-x\\64.exe", "1.5.0", false},
      {"Other-Setup-1.5.0-x64.exe", "1.5.0", false},
      // The version is literal text: its dots match nothing but dots.
      {"Tarnwick-Setup-1x5x0-x64.exe", "1.5.0", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validInstallerName(QString::fromLatin1(c.name), QStringLiteral("Tarnwick"),
                                 QString::fromLatin1(c.version)),
              c.valid)
        << c.name << " for " << c.version;
  }
  // The product word is literal text too.
  EXPECT_FALSE(validInstallerName(QStringLiteral("TarnXwick-Setup-1-a.exe"),
                                  QStringLiteral("Tarn.wick"), QStringLiteral("1")));
}

TEST(InstallerRules, FileVersions) {
  using nlohmann::json;
  struct Case {
    json value;
    const char* version;
    bool matches;
  };
  // The first case passes because "1.5" has two groups, so the 7 in third place is not compared;
  // against "1.5.1" a third element of 0 does fail. Elements that are not compared must still be
  // in range, which is why 70000 and -1 are refused for "1.5". The last case fails on the version
  // itself, before the list is looked at.
  const Case cases[] = {
      {json{1, 5, 7, 0}, "1.5", true},
      {json{1, 5, 0, 0}, "1.5.0", true},
      {json{1, 5, 0, 0}, "1.5.1", false},
      {json{1, 5, 1, 9}, "1.5.1.9", true},
      {json{1, 5, 1}, "1.5.1", false},
      {json{1, 5, 1, 0, 0}, "1.5.1", false},
      {json{1, 5, 70000, 0}, "1.5", false},
      {json{1, 5, -1, 0}, "1.5", false},
      {json{1, 5.5, 0, 0}, "1.5", false},
      {json{"1", "5", "0", "0"}, "1.5", false},
      {json("1.5.0.0"), "1.5", false},
      {json{1, 5, 0, 0}, "70000", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(matchesFileVersion(c.value, QString::fromLatin1(c.version)), c.matches)
        << c.value.dump() << " for " << c.version;
}

TEST(InstallerRules, SetupLanguages) {
  // An absent tag, an empty one and an unlisted language such as "pt" all end at simplified
  // Chinese. "zh_HK" and "JA" show that underscores and upper case are evened out first, and
  // "es-419" that a region is ignored outside Chinese.
  const std::pair<std::optional<QString>, const char*> cases[] = {
      {std::nullopt, "chinesesimplified"},
      {QStringLiteral("zh"), "chinesesimplified"},
      {QStringLiteral("zh-Hant"), "chinesetraditional"},
      {QStringLiteral("zh-TW"), "chinesetraditional"},
      {QStringLiteral("zh_HK"), "chinesetraditional"},
      {QStringLiteral("zh-MO"), "chinesetraditional"},
      {QStringLiteral("zh-Hans-HK"), "chinesesimplified"},
      {QStringLiteral("en"), "english"},
      {QStringLiteral("en-GB"), "english"},
      {QStringLiteral("JA"), "japanese"},
      {QStringLiteral("ko"), "korean"},
      {QStringLiteral("ru"), "russian"},
      {QStringLiteral("es-419"), "spanish"},
      {QStringLiteral("de"), "german"},
      {QStringLiteral("pt"), "chinesesimplified"},
      {QString(), "chinesesimplified"},
  };
  for (const auto& [tag, name] : cases)
    EXPECT_EQ(setupLanguageName(tag), QString::fromLatin1(name)) << tag.value_or("<absent>").toStdString();
  // The whole list is compared, so a change in the order of the switches fails here as well.
  EXPECT_EQ(installerArgumentsFor(QStringLiteral("de")),
            (QStringList{"/SILENT", "/NORESTART", "/NOCANCEL", "/INAPPUPDATE", "/LANG=german"}));
}

TEST(InstallerRules, Paths) {
  EXPECT_TRUE(isAbsolutePath(QStringLiteral("/opt/x")));
  EXPECT_FALSE(isAbsolutePath(QStringLiteral("opt/x")));
  EXPECT_FALSE(isAbsolutePath(QStringLiteral("C:\\x")));
  // The NUL is appended as a QChar, since inside a narrow literal it could end the string early.
  EXPECT_FALSE(isAbsolutePath(QStringLiteral("/opt/x") + QChar(u'\0') + QStringLiteral("y")));
  EXPECT_EQ(parentFolder(QStringLiteral("/opt/tarnwick/tarnwick")), QStringLiteral("/opt/tarnwick"));
  EXPECT_EQ(parentFolder(QStringLiteral("/tarnwick")), QStringLiteral("/"));
  EXPECT_EQ(parentFolder(QStringLiteral("tarnwick")), QString());
}

// Lower-case hex in groups of 8-4-4-4-12; the upper-case variant below also turns the suffix into
// "_IS1".
const QString kKey = QStringLiteral("{0123abcd-0000-1111-2222-0123456789ab}_is1");

TEST(InstallerRules, UninstallEntries) {
  const QString app = QStringLiteral("/opt/Tarnwick");
  struct Case {
    const char* what;
    UninstallEntry entry;
    bool found;
  };
  // Apart from the accepted variants, each entry spoils one thing: the name, the folder or the
  // key. "/opt/Tarnwick2" guards against matching by prefix, and the two empty locations against
  // taking a missing value for a folder.
  const Case cases[] = {
      {"install location", {kKey, "Tarnwick", "/opt/Tarnwick", ""}, true},
      {"app path", {kKey, "Tarnwick", "", "/opt/Tarnwick"}, true},
      {"trailing separators and lower case", {kKey, "Tarnwick", "/opt/tarnwick/\\/", ""}, true},
      {"upper-case key", {kKey.toUpper(), "Tarnwick", "/opt/Tarnwick", ""}, true},
      {"display name differing in case", {kKey, "tarnwick", "/opt/Tarnwick", ""}, false},
      {"display name with a space", {kKey, "Tarnwick ", "/opt/Tarnwick", ""}, false},
      {"another folder", {kKey, "Tarnwick", "/opt/Tarnwick2", ""}, false},
      {"key not written by a setup program", {"Tarnwick", "Tarnwick", "/opt/Tarnwick", ""}, false},
      {"key without _is1", {"{0123abcd-0000-1111-2222-0123456789ab}", "Tarnwick", "/opt/Tarnwick", ""},
       false},
      {"empty locations", {kKey, "Tarnwick", "", ""}, false},
  };
  // Each entry is passed as a list of its own, so no other entry can supply the match.
  for (const Case& c : cases)
    EXPECT_EQ(uninstallEntryMatches({c.entry}, QStringLiteral("Tarnwick"), app), c.found) << c.what;
}

}  // namespace
}  // namespace tarnwick::app
