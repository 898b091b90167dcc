/*
 * Checks the navigation rules, the origin helpers and the block page check with plain addresses
 * and strings, without a browser engine. The larger rule sets run as tables whose rows carry the
 * input and the expected result, and a failing row prints its address. Refused inputs stand beside
 * accepted ones, so loosening a rule shows up as well as tightening it.
 */
#include "app/webview/web_rules.h"

#include <gtest/gtest.h>

namespace tarnwick::app {
namespace {

using Kind = NavigationVerdict::Kind;

// An invalid QUrl prints as an empty string, which is how "" stands for no root page. The rows
// also cover trimmed blanks, a port that is kept, and a host and scheme brought to lower case.
TEST(GatewayRootPage, IsTheOriginsRootPage) {
  const struct {
    const char* base;
    const char* root;  // "" for none
  } cases[] = {
      {"https://panel.example/api/v1/?token=1#frag", "https://panel.example/"},
      {"  http://127.0.0.1:8080/sub/dir  ", "http://127.0.0.1:8080/"},
      {"HTTPS://Panel.Example", "https://panel.example/"},
      {"", ""},
      {"   ", ""},
      {"ftp://panel.example/", ""},
      {"panel.example/api", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gatewayRootPage(QString::fromUtf8(c.base)).toString(), QString::fromUtf8(c.root))
        << c.base;
  }
}

TEST(SameWebOrigin, ComparesSchemeHostAndPort) {
  // One side names port 80 and the other leaves it out, and the hosts differ in case; both must
  // still count as equal.
  EXPECT_TRUE(sameWebOrigin(QUrl("http://a.example/x?y"), QUrl("http://A.example:80/")));
  EXPECT_TRUE(sameWebOrigin(QUrl("https://a.example:443/"), QUrl("https://a.example/z")));
  EXPECT_FALSE(sameWebOrigin(QUrl("https://a.example/"), QUrl("http://a.example/")));
  EXPECT_FALSE(sameWebOrigin(QUrl("http://a.example:8080/"), QUrl("http://a.example/")));
  EXPECT_FALSE(sameWebOrigin(QUrl("http://b.example/"), QUrl("http://a.example/")));
  // Identical addresses are not enough: without a web scheme there is no origin to share.
  EXPECT_FALSE(sameWebOrigin(QUrl("about:blank"), QUrl("about:blank")));
  EXPECT_FALSE(sameWebOrigin(QUrl(), QUrl()));
}

TEST(LooksLikeBlockPage, FindsTheMarksInTheFirst2000Characters) {
  EXPECT_TRUE(looksLikeBlockPage("Access denied ERROR 1020 panel"));
  EXPECT_TRUE(looksLikeBlockPage("Sorry, You Have Been Blocked"));
  EXPECT_FALSE(looksLikeBlockPage("Welcome to the panel"));
  EXPECT_FALSE(looksLikeBlockPage(""));
  // The mark is ten characters long, so after 1990 others it ends exactly at the limit of 2000.
  // After 1995 only "error" is left inside, and the text no longer matches.
  EXPECT_TRUE(looksLikeBlockPage(QString(1990, 'x') + "error 1020"));
  EXPECT_FALSE(looksLikeBlockPage(QString(1995, 'x') + "error 1020"));
}

TEST(HiddenPageNavigation, LetsOnlyWebPagesThrough) {
  EXPECT_EQ(hiddenPageNavigation(QUrl("https://panel.example/")).kind, Kind::Allow);
  EXPECT_EQ(hiddenPageNavigation(QUrl("http://127.0.0.1:1/x")).kind, Kind::Allow);
  EXPECT_EQ(hiddenPageNavigation(QUrl("about:blank")).kind, Kind::Allow);
  // qvext: is on this list because only the chat's rule unwraps it; the hidden page refuses it
  // even around a web address.
  for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "data:text/html,x",
                              "mailto:a@b.c", "ms-settings:network", "qvext:https://x.example/"}) {
    EXPECT_EQ(hiddenPageNavigation(QUrl(refused)).kind, Kind::Refuse) << refused;
  }
}

// Rows differ in frame and loading state as well as in address, since the same web address can be
// allowed or sent outside. The qvext: rows show that the inner address is judged too: a file: or
// javascript: target is refused.
TEST(ChatNavigation, FollowsTheChatRules) {
  const struct {
    const char* url;
    bool mainFrame;
    bool loading;
    Kind kind;
    const char* external;
  } cases[] = {
      // The chat page and its redirects while loading; sub-frames always.
      {"https://chat.example/chat/embed/", true, true, Kind::Allow, ""},
      {"https://widget.example/frame", false, false, Kind::Allow, ""},
      // After the chat is up a main-frame web navigation leaves for the browser.
      {"https://help.example/faq", true, false, Kind::OpenExternal, "https://help.example/faq"},
      // Links the staff send arrive as qvext: + address.
      {"qvext:https://help.example/a?b=1", true, false, Kind::OpenExternal,
       "https://help.example/a?b=1"},
      {"QVEXT:http://help.example/", false, true, Kind::OpenExternal, "http://help.example/"},
      {"qvext:", true, false, Kind::Refuse, ""},
      {"qvext:file:///etc/passwd", true, false, Kind::Refuse, ""},
      {"qvext:javascript:alert(1)", true, false, Kind::Refuse, ""},
      // The engine's own schemes load in the view; anything else is refused.
      {"about:blank", false, false, Kind::Allow, ""},
      {"data:text/html,hi", false, true, Kind::Allow, ""},
      {"blob:https://chat.example/1234", false, false, Kind::Allow, ""},
      {"file:///etc/passwd", true, true, Kind::Refuse, ""},
      {"ms-settings:network", true, false, Kind::Refuse, ""},
      {"javascript:alert(1)", true, true, Kind::Refuse, ""},
      {"", true, true, Kind::Refuse, ""},
  };
  for (const auto& c : cases) {
    const NavigationVerdict v = chatNavigation(QUrl(c.url), c.mainFrame, c.loading);
    EXPECT_EQ(v.kind, c.kind) << c.url;
    // Allow and Refuse carry no address, so their rows expect the empty text of a default QUrl.
    EXPECT_EQ(v.external.toString(), QString::fromUtf8(c.external)) << c.url;
  }
}

TEST(ChatNewWindowTarget, OpensOnlyWebAddresses) {
  EXPECT_EQ(chatNewWindowTarget(QUrl("https://help.example/x")), QUrl("https://help.example/x"));
  // An invalid result tells the caller that there is nothing to hand to the system browser.
  EXPECT_FALSE(chatNewWindowTarget(QUrl("file:///etc/passwd")).isValid());
  EXPECT_FALSE(chatNewWindowTarget(QUrl("about:blank")).isValid());
}

}  // namespace
}  // namespace tarnwick::app
