/*
 * Checks Store, and WinPrefs for the connect way, through a real preference file under a temporary
 * home. A test puts values in place with writePrefs or Store's own setters, runs the returned
 * tasks to their end, and then compares what the getters give with what the file holds. Calling
 * Store::reload between a write and a read makes the value come from disk instead of memory. The
 * account epoch is shared by the whole process, so tests compare it with a value they read
 * themselves, not with a fixed number.
 */
#include "app/base/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "app/async/completion.h"
#include "app/base/secure_box.h"
#include "app/testing/store_test_fixture.h"
#include "app/base/win_prefs.h"
#include "platform/user_data_protection.h"

namespace tarnwick::app {
namespace {

using Json = nlohmann::ordered_json;
using ::testing::HasSubstr;
using ::testing::Not;
namespace k = prefs_keys;

// Two entries make index 1, which fillAccountData selects, a real server, and the non-ASCII names
// have to survive storing and reading too.
const QList<ProxyNode> kNodes = {{"香港 01", "vless://a@h1:443"}, {"日本 02", "trojan://p@h2:443"}};

class StoreTest : public StoreFixture {
 protected:
  // Stores a node list, a selection and a subscription for the account.
  void fillAccountData() {
    // One epoch serves all four writes because nothing here clears the account in between; a
    // clearing would make the later ones be dropped.
    const qint64 e = Store::accountEpoch();
    run(Store::saveNodes(kNodes, e));
    run(Store::saveSelected(1, e));
    run(Store::saveSub("https://sub.example.com/s", e));
    // Written on a worker thread: a real event loop waits for it.
    QCoro::waitFor(Store::saveLatencyCache("{\"a\":1}", e));
  }
  // Looks at the file itself, since a getter returns its default for a missing key and so cannot
  // tell a removed value from a default one.
  bool fileHas(const char* key) { return fileJson().contains(key); }
};

// Reads on a missing file must not create it, which the last line checks after all the getters
// ran. getSubRefreshJitter does not fit in this list: it stores the value it draws.
TEST_F(StoreTest, EmptyFileReadsTheDefaults) {
  EXPECT_EQ(run(Store::getToken()), "");
  EXPECT_EQ(run(Store::getEmail()), "");
  EXPECT_EQ(run(Store::getSession()), std::nullopt);
  EXPECT_EQ(run(Store::getSessionAt()), std::nullopt);
  EXPECT_TRUE(run(Store::getNodes()).isEmpty());
  EXPECT_EQ(run(Store::getNodesUpdatedAt()), 0);
  EXPECT_EQ(run(Store::getSelected()), 0);
  EXPECT_EQ(run(Store::getSub()), "");
  EXPECT_EQ(run(Store::getLatencyCache()), "");
  EXPECT_EQ(run(Store::getRunningSnapshot()), std::nullopt);
  EXPECT_EQ(run(Store::getMode()), "Rule");
  EXPECT_EQ(run(WinPrefs::getConnectWay()), "fast");
  EXPECT_TRUE(run(Store::getCustomRulesText()).isEmpty());
  EXPECT_FALSE(run(Store::getCustomRulesOn()));
  EXPECT_TRUE(run(Store::getAutoFastest()));
  EXPECT_TRUE(run(Store::getAutoReconnect()));
  EXPECT_EQ(run(Store::getLocale()), "");
  EXPECT_EQ(run(Store::getPaletteChoice()), std::make_pair(QString(), QString()));
  EXPECT_EQ(run(Store::getSubRefreshDay()), "");
  EXPECT_EQ(run(Store::getIgnoredVersion()), "");
  EXPECT_FALSE(QFileInfo::exists(prefsPath())) << "reading writes nothing";
}

// No value is converted to the expected type: "3" does not become 3, 1.5 is not cut to 1, the
// number 1 is not true, and true is not a time. Each getter falls back as if its key were missing.
TEST_F(StoreTest, ValuesOfTheWrongTypeReadAsDefaults) {
  writePrefs(Json{{k::kSelected, "3"},
                  {k::kNodesUpdatedAt, 1.5},
                  {k::kAutoFastest, "false"},
                  {k::kCustomRulesOn, 1},
                  {k::kLocale, 7},
                  {k::kSessionAt, true},
                  {k::kToken, 12}});
  EXPECT_EQ(run(Store::getSelected()), 0);
  EXPECT_EQ(run(Store::getNodesUpdatedAt()), 0);
  // The default is true here, so this shows that the text "false" is ignored and not read as off.
  EXPECT_TRUE(run(Store::getAutoFastest()));
  EXPECT_FALSE(run(Store::getCustomRulesOn()));
  EXPECT_EQ(run(Store::getLocale()), "");
  EXPECT_EQ(run(Store::getSessionAt()), std::nullopt);
  EXPECT_EQ(run(Store::getToken()), "");
}

TEST_F(StoreTest, ModeAndWayReadOnlyTheirExactWords) {
  // The same stored value goes under both keys, so a word valid for one is also tried as a foreign
  // word for the other: "tun" gives way "tun" but mode "Rule". Matching is case-sensitive, as
  // "global" and "TUN" show.
  const struct {
    Json stored;
    const char* mode;
    const char* way;
  } cases[] = {
      {"Global", "Global", "fast"}, {"global", "Rule", "fast"}, {"Rule", "Rule", "fast"},
      {"tun", "Rule", "tun"},       {"TUN", "Rule", "fast"},    {5, "Rule", "fast"},
  };
  for (const auto& c : cases) {
    writePrefs(Json{{k::kMode, c.stored}, {k::kConnectWay, c.stored}});
    EXPECT_EQ(run(Store::getMode()), c.mode) << c.stored.dump();
    EXPECT_EQ(run(WinPrefs::getConnectWay()), c.way) << c.stored.dump();
  }
  // Setters replace an unknown word before storing it. The fallback for the way differs by
  // direction: writing "" or "global" stores "tun", while reading an unknown stored word gives
  // "fast".
  const struct {
    const char* given;
    const char* mode;
    const char* way;
  } writes[] = {{"Global", "Global", "tun"},
                {"global", "Rule", "tun"},
                {"fast", "Rule", "fast"},
                {"", "Rule", "tun"}};
  for (const auto& w : writes) {
    run(Store::saveMode(w.given));
    run(WinPrefs::setConnectWay(w.given));
    EXPECT_EQ(fileJson()[k::kMode], w.mode) << w.given;
    EXPECT_EQ(fileJson()[k::kConnectWay], w.way) << w.given;
  }
}

// Every value written differs from its default, so a write that got lost would show up after the
// reload.
TEST_F(StoreTest, SettingsRoundTripThroughTheFile) {
  run(Store::setCustomRulesOn(true));
  run(Store::setAutoFastest(false));
  run(Store::setAutoReconnect(false));
  run(Store::setLocale("zh-Hant"));
  run(Store::setSubRefreshDay("2025-06-15"));
  run(Store::setIgnoredVersion("1.2.3"));
  Store::reload();
  EXPECT_TRUE(run(Store::getCustomRulesOn()));
  EXPECT_FALSE(run(Store::getAutoFastest()));
  EXPECT_FALSE(run(Store::getAutoReconnect()));
  EXPECT_EQ(run(Store::getLocale()), "zh-Hant");
  EXPECT_EQ(run(Store::getSubRefreshDay()), "2025-06-15");
  EXPECT_EQ(run(Store::getIgnoredVersion()), "1.2.3");
  // The switch is stored as a JSON boolean; a number would read back as the default, as the
  // wrong-type test shows.
  EXPECT_EQ(fileJson()[k::kCustomRulesOn], true);
}

TEST_F(StoreTest, SecureValuesAreStoredSealedAndReadBack) {
  run(Store::saveAuth("tok-secret-1234", "me@example.com"));
  // No epoch is passed, so this write is not tied to the account's epoch; a caller that waits
  // before saving has to pass the one it read first.
  run(Store::saveSession(Json{{"plan", "pro"}}));
  QCoro::waitFor(Store::saveLatencyCache("{\"roundAt\":42}", Store::accountEpoch()));
  const QByteArray bytes = fileBytes();
  EXPECT_THAT(bytes.toStdString(), Not(HasSubstr("tok-secret-1234")));
  EXPECT_THAT(bytes.toStdString(), Not(HasSubstr("me@example.com")));
  EXPECT_THAT(bytes.toStdString(), Not(HasSubstr("pro")));
  EXPECT_THAT(bytes.toStdString(), Not(HasSubstr("roundAt")));
  // The text searches above would also pass if a key were missing or garbled; this requires each
  // value to be present as a string in sealed form.
  for (const char* key : {k::kToken, k::kEmail, k::kSession, k::kLatencyCache}) {
    EXPECT_TRUE(SecureBox::isSealed(QString::fromStdString(fileJson()[key].get<std::string>())))
        << key;
  }
  Store::reload();
  EXPECT_EQ(run(Store::getToken()), "tok-secret-1234");
  EXPECT_EQ(run(Store::getEmail()), "me@example.com");
  EXPECT_EQ(run(Store::getSession()), (Json{{"plan", "pro"}}));
  // saveSession stamps the time along with the record, and the test clock has not moved since.
  EXPECT_EQ(run(Store::getSessionAt()), clock_.wallMs());
  EXPECT_EQ(run(Store::getLatencyCache()), "{\"roundAt\":42}");
}

// A plain value under a secure key is still accepted, and reading it rewrites it sealed. The final
// read after the reload proves that the sealed copy opens to the same text.
TEST_F(StoreTest, APlainSecureValueIsReadAndThenStoredSealed) {
  writePrefs(Json{{k::kToken, "plain-token"}, {k::kSubUrl, "https://s/x"}});
  EXPECT_EQ(run(Store::getToken()), "plain-token");
  EXPECT_EQ(run(Store::getSub()), "https://s/x");
  const Json stored = fileJson();
  EXPECT_TRUE(SecureBox::isSealed(QString::fromStdString(stored[k::kToken].get<std::string>())));
  EXPECT_TRUE(SecureBox::isSealed(QString::fromStdString(stored[k::kSubUrl].get<std::string>())));
  Store::reload();
  EXPECT_EQ(run(Store::getToken()), "plain-token");
}

TEST_F(StoreTest, ASealedValueThatDoesNotOpenReadsEmpty) {
  // A well-formed sealed value made with a different key, so it fails on opening and not on its
  // format. The e-mail value below fails earlier, because its text is not base64. Both must read
  // as "", never as the raw stored text.
  const std::string key(platform::kUserKeyBytes, 'z');
  const auto foreign = platform::SealWithKey(key, platform::CurrentProtectionBinding(), "t");
  const QString sealed = QString(SecureBox::kSealedPrefix) +
                         QString::fromLatin1(QByteArray::fromStdString(*foreign).toBase64());
  writePrefs(Json{{k::kToken, sealed.toStdString()}, {k::kEmail, "TWSEAL1:not base64!"}});
  EXPECT_EQ(run(Store::getToken()), "");
  EXPECT_EQ(run(Store::getEmail()), "");
}

TEST_F(StoreTest, WithoutSealingNoSecureValueIsWritten) {
  // No product data folder, so no per-user key; the preference file itself
  // has a place.
  tempHome_.setEnv("HOME", std::nullopt);
  tempHome_.setEnv("XDG_DATA_HOME", std::nullopt);
  run(Store::saveAuth("tok", "me@example.com"));
  run(Store::saveNodes(kNodes, Store::accountEpoch()));
  run(Store::setLocale("en"));
  EXPECT_FALSE(fileHas(k::kToken));
  EXPECT_FALSE(fileHas(k::kNodes));
  // The time is a plain key and could have been written, but it belongs to the list: without the
  // list it must not claim a fresh update.
  EXPECT_FALSE(fileHas(k::kNodesUpdatedAt));
  EXPECT_TRUE(fileHas(k::kLocale));
  // The unsealed token is not kept in memory either, so a value that could not be stored does not
  // appear to be saved.
  EXPECT_EQ(run(Store::getToken()), "");
}

TEST_F(StoreTest, SaveAuthClearsTheServersOnlyForAnotherAccount) {
  const struct {
    const char* storedToken;
    const char* storedEmail;
    const char* newEmail;
    bool clears;
  } cases[] = {
      {"tok", "Me@Example.com", "  me@example.COM ", false},
      {"tok", "me@example.com", "me@example.com", false},
      {"tok", "me@example.com", "you@example.com", true},
      {"", "me@example.com", "me@example.com", true},
  };
  for (const auto& c : cases) {
    writePrefs(Json::object());
    if (*c.storedToken) run(Store::saveAuth(c.storedToken, c.storedEmail));
    // Has to follow the first saveAuth: with no login stored, that call itself clears the account
    // data and moves the epoch, and would wipe anything filled in before it.
    fillAccountData();
    const qint64 epoch = Store::accountEpoch();
    run(Store::saveAuth("new-token", c.newEmail));
    EXPECT_EQ(run(Store::getNodes()).isEmpty(), c.clears) << c.newEmail;
    EXPECT_EQ(Store::accountEpoch() != epoch, c.clears) << c.newEmail;
    EXPECT_EQ(run(Store::getToken()), "new-token");
    // The address is kept exactly as given, spaces and capitals included; the normal form serves
    // the comparison only.
    EXPECT_EQ(run(Store::getEmail()), c.newEmail);
  }
  EXPECT_TRUE(Store::accountChanged("a", "a", ""));
  EXPECT_FALSE(Store::accountChanged(" A ", "a", "t"));
}

TEST_F(StoreTest, ClearAccountNodesRemovesTheAccountDataOnly) {
  // The login comes first because saving it into an empty store clears account data, which would
  // undo fillAccountData.
  run(Store::saveAuth("tok", "me@example.com"));
  fillAccountData();
  run(Store::saveRunningSnapshot(Json{{"tag", "x"}}, Store::accountEpoch()));
  run(Store::setLocale("en"));
  const qint64 epoch = Store::accountEpoch();
  run(Store::clearAccountNodes());
  // One clearing moves the epoch by exactly one step, however many keys it removes.
  EXPECT_EQ(Store::accountEpoch(), epoch + 1);
  for (const char* gone :
       {k::kNodes, k::kSelected, k::kNodesUpdatedAt, k::kLatencyCache, k::kSubUrl}) {
    EXPECT_FALSE(fileHas(gone)) << gone;
  }
  for (const char* kept : {k::kToken, k::kEmail, k::kRunningSnapshot, k::kLocale}) {
    EXPECT_TRUE(fileHas(kept)) << kept;
  }
}

TEST_F(StoreTest, EveryAccountDataListenerRunsInOrderEvenAfterOneFails) {
  QStringList runs;
  Store::addAccountDataListener([&]() -> QCoro::Task<> {
    runs.append("first");
    co_return;
  });
  Store::addAccountDataListener([&]() -> QCoro::Task<> {
    runs.append("failing");
    throw std::runtime_error("secret store gone");
    // Never reached, but it makes the lambda a coroutine, so the exception is carried by the
    // returned task instead of leaving the call directly.
    co_return;
  });
  const int removed = Store::addAccountDataListener([&]() -> QCoro::Task<> {
    runs.append("removed");
    co_return;
  });
  Store::addAccountDataListener([&]() -> QCoro::Task<> {
    runs.append("last");
    co_return;
  });
  // Removal by number must take out this listener alone; the ones added before and after it keep
  // their places.
  Store::removeAccountDataListener(removed);
  fillAccountData();
  run(Store::clearAccountNodes());
  EXPECT_EQ(runs, QStringList({"first", "failing", "last"}));
  EXPECT_FALSE(fileHas(k::kNodes)) << "a failing listener does not stop the clearing";
}

TEST_F(StoreTest, ClearAuthRemovesTheLoginAndThePlanAlertMark) {
  run(Store::saveAuth("tok", "me@example.com"));
  run(Store::saveSession(Json{{"a", 1}}));
  run(Store::setRaw(k::kPlanAlertShown, "2025-06-15"));
  fillAccountData();
  run(Store::clearAuth());
  for (const char* gone : {k::kPlanAlertShown, k::kToken, k::kEmail, k::kSession, k::kSessionAt}) {
    EXPECT_FALSE(fileHas(gone)) << gone;
  }
  // Clearing the login leaves the server list alone. A full logout therefore also needs
  // clearAccountNodes.
  EXPECT_TRUE(fileHas(k::kNodes));
}

// Every epoch-guarded write of account data, each given a stale epoch.
TEST_F(StoreTest, WritesWithAStaleEpochAreDropped) {
  const qint64 stale = Store::accountEpoch();
  // Moves the epoch even though no account data is stored, which leaves the value read above one
  // step behind: if it was 4, the store is now at 5 and a write carrying 4 is dropped.
  run(Store::clearAccountNodes());
  run(Store::saveNodes(kNodes, stale));
  run(Store::saveSelected(3, stale));
  run(Store::saveSub("https://s", stale));
  run(Store::saveLatencyCache("x", stale));
  run(Store::saveRunningSnapshot(Json{{"a", 1}}, stale));
  run(Store::saveSession(Json{{"a", 1}}, stale));
  for (const char* key : {k::kNodes, k::kNodesUpdatedAt, k::kSelected, k::kSubUrl, k::kLatencyCache,
                          k::kRunningSnapshot, k::kSession, k::kSessionAt}) {
    EXPECT_FALSE(fileHas(key)) << key;
  }
  // The same kind of write with the current epoch lands, so the drops above come from the epoch
  // and not from some other refusal.
  const qint64 current = Store::accountEpoch();
  run(Store::saveNodes(kNodes, current));
  run(Store::saveSelected(1, current));
  EXPECT_EQ(run(Store::getNodes()), kNodes);
  EXPECT_EQ(run(Store::getSelected()), 1);
  EXPECT_EQ(run(Store::getNodesUpdatedAt()), clock_.wallMs());
}

TEST_F(StoreTest, AWriterThatStartedBeforeTheClearingCannotWriteDuringIt) {
  Completion<bool> forgetDone;
  // Holds clearAccountNodes between its two steps: the epoch has moved, but the keys are removed
  // only after the listeners finish. That gap is where a late writer could do harm.
  Store::addAccountDataListener([&]() -> QCoro::Task<> { co_await forgetDone; });
  fillAccountData();
  const qint64 writerEpoch = Store::accountEpoch();  // read before the writer's wait

  bool cleared = false;
  // No captures: the closure of a lambda called in place is gone before the
  // coroutine resumes.
  auto clearing = [](bool& done) -> QCoro::Task<> {
    co_await Store::clearAccountNodes();
    done = true;
  }(cleared);
  EXPECT_FALSE(cleared) << "clearing waits for the listener";
  EXPECT_NE(Store::accountEpoch(), writerEpoch) << "the epoch moved before the wait";

  const QList<ProxyNode> late = {{"late", "ss://x"}};
  run(Store::saveNodes(late, writerEpoch));
  // The old list is still readable here because the removal has not run yet; what matters is that
  // "late" did not replace it.
  EXPECT_EQ(run(Store::getNodes()), kNodes) << "the late write did not land";

  // Ends the listener's wait, so the clearing can go on to remove the keys.
  forgetDone.complete(true);
  clock_.settle();
  EXPECT_TRUE(cleared);
  EXPECT_FALSE(fileHas(k::kNodes));
  EXPECT_FALSE(fileHas(k::kNodesUpdatedAt));
}

// "[1,2]" and "\"x\"" are valid JSON but not objects, while "{bad" and "" do not parse. All four
// must give no value, without an exception reaching the caller.
TEST_F(StoreTest, SessionAndSnapshotReadOnlyJsonObjects) {
  const struct {
    const char* stored;
    bool object;
  } cases[] = {
      {R"({"a":1})", true}, {"[1,2]", false}, {"\"x\"", false}, {"{bad", false}, {"", false}};
  for (const auto& c : cases) {
    writePrefs(Json{{k::kSession, c.stored}, {k::kRunningSnapshot, c.stored}});
    EXPECT_EQ(run(Store::getSession()).has_value(), c.object) << c.stored;
    EXPECT_EQ(run(Store::getRunningSnapshot()).has_value(), c.object) << c.stored;
  }
  run(Store::clearRunningSnapshot());
  EXPECT_FALSE(fileHas(k::kRunningSnapshot));
}

// The time stamp is written on a worker, and is on disk when its task ends.
TEST_F(StoreTest, TouchSessionAtSetsNowWithoutAnyCheckOffTheCallingThread) {
  // Moves the epoch first; touchSessionAt takes none, so the stamp must be written all the same.
  run(Store::clearAccountNodes());
  clock_.advance(std::chrono::seconds(5));
  // Counting starts after the clearing, so that only the write made by touchSessionAt is in the
  // totals.
  const auto writes = countWriteThreads();
  run(Store::touchSessionAt());
  EXPECT_EQ(writes->onTestThread, 0);
  EXPECT_EQ(writes->elsewhere, 1);
  EXPECT_EQ(fileJson()[k::kSessionAt], clock_.wallMs());
  EXPECT_EQ(run(Store::getSessionAt()), clock_.wallMs());
}

TEST_F(StoreTest, JitterOutsideItsRangeIsDrawnAgainAndStored) {
  // 60 and -1 lie just outside 0 to 59, "7" is in range but is text, and the null value stands for
  // a file without the key.
  for (const Json& stored : {Json(60), Json(-1), Json("7"), Json()}) {
    writePrefs(stored.is_null() ? Json::object() : Json{{k::kSubRefreshJitter, stored}});
    const qint64 drawn = run(Store::getSubRefreshJitter());
    EXPECT_GE(drawn, 0) << stored.dump();
    EXPECT_LE(drawn, 59) << stored.dump();
    EXPECT_EQ(fileJson()[k::kSubRefreshJitter], drawn);
    EXPECT_EQ(run(Store::getSubRefreshJitter()), drawn) << "drawn once";
  }
  // 0 is a valid delay and must not be mistaken for a missing one, which would draw again.
  writePrefs(Json{{k::kSubRefreshJitter, 0}});
  EXPECT_EQ(run(Store::getSubRefreshJitter()), 0);
}

TEST_F(StoreTest, TheLaterPaletteChoiceWins) {
  // Both calls are made before either task is run. The second pair must win as a whole: its empty
  // palette replaces "night" and does not leave a mix of the two choices.
  auto first = Store::setPaletteChoice("night", "kraft");
  auto second = Store::setPaletteChoice("", "cream");
  run(std::move(first));
  run(std::move(second));
  EXPECT_EQ(run(Store::getPaletteChoice()), std::make_pair(QString(), QString("cream")));
  // An empty choice is stored as "", the key is not removed.
  EXPECT_EQ(fileJson()[k::kPalette], "");
  EXPECT_EQ(fileJson()[k::kPaletteLight], "cream");
}

TEST_F(StoreTest, RawAccessIsLimitedToTheKeysOtherPartsOwn) {
  for (const char* key : {k::kDiagLog, k::kPlanAlertShown, k::kUpdateReconnect,
                          k::kUpdateReconnectRestored, k::kUpdateInAppAt}) {
    run(Store::setRaw(key, "v"));
    EXPECT_EQ(run(Store::getRaw(key)), "v") << key;
    run(Store::removeRaw(key));
    EXPECT_EQ(run(Store::getRaw(key)), std::nullopt) << key;
  }
  // For a key outside the list the refusal is silent: the write and the removal leave "en" in
  // place, and the read gives nothing although the file has a value.
  run(Store::setLocale("en"));
  run(Store::setRaw(k::kLocale, "de"));
  run(Store::removeRaw(k::kLocale));
  EXPECT_EQ(run(Store::getRaw(k::kLocale)), std::nullopt);
  EXPECT_EQ(run(Store::getLocale()), "en");
}

// Differs from a file that does not parse, which is left untouched: here the content was read in
// full, so the next write may replace it. The array leaves no trace in the result.
TEST_F(StoreTest, AFileThatIsJsonButNotAnObjectCountsAsEmptyAndIsReplaced) {
  writePrefs(QByteArray("[1,2,3]"));
  EXPECT_EQ(run(Store::getLocale()), "");
  EXPECT_THAT(DiagLog::lines().join('\n').toStdString(), HasSubstr("不是 JSON 对象"));
  run(Store::setLocale("ja"));
  EXPECT_EQ(fileJson(), (Json{{k::kLocale, "ja"}}));
}

TEST_F(StoreTest, AnUnreadableOrBrokenFileIsNeverOverwritten) {
  writePrefs(Json{{k::kLocale, "ko"}});
  const QByteArray good = fileBytes();

  // Held open by another program: defaults, no write, read again later.
  bool locked = true;
  // The reader refers to a local variable, so it has to be taken out again before the test ends.
  PrefsFile::instance().setReader([&](const QString& path) {
    if (locked) return FileRead{FileRead::Status::fileSystemError, {}, "in use"};
    return readWholeFile(path);
  });
  EXPECT_EQ(run(Store::getLocale()), "");
  // Writing now would store a file holding this one key and lose the locale, so the change must
  // not reach the disk.
  run(Store::setAutoFastest(false));
  EXPECT_EQ(fileBytes(), good);
  locked = false;
  // No reload is needed: a failed read is not remembered as an empty file, and the next access
  // tries again.
  EXPECT_EQ(run(Store::getLocale()), "ko");
  run(Store::setAutoFastest(false));
  // Both keys are present, so the write merged into what was read after the file became available.
  EXPECT_EQ(fileJson(), (Json{{k::kLocale, "ko"}, {k::kAutoFastest, false}}));
  PrefsFile::instance().setReader(nullptr);

  // Not JSON at all: the same.
  writePrefs(QByteArray("{\"pref_locale\":\"ko\","));
  EXPECT_EQ(run(Store::getLocale()), "");
  run(Store::setLocale("en"));
  EXPECT_EQ(fileBytes(), QByteArray("{\"pref_locale\":\"ko\","));
  writePrefs(Json{{k::kLocale, "ru"}});
  EXPECT_EQ(run(Store::getLocale()), "ru");
}

// Copying or writing such a tree would overflow the stack; the diagnostic
// log saves itself through this file, so that would repeat at every start.
TEST_F(StoreTest, AFileNestedTooDeeplyIsTreatedLikeABrokenOne) {
  const int depth = 100'000;
  // The first shape hides the nesting behind a good locale, the second nests from the root.
  // Neither may be used in part: the locale reads "" even where "ko" comes before the deep value.
  for (const QByteArray& deep :
       {QByteArray("{\"pref_locale\":\"ko\",\"x\":") + QByteArray(depth, '[') +
            QByteArray(depth, ']') + "}",
        QByteArray(depth, '[') + QByteArray(depth, ']')}) {
    writePrefs(deep);
    EXPECT_EQ(run(Store::getLocale()), "");
    run(Store::setLocale("en"));
    EXPECT_EQ(fileBytes(), deep);
    // The second shape has an array at its root, but it must be reported as broken JSON and not as
    // a non-object, since a non-object file gets overwritten.
    EXPECT_THAT(DiagLog::lines().join('\n').toStdString(), HasSubstr("不是合法 JSON"));
  }
  writePrefs(Json{{k::kLocale, "ru"}});
  EXPECT_EQ(run(Store::getLocale()), "ru");
}

TEST_F(StoreTest, WritesGoToAPrivateFileInTheConfigFolder) {
  EXPECT_EQ(prefsPath(), QString::fromStdString(tempHome_.configHome()) + "/Tarnwick/prefs.json");
  run(Store::setLocale("en"));
  EXPECT_EQ(QFileInfo(prefsPath()).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
  // A relative XDG_CONFIG_HOME is ignored and the path falls back to .config under the home
  // folder.
  tempHome_.setEnv("XDG_CONFIG_HOME", "relative/path");
  EXPECT_EQ(prefsPath(), QString::fromStdString(tempHome_.home()) + "/.config/Tarnwick/prefs.json");
}

// The runner ends the process without destructors and the module is not
// told: a write that completed must be on disk already.
TEST_F(StoreTest, AKilledProcessLosesNoCompletedWrite) {
  // The child works on its own copy of memory, so the file is all it can hand back to the parent.
  // It must end by the signal or _exit and never return into the test runner.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto a = Store::saveAuth("tok-kill", "kill@example.com");
    // The epoch is read after saveAuth, which moves it when no login was stored; an earlier
    // reading would get this write dropped.
    auto b = Store::saveNodes(kNodes, Store::accountEpoch());
    auto c = Store::saveMode("Global");
    auto d = WinPrefs::setConnectWay("tun");
    // No event loop runs here: each task must be complete when its call returns, or exit code 3
    // tells the parent which stage failed.
    if (!a.isReady() || !b.isReady() || !c.isReady() || !d.isReady()) ::_exit(3);
    ::kill(::getpid(), SIGKILL);
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exit code " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGKILL);

  // The parent's memory knows nothing of the child's writes, so it has to read the file again.
  Store::reload();
  EXPECT_EQ(run(Store::getToken()), "tok-kill");
  EXPECT_EQ(run(Store::getEmail()), "kill@example.com");
  EXPECT_EQ(run(Store::getNodes()), kNodes);
  EXPECT_EQ(run(Store::getMode()), "Global");
  EXPECT_EQ(run(WinPrefs::getConnectWay()), "tun");
}

}  // namespace
}  // namespace tarnwick::app
