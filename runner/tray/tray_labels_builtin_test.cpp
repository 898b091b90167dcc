#include "runner/tray/tray_labels_builtin.h"

#include <gtest/gtest.h>

#include <QString>
#include <string>

#include "app/l10n/app_loc.h"

namespace tarnwick::runner {
namespace {

TEST(TrayLabelsBuiltin, UnknownCodesGetTheSimplifiedChineseRow) {
  const TrayLabelTexts& zh = BuiltinTrayLabelsFor("zh");
  for (const char* code : {"", "pt", "ZH", "zh-Hant", "zh_hant", "en_US", "yue"}) {
    EXPECT_EQ(&BuiltinTrayLabelsFor(code), &zh) << "'" << code << "'";
  }
  EXPECT_EQ(BuiltinTrayLabelsFor("zh_Hant")[0], "顯示主介面");
  EXPECT_EQ(BuiltinTrayLabelsFor("en")[9], "{n} more — pick in the main window");
}

// Loading falls back to a whole built-in row, so no built-in text may be empty,
// and the server count needs its one "{n}" in every language.
TEST(TrayLabelsBuiltin, EveryRowIsCompleteAndCarriesTheServerCountSlot) {
  for (std::string_view code : kTrayLabelLanguages) {
    const TrayLabelTexts& row = BuiltinTrayLabelsFor(code);
    for (size_t i = 0; i < kTrayLabelCount; ++i) {
      EXPECT_FALSE(row[i].empty()) << code << " " << kTrayLabelKeys[i];
    }
    const std::string_view more = row[9];
    const size_t slot = more.find("{n}");
    ASSERT_NE(slot, std::string_view::npos) << code;
    EXPECT_EQ(more.find("{n}", slot + 1), std::string_view::npos) << code;
  }
}

// What the application pushes for each key, in key order: its catalogue texts,
// with the server-count template made from the message with 0 whose first "0"
// becomes "{n}".
std::array<QString, kTrayLabelCount> pushedLabels(const app::AppLoc& l) {
  QString more = l.trayMoreNodes(app::arg::HiddenServers{0});
  more.replace(more.indexOf(u'0'), 1, QStringLiteral("{n}"));
  return {l.trayShowWindow(),
          l.trayConnect(),
          l.disconnect(),
          l.trayQuit(),
          l.trayWayMenu(),
          l.homeWayFast(),
          l.homeWayTun(),
          l.trayNodesMenu(),
          l.trayNodesEmpty(),
          more,
          l.connected(),
          l.vpnStatusConnecting(),
          l.vpnStatusDisconnecting(),
          l.vpnStatusDisconnected(),
          l.trayStatusUnknown(),
          l.trayDisconnectFailed(),
          l.trayCloseHintTitle(),
          l.trayCloseHintBody()};
}

// The application replaces the built-in texts as soon as it runs; agreeing
// language by language keeps the menu from changing its words at that moment.
TEST(TrayLabelsBuiltin, AgreeWithTheApplicationsTextsInEveryLanguage) {
  size_t languages = 0;
  for (const auto& language : app::appLanguages()) {
    const app::AppLoc& loc = app::lookupAppLoc(language.locale);
    const std::string code = loc.localeName().toStdString();
    ASSERT_LT(languages, kTrayLabelLanguages.size());
    EXPECT_EQ(kTrayLabelLanguages[languages++], code);
    const TrayLabelTexts& builtin = BuiltinTrayLabelsFor(code);
    const auto pushed = pushedLabels(loc);
    for (size_t i = 0; i < kTrayLabelCount; ++i) {
      EXPECT_EQ(pushed[i].toStdString(), builtin[i]) << code << " " << kTrayLabelKeys[i];
    }
  }
  EXPECT_EQ(languages, kTrayLabelLanguages.size());
}

}  // namespace
}  // namespace tarnwick::runner
