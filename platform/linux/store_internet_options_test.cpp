#include "platform/linux/store_internet_options.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <QTest>
#include <fstream>
#include <sstream>

#include "platform/atomic_file.h"
#include "platform/linux/key_value_store_file.h"
#include "platform/stored_proxy_values.h"
#include "testing/desktop_proxy_listing.h"
#include "testing/free_ports.h"
#include "testing/temp_home.h"

namespace tarnwick::platform {
namespace {

class DesktopMirrorTest : public tarnwick::testing::TempHomeTest {};

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A desktop that keeps its settings in memory and counts writes.
class FakeDesktop : public DesktopProxyBackend {
 public:
  explicit FakeDesktop(DesktopProxyState* state) : state_(state) {}
  bool read(DesktopProxyState* state) override {
    *state = *state_;
    return true;
  }
  bool write(const DesktopProxyState& want, const DesktopProxyState&) override {
    *state_ = want;
    ++writes;
    return true;
  }
  int writes = 0;

 private:
  DesktopProxyState* state_;
};

DesktopProxyState CorporateProxy() {
  DesktopProxyState state;
  state.mode = "manual";
  state.http = state.https = state.ftp = {"proxy.corp", 3128};
  state.ignoreHosts = {"intranet", "10.0.0.0/8"};
  return state;
}

TEST_F(DesktopMirrorTest, StoredValuesAsTheDesktopSeesThem) {
  StoreInternetOptions options(nullptr);
  PerConnectionOptions ours;
  ours.flags = kProxyTypeDirect | kProxyTypeProxy;
  ours.server = "127.0.0.1:36800";
  ours.bypass = "localhost;10.*;172.16.*;*.local;<local>";
  ASSERT_EQ(options.setPerConnection(std::nullopt, ours), 0u);
  DesktopProxyState state = DesktopStateFromStore(UserStore());
  EXPECT_EQ(state.mode, "manual");
  EXPECT_EQ(state.http, (DesktopProxyEndpoint{"127.0.0.1", 36800}));
  EXPECT_EQ(state.ftp, state.http);
  EXPECT_EQ(state.socks.host, "");
  EXPECT_EQ(state.ignoreHosts,
            (std::vector<std::string>{"localhost", "10.0.0.0/8", "172.16.0.0/16", "*.local"}));

  PerConnectionOptions pac;
  pac.flags = kProxyTypeDirect | kProxyTypeAutoProxyUrl;
  pac.pac = "http://wpad/p.pac";
  pac.server = "http=h:1;socks=[::1]:1080";
  ASSERT_EQ(options.setPerConnection(std::nullopt, pac), 0u);
  state = DesktopStateFromStore(UserStore());
  EXPECT_EQ(state.mode, "auto");
  EXPECT_EQ(state.autoconfigUrl, "http://wpad/p.pac");
  EXPECT_EQ(state.socks, (DesktopProxyEndpoint{"::1", 1080}));
  EXPECT_EQ(options.setPerConnection(std::string("vpn"), pac), 2u);

  // The desktop's settings survive a trip through the store.
  for (DesktopProxyState desktop : {CorporateProxy(), DesktopProxyState{}}) {
    ASSERT_TRUE(UserStore().apply(StoreEditsFromDesktop(desktop)).ok);
    EXPECT_EQ(DesktopStateFromStore(UserStore()), desktop);
    EXPECT_EQ(DecodeDesktopState(EncodeDesktopState(desktop)), desktop);
  }
  // A stored port that is no port number makes the stored state unreadable,
  // as any other malformed line does, rather than wrapping into one.
  for (const char* port : {"99999999999", "65536", "-1", "", "80x"}) {
    EXPECT_EQ(DecodeDesktopState(std::string("mode=manual\nhttp=h=") + port + "\n"), std::nullopt)
        << port;
  }
  EXPECT_EQ(DecodeDesktopState("mode=manual\nhttp=h=65535\n")->http,
            (DesktopProxyEndpoint{"h", 65535}));
}

// Values written by hand or by another program, as texts: the mirror reads
// them as the system-proxy code does, so the desktop shows the proxy that the
// runner sees in force.
TEST_F(DesktopMirrorTest, NumbersStoredAsTextCount) {
  const std::string key(kInternetSettingsKey);
  ASSERT_TRUE(UserStore()
                  .apply({{key, std::string(kProxyEnableValue), StoreValue::String(" 1 ")},
                          {key, std::string(kProxyServerValue), StoreValue::String("proxy.corp:3128")},
                          {std::string(kConnectionsKey), std::string(kLanFlagsValue),
                           StoreValue::String("3")}})
                  .ok);
  EXPECT_EQ(DesktopStateFromStore(UserStore()).mode, "manual");
  StoreInternetOptions options(nullptr);
  std::uint32_t flags = 0;
  EXPECT_EQ(options.queryLanFlags(false, &flags), 0u);
  EXPECT_EQ(flags, 3u);

  ASSERT_TRUE(UserStore()
                  .apply({{key, std::string(kProxyEnableValue), StoreValue::String("0")},
                          {std::string(kConnectionsKey), std::string(kLanFlagsValue),
                           StoreValue::String("9")}})
                  .ok);
  EXPECT_EQ(DesktopStateFromStore(UserStore()).mode, "auto");  // automatic detection
  ASSERT_TRUE(UserStore()
                  .apply({{std::string(kConnectionsKey), std::string(kLanFlagsValue),
                           StoreValue::String("on")}})
                  .ok);
  EXPECT_EQ(options.queryLanFlags(false, &flags), 13u);
}

TEST_F(DesktopMirrorTest, StartAdoptsTheUsersDesktopThenPushesOurChanges) {
  DesktopProxyState desktop = CorporateProxy();
  auto backend = std::make_unique<FakeDesktop>(&desktop);
  FakeDesktop* fake = backend.get();
  StoreInternetOptions options(std::move(backend));

  // First start: the desktop's proxy is the user's, and the store takes it.
  ASSERT_EQ(options.resynchronise({36800}), 0u);
  EXPECT_EQ(fake->writes, 0);
  EXPECT_EQ(DesktopStateFromStore(UserStore()), CorporateProxy());

  // Our proxy goes to the desktop with the change notification.
  PerConnectionOptions ours;
  ours.flags = kProxyTypeDirect | kProxyTypeProxy;
  ours.server = "127.0.0.1:36800";
  ASSERT_EQ(options.setPerConnection(std::nullopt, ours), 0u);
  ASSERT_EQ(options.notifySettingsChanged(), 0u);
  EXPECT_EQ(desktop.http.port, 36800);

  // A store put back behind the desktop's back (a crash-time restore) is
  // carried over at the next start, since the desktop still shows ours.
  ASSERT_TRUE(UserStore().apply(StoreEditsFromDesktop(CorporateProxy())).ok);
  ASSERT_EQ(options.resynchronise({36800}), 0u);
  EXPECT_EQ(desktop, CorporateProxy());

  // A desktop the user changed since is theirs: the store follows it.
  desktop.mode = "none";
  ASSERT_EQ(options.resynchronise({36800}), 0u);
  EXPECT_EQ(desktop.mode, "none");
  EXPECT_EQ(DesktopStateFromStore(UserStore()).mode, "none");
}

// A store that cannot stand for the desktop (our proxy in force, as a
// killed run leaves it) is never carried there: the file goes aside, the
// store takes the desktop's values, and a start after that finds the two
// alike. A store that reads keeps its other values.
TEST_F(DesktopMirrorTest, AStoreThatCannotStandForTheDesktopIsMadeAnewFromIt) {
  const struct {
    const char* name;
    std::optional<std::string> bytes;  // written over the file
    const char* found;
  } cases[] = {
      {"deleted", std::nullopt, "store=missing rebuilt=desktop"},
      {"empty", "", "store=empty set_aside="},
      {"garbage", "{\"ProxyEnable\": 1}", "store=unreadable err=13 set_aside="},
      {"ProxyEnable as text", std::nullopt, "store=wrong_types values=ProxyEnable set_aside="},
      {"ProxyServer as a number", std::nullopt, "store=wrong_types values=ProxyServer set_aside="},
      {"sound", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tarnwick::testing::TempHome home;
    DesktopProxyState desktop;
    auto backend = std::make_unique<FakeDesktop>(&desktop);
    FakeDesktop* fake = backend.get();
    StoreInternetOptions options(std::move(backend));
    const PerConnectionOptions ours{kProxyTypeDirect | kProxyTypeProxy, "127.0.0.1:36800",
                                    "localhost;<local>", std::nullopt};
    ASSERT_EQ(options.setPerConnection(std::nullopt, ours), 0u);
    ASSERT_EQ(options.notifySettingsChanged(), 0u);
    ASSERT_TRUE(UserStore().apply({{"Software\\Tarnwick", "Other", StoreValue::Dword(7)}}).ok);
    const DesktopProxyState oursOnDesktop = desktop;
    const std::string name = c.name;
    if (name == "ProxyEnable as text" || name == "ProxyServer as a number") {
      const bool enable = name == "ProxyEnable as text";
      ASSERT_TRUE(UserStore()
                      .apply({{std::string(kInternetSettingsKey),
                               std::string(enable ? kProxyEnableValue : kProxyServerValue),
                               enable ? StoreValue::String("yes") : StoreValue::Dword(36800)}})
                      .ok);
    } else if (name == "deleted") {
      ASSERT_EQ(::unlink(UserStorePath().c_str()), 0);
    } else if (c.bytes) {
      ASSERT_TRUE(WriteFileAtomic(UserStorePath(), *c.bytes).ok);
    }
    const std::string spoiled = FileText(UserStorePath());
    fake->writes = 0;

    // Before a Connect or a restore, only a file that no write of theirs
    // could replace is mended.
    std::string report;
    EXPECT_EQ(options.mendStore(false, &report), 0u);
    const bool unreadable = name == "garbage";
    EXPECT_EQ(report.empty(), !unreadable) << report;
    if (!unreadable) {
      EXPECT_EQ(options.mendStore(true, &report), 0u);
    }
    EXPECT_TRUE(report.starts_with(c.found)) << report;
    if (std::string(c.found).find("set_aside=") != std::string::npos) {
      const std::string aside = UserStorePath() + ".broken-";
      const std::size_t at = report.find(aside);
      ASSERT_NE(at, std::string::npos) << report;
      EXPECT_EQ(FileText(report.substr(at, report.find(' ', at) - at)), spoiled);
      EXPECT_TRUE(report.ends_with(" rebuilt=desktop")) << report;
    }
    EXPECT_EQ(fake->writes, 0);
    EXPECT_EQ(desktop, oursOnDesktop);
    EXPECT_EQ(DesktopStateFromStore(UserStore()), desktop);
    ASSERT_EQ(options.resynchronise({36800}, true), 0u);
    EXPECT_EQ(fake->writes, 0);
    StoreValue other;
    const bool reads = name == "sound" || name.find(" as ") != std::string::npos;
    EXPECT_EQ(UserStore().readValue("Software\\Tarnwick", "Other", &other), reads ? 0u : 2u);
  }
}

// What a write of ours cut short leaves on the desktop, and our own proxy,
// are never taken for the user's own change: the store's values go to the
// desktop instead. Whatever the user chose over our proxy is theirs: the
// store takes it.
TEST_F(DesktopMirrorTest, ADesktopIsOursOnlyInManualModeWithEverySchemeOurs) {
  // Without a note of ours, a loopback proxy on our port is ours only while
  // nothing answers there: ports that were free a moment ago, never the
  // built-in ones, which a running copy of the program may hold.
  const std::vector<int> free = tarnwick::testing::FreePorts(2);
  const int port = free[0];
  DesktopProxyState ours;
  ours.mode = "manual";
  ours.http = ours.https = ours.ftp = {"127.0.0.1", port};
  ours.ignoreHosts = {"localhost"};
  DesktopProxyState half = CorporateProxy();
  half.http = ours.http;  // one schema written, the others not yet
  DesktopProxyState twoPorts = ours;
  twoPorts.https.port = free[1];
  DesktopProxyState off = ours;  // switched off, our server still filled in
  off.mode = "none";
  DesktopProxyState typed = ours;  // a proxy of the user's in two schemes
  typed.http = typed.https = {"proxy.user", 8080};
  DesktopProxyState automatic = ours;
  automatic.mode = "auto";
  automatic.autoconfigUrl = "http://pac.user/p.pac";
  const auto mirror = [](std::string_view name, const DesktopProxyState& state) {
    return StoreEdit{std::string(kMirrorKey), std::string(name),
                     StoreValue::String(EncodeDesktopState(state))};
  };
  const StoreEdit noPending{std::string(kMirrorKey), std::string(kMirrorPendingValue),
                            std::nullopt};
  struct Case {
    const char* name;
    DesktopProxyState desktop;
    std::vector<StoreEdit> record;  // what the store says of the desktop
    std::vector<int> ownPorts;
    bool ours;
  };
  const Case cases[] = {
      // Cut short between two schemas: the store noted where it was going.
      {"cut short", half, {mirror(kMirrorValue, CorporateProxy()), mirror(kMirrorPendingValue, ours)},
       {}, true},
      // Our proxy, whatever the store noted.
      {"ours", ours, {mirror(kMirrorValue, CorporateProxy()), noPending}, {port}, true},
      {"ours on two ports", twoPorts, {mirror(kMirrorValue, CorporateProxy()), noPending},
       {port, free[1]}, true},
      // Without a note, one scheme of ours among the user's is the user's.
      {"one scheme ours", half, {mirror(kMirrorValue, CorporateProxy()), noPending}, {port}, false},
      {"switched off", off, {mirror(kMirrorValue, ours), noPending}, {port}, false},
      // The note of our whole write to the desktop, left for the next start:
      // the mode alone back as it was is no write of ours cut short.
      {"switched off over our note", off,
       {mirror(kMirrorValue, DesktopProxyState{}), mirror(kMirrorPendingValue, ours)}, {port},
       false},
      {"typed into two schemes", typed, {mirror(kMirrorValue, ours), noPending}, {port}, false},
      {"automatic", automatic, {mirror(kMirrorValue, ours), noPending}, {port}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DesktopProxyState desktop = c.desktop;
    StoreInternetOptions options(std::make_unique<FakeDesktop>(&desktop));
    // The store holds the user's own values again (a crash-time restore).
    std::vector<StoreEdit> edits = StoreEditsFromDesktop(CorporateProxy());
    edits.insert(edits.end(), c.record.begin(), c.record.end());
    ASSERT_TRUE(UserStore().apply(edits).ok);
    ASSERT_EQ(options.resynchronise(c.ownPorts), 0u);
    const DesktopProxyState expected = c.ours ? CorporateProxy() : c.desktop;
    EXPECT_EQ(desktop, expected);
    EXPECT_EQ(DesktopStateFromStore(UserStore()), expected);
    std::optional<std::string> pending;
    ASSERT_EQ(ReadStoredText(UserStore(), kMirrorKey, kMirrorPendingValue, &pending), 0u);
    EXPECT_FALSE(pending);
  }
}

// A loopback proxy on one of our ports is ours only on evidence: a backup
// of ours, the store's note of our write, or nothing listening there. One
// that answers, with nothing of ours in the store, is the user's own.
TEST_F(DesktopMirrorTest, AProxyAnsweringOnOurPortIsOursOnlyOnEvidence) {
  const int port = tarnwick::testing::FreePorts(1).front();
  DesktopProxyState local;
  local.mode = "manual";
  local.http = local.https = {"127.0.0.1", port};
  local.ignoreHosts = {"localhost", "*.home.lan"};
  DesktopProxyState noted = local;
  noted.ignoreHosts = {"localhost"};
  struct Case {
    const char* name;
    bool listening;
    bool ourBackup;
    std::optional<DesktopProxyState> note;  // what the store says we wrote
    bool ours;
  };
  const Case cases[] = {
      {"answers, nothing of ours", true, false, std::nullopt, false},
      {"answers, our backup", true, true, std::nullopt, true},
      {"answers, our note", true, false, noted, true},
      {"nothing answers", false, false, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tarnwick::testing::TempHome home;
    std::optional<tarnwick::testing::PortSquatter> server;
    if (c.listening) {
      server.emplace(port);
      ASSERT_TRUE(server->ok());
    }
    if (c.note) {
      ASSERT_TRUE(UserStore()
                      .apply({{std::string(kMirrorKey), std::string(kMirrorValue),
                               StoreValue::String(EncodeDesktopState(*c.note))}})
                      .ok);
    }
    DesktopProxyState desktop = local;
    StoreInternetOptions options(std::make_unique<FakeDesktop>(&desktop));
    ASSERT_EQ(options.resynchronise({port}, c.ourBackup), 0u);
    // Ours goes to the stored values (none here); the user's stays, and the
    // store takes it.
    EXPECT_EQ(desktop, c.ours ? DesktopProxyState{} : local);
    EXPECT_EQ(DesktopStateFromStore(UserStore()), desktop);
  }
}

// The bypass list written for our proxy keeps loopback of both families:
// the IPv4 range of the list brings the IPv6 address with it.
TEST_F(DesktopMirrorTest, BypassListKeepsIPv6LoopbackBesideIPv4) {
  const struct {
    const char* bypass;
    std::vector<std::string> hosts;
  } cases[] = {
      {"localhost;127.*;10.*;<local>", {"localhost", "127.0.0.0/8", "::1", "10.0.0.0/8"}},
      {"127.*;::1", {"127.0.0.0/8", "::1"}},
      // The user's own list from the desktop goes back as it was.
      {"localhost;127.0.0.0/8", {"localhost", "127.0.0.0/8"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bypass);
    ASSERT_TRUE(UserStore()
                    .apply({{std::string(kInternetSettingsKey), std::string(kProxyOverrideValue),
                             StoreValue::String(c.bypass)}})
                    .ok);
    EXPECT_EQ(DesktopStateFromStore(UserStore()).ignoreHosts, c.hosts);
  }
}

// On a desktop with proxy settings of its own (GIO's keyfile store in the
// temporary home), the values in force are the desktop's as they are now,
// whatever the store last took in; and a PAC address the desktop keeps
// outside the automatic mode survives our proxy.
class DesktopKeyfileTest : public DesktopMirrorTest {
 protected:
  DesktopKeyfileTest() { tempHome_.setEnv("GSETTINGS_BACKEND", "keyfile"); }
  void SetUp() override {
    if (tarnwick::testing::DesktopProxyListing().empty()) {
      GTEST_SKIP() << "the desktop proxy schema is not installed";
    }
  }
};

TEST_F(DesktopKeyfileTest, PresentValuesAreTheDesktopsAndAKeptPacAddressStays) {
  StoreInternetOptions options(std::make_unique<GioDesktopProxy>());
  ASSERT_EQ(options.resynchronise({}), 0u);
  PresentProxyValues values;
  ASSERT_TRUE(options.readDesktopValues(&values));
  EXPECT_EQ(values.enable, 0u);

  // Another program sets a manual proxy, keeping a PAC address aside.
  using tarnwick::testing::SetDesktopProxyKey;
  ASSERT_TRUE(SetDesktopProxyKey("", "autoconfig-url", "'http://pac.example/p.pac'"));
  ASSERT_TRUE(SetDesktopProxyKey("http", "host", "'corp.example'"));
  ASSERT_TRUE(SetDesktopProxyKey("http", "port", "3128"));
  ASSERT_TRUE(SetDesktopProxyKey("", "mode", "'manual'"));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return options.readDesktopValues(&values) && values.enable == 1u &&
               values.server == "http=corp.example:3128";
      },
      5000));
  EXPECT_EQ(values.pac, std::nullopt);  // not in use in the manual mode
  // The store still holds what it took in at the start.
  EXPECT_EQ(DesktopStateFromStore(UserStore()).mode, "none");

  PerConnectionOptions ours;
  ours.flags = kProxyTypeDirect | kProxyTypeProxy;
  ours.server = "127.0.0.1:36800";
  ours.pac = "";
  ASSERT_EQ(options.setPerConnection(std::nullopt, ours), 0u);
  ASSERT_EQ(options.notifySettingsChanged(), 0u);
  const std::string listing = tarnwick::testing::DesktopProxyListing();
  EXPECT_NE(listing.find("proxy.http host '127.0.0.1'"), std::string::npos) << listing;
  EXPECT_NE(listing.find("autoconfig-url 'http://pac.example/p.pac'"), std::string::npos)
      << listing;
}

// The settings kept for a restore are the keys our writes change: the login
// switch among them, the proxy's user name and password never, in the store
// or in the copy for the backup.
TEST_F(DesktopKeyfileTest, KeptSettingsHoldNoCopyOfTheProxyLogin) {
  using tarnwick::testing::SetDesktopProxyKey;
  ASSERT_TRUE(SetDesktopProxyKey("http", "host", "'corp.example'"));
  ASSERT_TRUE(SetDesktopProxyKey("http", "use-authentication", "true"));
  ASSERT_TRUE(SetDesktopProxyKey("http", "authentication-user", "'alice'"));
  ASSERT_TRUE(SetDesktopProxyKey("http", "authentication-password", "'corp-secret'"));
  StoreInternetOptions options(std::make_unique<GioDesktopProxy>());
  std::string settings;
  ASSERT_TRUE(options.readDesktopSettings(&settings));
  ASSERT_EQ(options.keepDesktopSettings(settings), 0u);

  std::optional<std::string> text;
  ASSERT_EQ(ReadStoredText(UserStore(), kMirrorKey, kKeptKeysValue, &text), 0u);
  ASSERT_TRUE(text.has_value());
  const std::optional<DesktopProxyKeys> kept = DecodeDesktopKeys(*text);
  ASSERT_TRUE(kept.has_value()) << *text;
  EXPECT_EQ(kept->at("http/host"), "'corp.example'");
  EXPECT_EQ(kept->at("http/use-authentication"), "true");
  EXPECT_FALSE(kept->contains("http/authentication-user")) << *text;
  EXPECT_FALSE(kept->contains("http/authentication-password")) << *text;
  EXPECT_EQ(text->find("corp-secret"), std::string::npos);
  // Nor does the copy of them that goes into the backup.
  EXPECT_EQ(settings.find("corp-secret"), std::string::npos) << settings;
  EXPECT_EQ(settings.find("alice"), std::string::npos) << settings;
}

// Over our proxy the user changed every key we wrote: nothing of ours is
// left to give back, and nothing is touched (the settings kept for a
// restore stay for whoever finds our proxy in force).
TEST_F(DesktopKeyfileTest, NothingIsGivenBackWhereTheUserChangedEveryKeyWeWrote) {
  using tarnwick::testing::SetDesktopProxyKey;
  ASSERT_TRUE(SetDesktopProxyKey("http", "host", "'corp.example'"));
  ASSERT_TRUE(SetDesktopProxyKey("http", "port", "3128"));
  ASSERT_TRUE(SetDesktopProxyKey("", "mode", "'manual'"));
  StoreInternetOptions options(std::make_unique<GioDesktopProxy>());
  ASSERT_EQ(options.resynchronise({}), 0u);
  std::string settings;
  ASSERT_TRUE(options.readDesktopSettings(&settings));
  ASSERT_EQ(options.keepDesktopSettings(settings), 0u);
  PerConnectionOptions ours;
  ours.flags = kProxyTypeDirect | kProxyTypeProxy;
  ours.server = "127.0.0.1:36800";
  ours.bypass = "localhost;127.*;<local>";
  ours.pac = "";
  ASSERT_EQ(options.setPerConnection(std::nullopt, ours), 0u);
  ASSERT_EQ(options.notifySettingsChanged(), 0u);

  for (const char* child : {"http", "https", "ftp"}) {
    ASSERT_TRUE(SetDesktopProxyKey(child, "host", "'proxy.user'"));
    ASSERT_TRUE(SetDesktopProxyKey(child, "port", "8080"));
  }
  ASSERT_TRUE(SetDesktopProxyKey("", "ignore-hosts", "['intranet']"));
  // Once this process has seen the change.
  PresentProxyValues values;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return options.readDesktopValues(&values) && values.server == "proxy.user:8080" &&
               values.bypass == "intranet";
      },
      5000));
  const std::string listing = tarnwick::testing::DesktopProxyListing();
  const std::set<std::string> keys = tarnwick::testing::KeyfileEntries(tempHome_.configHome());
  bool gaveBack = true;
  EXPECT_EQ(options.giveBackUntouched(ours, {36800}, &gaveBack), 0u);
  EXPECT_FALSE(gaveBack);
  EXPECT_EQ(tarnwick::testing::DesktopProxyListing(), listing);
  EXPECT_EQ(tarnwick::testing::KeyfileEntries(tempHome_.configHome()), keys);
  std::optional<std::string> kept;
  ASSERT_EQ(ReadStoredText(UserStore(), kMirrorKey, kKeptKeysValue, &kept), 0u);
  EXPECT_TRUE(kept.has_value());
}

// The settings kept for a restore as the one text that a backup holds a
// copy of: back as they were (a key at its default stays one; a key our
// writes never change is not taken); any other text is refused.
TEST(KeptSettingsTextTest, RoundTripsAndRefusesAnyOtherText) {
  DesktopProxyState state;
  state.mode = "manual";
  state.http = {"corp.example", 3128};
  state.socks = {"socks.corp", 1080};
  state.ignoreHosts = {"localhost", "*.corp", "100%=ok"};
  DesktopProxyKeys keys = {{"mode", "'manual'"},
                           {"http/host", "'corp.example'"},
                           {"http/use-authentication", "true"},
                           {"autoconfig-url", std::nullopt},
                           {"http/authentication-password", "'corp-secret'"}};
  const std::string text = EncodeKeptSettings(state, keys);
  EXPECT_EQ(text.find("corp-secret"), std::string::npos) << text;
  DesktopProxyState backState;
  DesktopProxyKeys backKeys;
  ASSERT_TRUE(DecodeKeptSettings(text, &backState, &backKeys)) << text;
  EXPECT_TRUE(backState == state) << EncodeDesktopState(backState);
  keys.erase("http/authentication-password");
  EXPECT_EQ(backKeys, keys);

  const std::string refused[] = {"",
                                 "state=\n",
                                 text.substr(0, text.size() - 1),  // cut inside its last line
                                 text + "keys=\n",
                                 "keys=\nstate=\n",
                                 "state=%zz\nkeys=\n",
                                 "state=mode\nkeys=\n",  // a line without "="
                                 "state=\nkeys=%3Dx\n"};  // a key without a name
  for (const std::string& bad : refused) {
    EXPECT_FALSE(DecodeKeptSettings(bad, &backState, &backKeys)) << bad;
  }
}

TEST(GVariantTextTest, StringsAndArraysRoundTrip) {
  const std::vector<std::string> items = {"plain", "it's", "back\\slash", "tab\there", "ü"};
  std::vector<std::string> parsed;
  ASSERT_TRUE(ParseGVariantStringArray(GVariantStringArray(items), &parsed));
  EXPECT_EQ(parsed, items);
  ASSERT_TRUE(ParseGVariantStringArray("@as []", &parsed));
  EXPECT_TRUE(parsed.empty());
  ASSERT_TRUE(ParseGVariantStringArray("['a', \"b'c\"]", &parsed));
  EXPECT_EQ(parsed, (std::vector<std::string>{"a", "b'c"}));
  std::string text;
  EXPECT_TRUE(ParseGVariantString("'\\u00e9'", &text));
  EXPECT_EQ(text, "é");
  EXPECT_FALSE(ParseGVariantString("'open", &text));
}

}  // namespace
}  // namespace tarnwick::platform
