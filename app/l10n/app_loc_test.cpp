/*
 * Checks the catalogue lookup, the current catalogue and the generated messages. The lookup tests
 * cover which class and name a locale yields and which locales are refused. The message tests
 * compare rendered texts with literals or, for inserted text, with a separate template filler run
 * over all eight languages. The assertions at the end are settled at compile time and guard the
 * argument types of the accessors.
 */
#include "app/l10n/app_loc.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <type_traits>

#include "app/l10n/catalogue_index.h"

namespace tarnwick::app {
namespace {

// An empty script means none, so loc("zh") is Simplified Chinese. An unsupported language throws
// out of the test.
const AppLoc& loc(const char* language, const char* script = "") {
  return lookupAppLoc(AppLocale(QString::fromLatin1(language), QString::fromLatin1(script)));
}

// The pointers stay valid because lookupAppLoc returns references to static objects. The order is
// that of appLanguages().
std::vector<const AppLoc*> allLanguages() {
  std::vector<const AppLoc*> out;
  for (const auto& entry : appLanguages()) out.push_back(&lookupAppLoc(entry.locale));
  return out;
}

TEST(LookupAppLoc, PicksTheCatalogueByLanguageAndScriptOnly) {
  struct Case {
    AppLocale locale;
    const char* localeName;
  };
  const std::vector<Case> cases = {
      {AppLocale("zh"), "zh"},
      {AppLocale("zh", "Hant"), "zh_Hant"},
      {AppLocale("zh", "", "TW"), "zh"},  // regions are the resolver's business
      {AppLocale("zh", "Hans", "HK"), "zh"},
      {AppLocale("en", "", "GB"), "en"},
      {AppLocale("ja"), "ja"},
      {AppLocale("ko"), "ko"},
      {AppLocale("ru"), "ru"},
      {AppLocale("es", "", "419"), "es"},
      {AppLocale("de", "", "AT"), "de"},
  };
  // Each failure prints the locale, since the loop would otherwise not tell which case broke.
  for (const auto& c : cases) {
    EXPECT_EQ(lookupAppLoc(c.locale).localeName(), QString::fromLatin1(c.localeName))
        << c.locale.toString().toStdString();
  }
  EXPECT_NE(dynamic_cast<const AppLocZhHant*>(&loc("zh", "Hant")), nullptr);
  // The Traditional catalogue derives from the Simplified one, so both casts must succeed on the
  // same object.
  EXPECT_NE(dynamic_cast<const AppLocZh*>(&loc("zh", "Hant")), nullptr);
  EXPECT_NE(dynamic_cast<const AppLocDe*>(&loc("de")), nullptr);
  EXPECT_EQ(loc("en").cancel(), loc("en").cancel());  // same catalogue twice, same texts

  try {
    lookupAppLoc(AppLocale("pt", "", "BR"));
    // Reached only when the lookup did not throw. The expected text below joins language and
    // region with an underscore, as toString() does, and skips the empty script.
    FAIL() << "pt_BR accepted";
  } catch (const UnsupportedLocale& e) {
    EXPECT_STREQ(e.what(), "unsupported locale: pt_BR");
  }
}

TEST(AppLocDelegate, SupportsTheSevenLanguageCodes) {
  const AppLocDelegate delegate;
  // The odd script and region show that neither takes part in the decision.
  for (const char* lang : {"de", "en", "es", "ja", "ko", "ru", "zh"}) {
    EXPECT_TRUE(delegate.isSupported(AppLocale(lang, "Latn", "XX"))) << lang;
  }
  // "EN" fails because codes are compared exactly and the AppLocale constructor does not change
  // case. Lowercasing happens in resolveAppLocale, before a locale gets this far.
  for (const char* lang : {"fr", "pt", "yue", "EN", ""}) {
    EXPECT_FALSE(delegate.isSupported(AppLocale(lang))) << lang;
  }
  EXPECT_EQ(delegate.load(AppLocale("zh", "Hant")).localeName(), "zh_Hant");
  EXPECT_FALSE(delegate.shouldReload(delegate));
}

// Relies on no catalogue being set when it starts, and leaves the pointer null again for the tests
// that follow.
TEST(CurrentCatalogue, IsSimplifiedChineseUntilTheRootSetsOne) {
  EXPECT_EQ(L().localeName(), "zh");
  EXPECT_EQ(L().cancel(), "取消");
  setL(&loc("en"));
  EXPECT_EQ(L().cancel(), "Cancel");
  setL(nullptr);
  EXPECT_EQ(L().cancel(), "取消");
}

TEST(Messages, ParametersLandInEachLanguagesOwnOrder) {
  // The latency comes first and the name second, yet every language names the
  // server first.
  EXPECT_EQ(loc("en").vpnAutoPickedFastest(arg::LatencyMs{123}, arg::ServerName{"Tokyo 1"}),
            "Server automatically selected: Tokyo 1 (123 ms)");
  EXPECT_EQ(loc("zh").vpnAutoPickedFastest(arg::LatencyMs{123}, arg::ServerName{"东京"}),
            "已自动选择节点：东京（123 ms）");
  // The reason is passed first but printed last, and the seconds come before the attempt, so an
  // accessor that filled its slots in call order would fail here.
  EXPECT_EQ(loc("en").vpnAutoReconnectInWhy(arg::Reason{"R"}, arg::Seconds{5}, arg::Attempt{1},
                                            arg::AttemptCount{3}),
            "Connection dropped. Reconnecting in 5s (attempt 1/3)\nReason: R");
  EXPECT_EQ(loc("ja").vpnAutoReconnectInWhy(arg::Reason{"R"}, arg::Seconds{5}, arg::Attempt{1},
                                            arg::AttemptCount{3}),
            "接続が切れました。5 秒後に再接続します（1/3 回目）\n原因：R");
  EXPECT_EQ(loc("de").vpnModeNotApplied(arg::RequestedMode{"Global"}, arg::ActiveMode{"Smart"}),
            "Der Modus „Global“ wurde nicht übernommen – es gilt weiterhin der Modus „Smart“. "
            "Versuche es gleich noch einmal; klappt es nicht, trenne die Verbindung, verbinde neu "
            "und wechsle dann.");
}

TEST(Messages, IntegersArePlainDecimal) {
  EXPECT_EQ(loc("zh").vpnConnectedFast(arg::Port{54321}), "已连接（快速模式，本地端口 54321）");
  // Seven digits would show a German grouping separator, as in 1.234.567, if numbers were
  // formatted by locale.
  EXPECT_EQ(loc("de").vpnConnectedFast(arg::Port{1234567}),
            "Verbunden (Schnellmodus, lokaler Port 1234567)");
  // The catalogue does not check ranges: a negative count keeps its sign, and zero is printed like
  // other numbers.
  EXPECT_EQ(loc("en").vpnSubUpdatedCount(arg::ServerCount{-2}), "Updated: -2 servers");
  EXPECT_EQ(loc("ru").vpnStillTrying(arg::Seconds{0}),
            "Всё ещё пробуем подключиться (прошло 0 с). Если не выходит, смените сервер");
}

// Fills a "{0}"-style template in one pass, as an oracle independent of the
// catalogue's own pieces.
QString fillOnce(const QString& pattern, const QStringList& args) {
  // Matches a single digit, so a template can address arguments 0 to 9. args.at() requires that an
  // argument exists for each digit found.
  static const QRegularExpression placeholder(QStringLiteral("\\{(\\d)\\}"));
  QString out;
  qsizetype at = 0;
  // The matches are taken from the pattern, not from the growing output, which is what keeps
  // inserted text from being scanned again. With the pattern "a{1}b{0}" and the arguments x and y,
  // the rounds append "ay" and "bx".
  for (auto it = placeholder.globalMatch(pattern); it.hasNext();) {
    const auto m = it.next();
    out += pattern.mid(at, m.capturedStart() - at) + args.at(m.captured(1).toInt());
    at = m.capturedEnd();
  }
  // Adds what follows the last placeholder, or the whole pattern when it has none.
  return out + pattern.mid(at);
}

TEST(Messages, TextParametersAreInsertedUnchanged) {
  // Inserted text is never scanned again: placeholders, markers of other
  // formatting schemes and markup in a server name come out as they went in.
  const int key = *catalogue_index::messageIndex(u"vpnFastSwitchFailedKeepOld");
  // The names cover a placeholder, a Qt marker, HTML, a mixture with an entity and a backslash,
  // and an empty string.
  for (const QString& name :
       {QStringLiteral("{1}"), QStringLiteral("%1"), QStringLiteral("<b>x</b>"),
        QStringLiteral("{0}{1}%2&amp;\\n"), QString()}) {
    const QString reason = QStringLiteral("{0} %1");
    // One index serves both the enum and the language table, so CatalogueLanguage must list its
    // values in the order of appLanguages(): zh, zh-Hant, en, ja, ko, ru, es, de. A new language
    // also needs the bound raised.
    for (int i = 0; i < 8; ++i) {
      const auto language = static_cast<CatalogueLanguage>(i);
      const AppLoc& l = lookupAppLoc(appLanguages()[i].locale);
      // Passing the placeholders as their own values gives back the template, which fillOnce then
      // fills independently of the accessor under test.
      const QString pattern = catalogue_index::render(language, key, {"{0}", "{1}"});
      EXPECT_EQ(l.vpnFastSwitchFailedKeepOld(arg::PreviousServer{name}, arg::Reason{reason}),
                fillOnce(pattern, {name, reason}))
          << l.localeName().toStdString() << " " << name.toStdString();
    }
  }
  EXPECT_EQ(loc("en").vpnSwitchedToNode(arg::ServerName{"{1} %1 <b>"}), "Switched to {1} %1 <b>");
}

TEST(Messages, NativeCodesAppearUnchangedInEveryLanguage) {
  // The other languages are checked only for containing the code, so their wording can change
  // without breaking this test.
  for (const AppLoc* l : allLanguages()) {
    const QString text = l->winConnectFailedWithCode(arg::FailureCode{"start_failed"});
    EXPECT_TRUE(text.contains(u"start_failed")) << text.toStdString();
  }
  EXPECT_EQ(loc("en").winConnectFailedWithCode(arg::FailureCode{"start_failed"}),
            "Couldn't connect (start_failed)");
}

// The settings card of the connection way runs on any system: it names none.
TEST(Messages, TheConnectionWayCardNamesNoSystem) {
  for (const AppLoc* l : allLanguages()) {
    EXPECT_FALSE(l->setWinWayCardTitle().contains(u"Windows")) << l->localeName().toStdString();
  }
  EXPECT_EQ(loc("en").setWinWayCardTitle(), "Connection mode");
}

TEST(Messages, DeviceLineCarriesTheCountTextOfEitherShape) {
  // The home screen renders the count first and hands the result on as text.
  for (const AppLoc* l : allLanguages()) {
    const QString pair = l->homeDevicesCount(arg::DevicesOnline{2}, arg::DeviceLimit{5});
    EXPECT_EQ(pair, "2 / 5");
    EXPECT_TRUE(l->homeDevicesLine(arg::DeviceCountText{pair}).contains(u"2 / 5"))
        << l->localeName().toStdString();
    EXPECT_EQ(l->homeDevicesOnlineCount(arg::DevicesOnline{12}), "12");
  }
  EXPECT_EQ(loc("en").homeDevicesLine(arg::DeviceCountText{"2 / 5"}), "Online devices 2 / 5");
  // An empty count leaves the label with its trailing space, as the line is not trimmed.
  EXPECT_EQ(loc("zh").homeDevicesLine(arg::DeviceCountText{""}), "在线设备 ");
}

TEST(Messages, FixedMessagesByKey) {
  EXPECT_EQ(loc("en").text(Msg::winBusy), loc("en").winBusy());
  EXPECT_EQ(loc("ko").text(Msg::ok), "확인");
  EXPECT_STREQ(msgName(Msg::winPipeError), "winPipeError");
  EXPECT_EQ(msgFromName(u"winPipeError"), Msg::winPipeError);
  EXPECT_FALSE(msgFromName(u"vpnSwitchedToNode").has_value());  // takes a parameter
  // Names are matched with their case, so a capital first letter finds no message.
  EXPECT_FALSE(msgFromName(u"WinPipeError").has_value());
}

// Swapped or mistyped arguments must not compile.
template <typename... Args>
concept CanSwitch = requires(const AppLoc& l, Args... a) {
  // Inside a requires expression a call that does not compile makes the concept false instead of
  // stopping the build, so the refusals below can be asserted.
  l.vpnFastSwitchFailedKeepOld(a...);
};
template <typename... Args>
concept CanReconnect = requires(const AppLoc& l, Args... a) {
  l.vpnAutoReconnectIn(a...);
};
static_assert(CanSwitch<arg::PreviousServer, arg::Reason>);
static_assert(!CanSwitch<arg::Reason, arg::PreviousServer>);
// Plain strings are refused too, otherwise two names could be swapped unnoticed.
static_assert(!CanSwitch<QString, QString>);
static_assert(CanReconnect<arg::Seconds, arg::Attempt, arg::AttemptCount>);
static_assert(!CanReconnect<arg::Attempt, arg::Seconds, arg::AttemptCount>);
static_assert(!CanReconnect<int, int, int>);
// Tests implicit conversion only; writing arg::Seconds{5} still works.
static_assert(!std::is_convertible_v<int, arg::Seconds>);
static_assert(!std::is_convertible_v<QString, arg::ServerName>);

}  // namespace
}  // namespace tarnwick::app
