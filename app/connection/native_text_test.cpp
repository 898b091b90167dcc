// Native failure texts, each case run once with a Chinese and once with an
// English catalogue that echoes its keys, so the cases pin which message
// was chosen and whether the native detail was shown, not the wording.

#include "app/connection/native_text.h"

#include <gtest/gtest.h>

#include "app/connection/mac_strings.h"
#include "app/connection/win_strings.h"
#include "app/testing/key_echo_catalogue.h"
#include "app/testing/logged_lines.h"
#include "app/testing/store_test_fixture.h"
#include "app/testing/test_printers.h"

namespace tarnwick::app {
namespace {

// One detail with Han characters and one without: the first is hidden in the English run, the
// second may be shown in both.
const QString kChinese = QStringLiteral("端口被占用了");
const QString kEnglish = QStringLiteral("listen tcp 127.0.0.1:7890: bind: address already in use");

// StoreFixture is the base, so it is set up before catalogue_ is built and torn down after it.
class NativeTextTest : public StoreFixture,
                       public ::testing::WithParamInterface<KeyEchoCatalogue::Language> {
 protected:
  // Expected values that depend on the language branch on this, which lets one body serve both
  // runs.
  bool zh() const { return GetParam() == KeyEchoCatalogue::zh; }

  KeyEchoCatalogue catalogue_{GetParam()};
};

// The other cases take their expectations from zh(), so this one ties it to the test the code
// itself uses.
TEST_P(NativeTextTest, TheUiIsChineseExactlyWhenTheCatalogueIs) {
  EXPECT_EQ(MacStrings::zhUi(), zh());
}

TEST_P(NativeTextTest, ATableCodeShowsItsTextAndNeverTheDetail) {
  EXPECT_EQ(WinStrings::failure("no_free_port", kChinese), "winNoFreePort");
  EXPECT_EQ(WinStrings::failure("no_free_port", kEnglish), "winNoFreePort");
  // Such a code has a text that names the code, and still the detail stays out.
  EXPECT_EQ(WinStrings::failure("start_failed", kEnglish),
            "winConnectFailedWithCode(start_failed)");
  EXPECT_TRUE(loggedLines().isEmpty()) << "a detail with a table code is neither shown nor logged";

  struct Row {
    const char* code;
    std::optional<QString> text;
  };
  // The near misses matter here: "helper_unknown_action" and "impossible_unreachable" get a text
  // that names them, while "Busy" with a capital finds nothing.
  const Row rows[] = {
      {"busy", "winBusy"},
      {"core_refused", "winCoreRefusedHint"},
      {"unknown_cmd", "winHelperVersionMismatch"},
      {"proto_mismatch", "winHelperVersionMismatch"},
      {"helper_unknown_action", "winConnectFailedWithCode(helper_unknown_action)"},
      {"impossible_unreachable", "winConnectFailedWithCode(impossible_unreachable)"},
      {"identity_unknown", "winIdentityQueryFailed"},
      {"core_port_in_use", "winPortTakenByOther"},
      {"policy_per_machine_and_locked", "winPolicyLocked"},
      {"Busy", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(WinStrings::forCode(row.code), row.text) << row.code;
}

TEST_P(NativeTextTest, AnUnknownCodeShowsTheDetailUnlessItIsChineseInAForeignUi) {
  // Blanks and the line break around the detail are trimmed away before it is shown.
  EXPECT_EQ(WinStrings::failure("odd_code", QStringLiteral("  ") + kEnglish + QStringLiteral("\n")),
            kEnglish);
  EXPECT_TRUE(loggedLines().isEmpty());

  if (zh()) {
    EXPECT_EQ(WinStrings::failure("odd_code", kChinese), kChinese);
    EXPECT_TRUE(loggedLines().isEmpty());
  } else {
    // The hidden detail leaves two traces: the text points to the log, and the log line carries
    // the original words.
    EXPECT_EQ(WinStrings::failure("odd_code", kChinese),
              "winConnectFailedWithCode(odd_code) winSeeDiagLog");
    // With no code to name, the text drops the brackets and the log line says 无码 in place of the
    // code.
    EXPECT_EQ(WinStrings::failure("", kChinese), "winConnectFailed winSeeDiagLog");
    EXPECT_EQ(loggedLines(),
              (QStringList{"原生原话(odd_code):" + kChinese, "原生原话(无码):" + kChinese}));
  }
  // An empty or blank detail hides nothing, so the pointer to the log is left out.
  EXPECT_EQ(WinStrings::failure("", ""), "winConnectFailed");
  EXPECT_EQ(WinStrings::failure("odd_code", " "), "winConnectFailedWithCode(odd_code)");
}

TEST_P(NativeTextTest, TheCoresRefusalComesFirstWithTheHintBelowIt) {
  EXPECT_EQ(WinStrings::failure("core_refused", kEnglish), kEnglish + "\n\nwinCoreRefusedHint");
  // In the English run the refusal itself cannot be shown, and a sentence pointing to the log
  // takes the place of both it and the hint.
  EXPECT_EQ(WinStrings::failure("core_refused", kChinese),
            zh() ? kChinese + "\n\nwinCoreRefusedHint" : QString("winCoreRefused winSeeDiagLog"));
  // Only the hidden Chinese refusal is logged; the English one was shown and leaves no line.
  EXPECT_EQ(loggedLines().size(), zh() ? 0 : 1);
}

TEST_P(NativeTextTest, TheHanAndCjkTestsStayApart) {
  // U+4DC0 is the first code point after U+4DBF, so it shows where the two tests part.
  const QString between(QChar(0x4DC0));  // a hexagram, between the two Han blocks
  EXPECT_TRUE(WinStrings::hasCjk(between));
  EXPECT_FALSE(NativeText::hasHan(between));
  // The first and last character of both blocks, which catches a bound that is off by one.
  for (const char16_t c : {u'\u3400', u'\u4DBF', u'\u4E00', u'\u9FFF'}) {
    EXPECT_TRUE(NativeText::hasHan(QString(QChar(c)))) << int(c);
    EXPECT_TRUE(WinStrings::hasCjk(QString(QChar(c)))) << int(c);
  }
  // The neighbours just outside: U+33FF comes before U+3400, and U+A000 follows U+9FFF.
  for (const char16_t c : {u'\u33FF', u'\uA000', u'a'}) {
    EXPECT_FALSE(NativeText::hasHan(QString(QChar(c)))) << int(c);
    EXPECT_FALSE(WinStrings::hasCjk(QString(QChar(c)))) << int(c);
  }
  // So in a foreign UI such a detail is hidden by the runner-code rule but
  // shown by the detail rule.
  const QString detail = "x" + between;
  // hasCjk() accepts the hexagram, so the English run hides the whole detail, the "x" included.
  EXPECT_EQ(WinStrings::failure("odd_code", detail),
            zh() ? detail : QString("winConnectFailedWithCode(odd_code) winSeeDiagLog"));
  EXPECT_EQ(NativeText::forUi(detail, "where"), detail);
}

TEST_P(NativeTextTest, AChineseDetailInAForeignUiBecomesTheFallbackAndIsLogged) {
  EXPECT_EQ(NativeText::forDetail(" " + kChinese, "订阅"), zh() ? kChinese : "nativeDetailSeeDiag");
  EXPECT_EQ(NativeText::forUi(kChinese, ""), zh() ? kChinese : "nativeErrorSeeDiag");
  EXPECT_EQ(NativeText::forDetail(kEnglish, "订阅"), kEnglish);
  // A blank text stays empty in both runs and must not turn into the fallback.
  EXPECT_EQ(NativeText::forUi("  ", "订阅"), "");
  // The first line names its caller after the dot; the second came from a call with an empty
  // `where` and has no dot.
  const QStringList hidden = {"原话(界面没显示)·订阅:" + kChinese, "原话(界面没显示):" + kChinese};
  EXPECT_EQ(loggedLines(), zh() ? QStringList() : hidden);
}

TEST_P(NativeTextTest, AFailedStartNeverShowsAnUntranslatedChineseMessage) {
  // A code with its own text wins over the message in both languages.
  EXPECT_EQ(NativeText::winFailure("busy", kChinese, "start"), "winBusy");
  EXPECT_EQ(NativeText::winFailure("odd_code", kEnglish, "start"), kEnglish);
  EXPECT_EQ(NativeText::winFailure("odd_code", kChinese, "start"),
            zh() ? kChinese : QString("winConnectFailedWithCode(odd_code) winSeeDiagLog"));
  // The Chinese refusal is already gone from the result here, so the replacement step in
  // winFailure() has nothing left to do.
  EXPECT_EQ(NativeText::winFailure("core_refused", kChinese, "start"),
            zh() ? kChinese + "\n\nwinCoreRefusedHint" : QString("winCoreRefused winSeeDiagLog"));
}

TEST_P(NativeTextTest, TheCoresExitTextLogsEveryDetail) {
  EXPECT_EQ(NativeText::exitText("core_crashed", " exit status 2 "), "winCoreCrashed");
  EXPECT_EQ(NativeText::exitText("odd_code", ""), "winConnectFailedWithCode(odd_code)");
  // Exactly one line in both languages: the first detail is logged trimmed though the user does
  // not see it, and the empty second one is not logged.
  EXPECT_EQ(loggedLines(), QStringList{"内核退出原因(原话,code=core_crashed):exit status 2"});
}

// A plain TEST, because the split does not depend on the catalogue.
TEST(NativeTextSplit, TheCodeIsTheLeadingSnakeCaseWordBeforeTheFirstBar) {
  struct Row {
    const char* text;
    const char* code;
    const char* rest;
  };
  // A rejected code must give the text back whole, bar included: "Busy|x" fails on the capital,
  // "1busy|x" on the leading digit, "busy x|y" on the blank and "|x" on the missing word.
  const Row rows[] = {
      {"busy|wait a bit", "busy", "wait a bit"},
      {"core_start_failed|a|b", "core_start_failed", "a|b"},
      {"a1_|", "a1_", ""},
      {"Busy|x", "", "Busy|x"},
      {"1busy|x", "", "1busy|x"},
      {"busy x|y", "", "busy x|y"},
      {"no code here", "", "no code here"},
      {"|x", "", "|x"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(NativeText::splitCode(row.text),
              (NativeText::CodeAndRest{QString(row.code), QString(row.rest)}))
        << row.text;
  }
}

TEST_P(NativeTextTest, TheCombinedFormIsReadByItsCode) {
  struct Row {
    QString text;
    QString zhResult;
    QString enResult;
  };
  // A row with the same text twice is a code whose answer does not depend on the language. The
  // rows with kChinese differ: inside a sentence the clause stands in for it, on its own the whole
  // sentence does.
  const Row rows[] = {
      {"", "", ""},
      {"  ", "", ""},
      {"revoked|x", "vpnErrRevoked", "vpnErrRevoked"},
      {"account_changed|", "vpnDisconnected", "vpnDisconnected"},
      {"start_bg_denied|x", "vpnErrServiceStartFailed", "vpnErrServiceStartFailed"},
      {"config_empty|x", "winConfigEmpty", "winConfigEmpty"},
      {"vpn_establish_refused|x", "vpnErrEstablishRefused", "vpnErrEstablishRefused"},
      {"vpn_permission|x", "vpnErrPermissionUnavailable", "vpnErrPermissionUnavailable"},
      {"core_start_failed|", "vpnKernelStartFailed(vpnErrUnknown)",
       "vpnKernelStartFailed(vpnErrUnknown)"},
      {"core_start_failed|" + kChinese, "vpnKernelStartFailed(" + kChinese + ")",
       "vpnKernelStartFailed(nativeDetailSeeDiag)"},
      {"fatal|", "", ""},
      {"fatal| " + kEnglish, kEnglish, kEnglish},
      {kChinese, kChinese, "nativeErrorSeeDiag"},
      {"odd_code|", "vpnErrUnknown", "vpnErrUnknown"},
      {"odd_code|" + kEnglish, kEnglish, kEnglish},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(NativeText::androidError(row.text), zh() ? row.zhResult : row.enResult)
        << row.text.toStdString();
  }
  // Holds in both languages, since a code with a detail is logged whether or not the detail is
  // shown.
  EXPECT_TRUE(loggedLines().contains("原生失败原因(code=core_start_failed):" + kChinese));
  // The bare Chinese text has no code, so its only log line is the one written when it is hidden,
  // under the name lastError.
  if (!zh()) {
    EXPECT_TRUE(loggedLines().contains("原话(界面没显示)·lastError:" + kChinese));
  }
}

TEST_P(NativeTextTest, EveryCodeHasAReconnectReason) {
  struct Row {
    const char* code;
    const char* reason;
  };
  // Groups of codes share a reason. The last row, "start_failed", stands for codes that have no
  // reason of their own.
  const Row rows[] = {
      {"core_crashed", "vpnReconnectReasonCoreCrashed"},
      {"tun_create_stuck", "vpnReconnectReasonTunBusy"},
      {"helper_no_reply", "vpnReconnectReasonHelperNoReply"},
      {"helper_no_answer", "vpnReconnectReasonHelperNoReply"},
      {"helper_timeout", "vpnReconnectReasonHelperNoReply"},
      {"helper_unreachable", "vpnReconnectReasonHelperNoReply"},
      {"busy", "vpnReconnectReasonHelperBusy"},
      {"helper_busy", "vpnReconnectReasonHelperBusy"},
      {"helper_busy_wait", "vpnReconnectReasonHelperBusy"},
      {"shutting_down", "vpnReconnectReasonHelperBusy"},
      {"helper_exiting", "vpnReconnectReasonHelperRestarting"},
      {"sysproxy_failed", "vpnReconnectReasonSysproxyFailed"},
      {"start_timeout", "vpnReconnectReasonStartTimeout"},
      {"", "vpnReconnectReasonInterrupted"},
      {"fatal", "vpnReconnectReasonInterrupted"},
      {"start_failed", "vpnReconnectReasonFailed"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(NativeText::reconnectReason(row.code), row.reason) << row.code;
}

TEST_P(NativeTextTest, TheOtherPlatformsTableShowsItsDetailOnlyInAChineseUi) {
  EXPECT_EQ(MacStrings::failure("helper_install_needed", ""), "macErrHelperInstallNeeded");
  // This code is in the table but not among those that show a detail, so the English words are
  // missing even in the Chinese run.
  EXPECT_EQ(MacStrings::failure("tunnel_occupied_mine", kEnglish), "vpnConnectingPleaseWait");
  EXPECT_EQ(MacStrings::failure("bad_config", kEnglish),
            zh() ? "macErrBadConfig\n\n" + kEnglish : QString("macErrBadConfig"));
  // An unknown code shows even an English detail only in a Chinese UI; elsewhere the general text
  // replaces it, whatever its language.
  EXPECT_EQ(MacStrings::failure("odd_code", kEnglish), zh() ? kEnglish : "macErrUnknown");
  EXPECT_EQ(MacStrings::failure("odd_code", ""), "macErrUnknown");
}

INSTANTIATE_TEST_SUITE_P(Catalogues, NativeTextTest,
                         ::testing::Values(KeyEchoCatalogue::zh, KeyEchoCatalogue::en),
                         [](const auto& info) {
                           // gtest allows only letters, digits and underscores in this suffix, and
                           // it has to differ between the two values.
                           return std::string(info.param == KeyEchoCatalogue::zh ? "zh" : "en");
                         });

}  // namespace
}  // namespace tarnwick::app
