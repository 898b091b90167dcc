#pragma once

// The engine-free rules of the two embedded web views: where the hidden
// gateway page loads, when a loaded page counts as a block page, which
// navigations either view lets through, and the scripts the hidden page
// runs. Kept apart from the views so they are tested without a browser
// engine.

#include <QString>
#include <QUrl>

namespace tarnwick::app {

// The root page of a base's origin: its scheme, host and port with the path
// "/", no query and no fragment. Invalid for a blank or non-web address.
QUrl gatewayRootPage(const QString& base);

// Scheme, host and port are equal (default ports filled in), both valid
// http or https addresses.
bool sameWebOrigin(const QUrl& a, const QUrl& b);

// The page text (body text, a blank, the title) reads as a content network's
// block page. Only the first 2000 characters count.
bool looksLikeBlockPage(const QString& pageText);

// The script whose result is the text looksLikeBlockPage reads.
QString blockProbeScript();

// Defines the page-side Gate object the gateway's request scripts report
// through, unless one with a postMessage function is there already. It
// hands each message to the sender the hidden page installs in the same
// script world (see WindowsGatewayWeb); errors are swallowed.
QString gatePrelude();

// What a view does with a navigation.
struct NavigationVerdict {
  enum class Kind { Allow, Refuse, OpenExternal };
  Kind kind = Kind::Refuse;
  QUrl external;  // the address to hand to the system browser (OpenExternal)

  friend bool operator==(const NavigationVerdict&, const NavigationVerdict&) = default;
};

// Schemes the engine serves itself, without reaching the system.
bool isInEngineScheme(const QString& scheme);

// The hidden gateway page: web pages and the engine's own blank page only.
NavigationVerdict hiddenPageNavigation(const QUrl& url);

// The support chat view. `qvext:` followed by an http(s) address opens that
// address in the system browser; the chat page and its redirects load while
// the chat is still loading; later main-frame web navigations go to the
// system browser; sub-frames load in the view; the engine's own schemes load;
// everything else is refused.
NavigationVerdict chatNavigation(const QUrl& url, bool mainFrame, bool loading);

// The address of a chat page's request to open a new window, when it should
// go to the system browser (http or https); invalid otherwise.
QUrl chatNewWindowTarget(const QUrl& url);

}  // namespace tarnwick::app
