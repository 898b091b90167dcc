/*
 * Tests the start-up check on reads and renames scripted by FakeFile, with the fixture's clock
 * measuring the pauses. A test builds a FakeFile, runs the check through its Io, then compares the
 * note, the number of reads and the recorded renames. The last two tests use a real file in the
 * fixture's home together with Store, to show what the store holds once the check has ended.
 */
#include "app/base/prefs_file_guard.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

#include "app/testing/store_test_fixture.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

// The bytes end at the first NUL, as with any C string.
FileRead ok(const char* bytes) { return {FileRead::Status::ok, QByteArray(bytes), {}}; }
FileRead locked(const char* error = "locked") {
  return {FileRead::Status::fileSystemError, {}, error};
}

const QString kPath = "/cfg/Tarnwick/prefs.json";

// A file whose reads follow a script (the last entry repeats).
struct FakeFile {
  // The functions made by io() point back at this object, so it must outlive every check that uses
  // them.
  explicit FakeFile(std::deque<FileRead> r, bool e = true, std::optional<QString> renameErr = {})
      : reads(std::move(r)), exists(e), renameError(std::move(renameErr)) {}

  // Must hold at least one entry: front() on an empty deque is undefined.
  std::deque<FileRead> reads;
  bool exists;
  std::optional<QString> renameError;
  int readCount = 0;
  // Targets of successful renames only; an empty list means the file stayed where it was.
  QStringList renamedTo;

  PrefsFileGuard::Io io() {
    PrefsFileGuard::Io io;
    io.locate = []() -> QCoro::Task<std::optional<QString>> { co_return kPath; };
    io.exists = [this](const QString&) { return exists; };
    io.read = [this](const QString& path) {
      EXPECT_EQ(path, kPath);
      ++readCount;
      // The last entry is never popped, so a single locked() plays a file held forever, and a
      // single broken reading is the same again on the recheck.
      FileRead r = reads.front();
      if (reads.size() > 1) reads.pop_front();
      return r;
    };
    io.rename = [this](const QString& from, const QString& to) {
      EXPECT_EQ(from, kPath);
      if (!renameError) renamedTo << to;
      return renameError;
    };
    return io;
  }
};

class PrefsFileGuardTest : public StoreFixture {
 protected:
  std::optional<QString> check(FakeFile& file, int attempts = 10) {
    return run(PrefsFileGuard::checkAndRepair(kPath, attempts, file.io()));
  }
  // Reads the clock when called, so call it after the check: the 400 ms recheck pause can carry
  // the time into the next second.
  QString backupName() {
    return "prefs.json.broken-" + clock_.wallNow().toString("yyyyMMdd-HHmmss");
  }
  // Takes the parser's own wording, so the expected notes do not fix it. The bytes must be broken,
  // since the result is dereferenced unchecked.
  static QString reasonOf(const char* bytes) { return *PrefsFileGuard::brokenReason(bytes); }
};

TEST_F(PrefsFileGuardTest, HealthyOrForgivableFilesAreLeftAlone) {
  const struct {
    const char* what;
    std::deque<FileRead> reads;
    // One read settles a sound file; a second one happens only as the recheck of a broken one.
    int expectedReads;
  } cases[] = {
      {"empty file", {ok("")}, 1},
      {"a JSON list", {ok("[1,null]")}, 1},
      {"a healthy object", {ok(R"({"pref_locale":"en"})")}, 1},
      {"broken at first, healthy 400 ms later", {ok("{bad"), ok("{}")}, 2},
  };
  for (const auto& c : cases) {
    FakeFile file{c.reads};
    EXPECT_EQ(check(file), std::nullopt) << c.what;
    EXPECT_EQ(file.readCount, c.expectedReads) << c.what;
    EXPECT_TRUE(file.renamedTo.isEmpty()) << c.what;
  }
  // The script is there only to be non-empty; with `exists` false the check ends before reading.
  FakeFile missing{{ok("")}, false};
  EXPECT_EQ(check(missing), std::nullopt);
  EXPECT_EQ(missing.readCount, 0);
}

TEST_F(PrefsFileGuardTest, ReadsAreRetriedWhileTheFileIsHeld) {
  FakeFile thirdTime{{locked(), locked(), ok("{}")}};
  const qint64 start = clock_.steadyMs();
  EXPECT_EQ(check(thirdTime), "设置文件（前 2 次被占用，第 3 次才读到：locked）");
  // Two failed reads, each followed by a 300 ms pause; the healthy third read needs no recheck.
  EXPECT_EQ(clock_.steadyMs() - start, 600);

  // The third entry is the recheck. It is not counted as an attempt, so the note still speaks of
  // the second read.
  FakeFile brokenThenHealthy{{locked(), ok("{bad"), ok("{}")}};
  EXPECT_EQ(check(brokenThenHealthy), "设置文件（前 1 次被占用，第 2 次才读到：locked）");

  FakeFile never{{locked("held by scanner")}};
  const qint64 before = clock_.steadyMs();
  EXPECT_EQ(check(never),
            "设置文件读不出来（试了 10 次，可能被杀毒软件占着）：held by scanner —— "
            "先用默认设置打开界面，等它放手后会自动重新读");
  EXPECT_EQ(never.readCount, 10);
  // Ten reads have nine pauses between them.
  EXPECT_EQ(clock_.steadyMs() - before, 9 * 300);

  FakeFile fewer{{locked()}};
  // The expected start is exactly 15 characters long, spaces included, which leaves the rest of
  // the note out of the comparison.
  EXPECT_EQ(check(fewer, 3).value_or("").left(15), "设置文件读不出来（试了 3 次");
}

TEST_F(PrefsFileGuardTest, AFileBrokenTheSameWayTwiceIsMovedAside) {
  // {"a":null} is 10 bytes long, the size the note gives.
  FakeFile nulls{{ok(R"({"a":null})")}};
  const auto nullsNote = check(nulls);  // the clock now reads the time of the rename
  EXPECT_EQ(nullsNote, "设置文件坏了（有设置项的值是空的（null），10 字节），已改名备份成 " +
                           backupName() + "，这次按全新设置启动（要重新登录）");
  EXPECT_EQ(nulls.renamedTo,
            QStringList{kPath + ".broken-" + clock_.wallNow().toString("yyyyMMdd-HHmmss")});

  // Locked, then broken on the second try, then the repeated last entry as the recheck: the note
  // carries both the damage and the retry.
  FakeFile afterRetry{{locked(), ok("{bad")}};
  const auto afterRetryNote = check(afterRetry);
  EXPECT_EQ(afterRetryNote,
            "设置文件坏了（" + reasonOf("{bad") +
                "，4 字节）（前 1 次被占用，第 2 次才读到：locked），已改名备份成 " + backupName() +
                "，这次按全新设置启动（要重新登录）");
}

TEST_F(PrefsFileGuardTest, ABrokenFileThatMovesOrCannotBeMovedStays) {
  const QString reason = reasonOf("{bad");
  // Both readings are broken, but differ, which is taken as a write in progress.
  FakeFile changing{{ok("{bad"), ok("{bad2")}};
  EXPECT_EQ(check(changing), "设置文件看着是坏的（" + reason +
                                 "），但复查时内容变了（可能正被别的程序写），这次先不动它");

  // The recheck reads once without retries, so one failure is enough to leave the file alone.
  FakeFile heldOnRecheck{{ok("{bad"), locked("held")}};
  EXPECT_EQ(check(heldOnRecheck),
            "设置文件看着是坏的（" + reason + "），复查时又读不出来（held），这次先不动它");

  FakeFile renameFails{{ok("{bad")}, true, QString("denied")};
  EXPECT_EQ(check(renameFails), "设置文件坏了（" + reason + "，4 字节），改名备份失败：denied");

  for (FakeFile* f : {&changing, &heldOnRecheck, &renameFails}) EXPECT_TRUE(f->renamedTo.isEmpty());
}

TEST_F(PrefsFileGuardTest, UnexpectedFailuresBecomeANote) {
  FakeFile odd{{FileRead{FileRead::Status::otherError, {}, "odd failure"}}};
  EXPECT_EQ(check(odd), "设置文件体检出错（不影响启动）：odd failure");
  // An error that does not come from the file system ends the check at the first read, although
  // ten attempts were allowed.
  EXPECT_EQ(odd.readCount, 1);

  FakeFile throwing{{ok("")}};
  PrefsFileGuard::Io io = throwing.io();
  // Thrown by the reader itself rather than returned as a status, so it takes the catch-all path.
  io.read = [](const QString&) -> FileRead { throw std::runtime_error("reader blew up"); };
  EXPECT_EQ(run(PrefsFileGuard::checkAndRepair(kPath, 10, io)),
            "设置文件体检出错（不影响启动）：reader blew up");
}

TEST_F(PrefsFileGuardTest, LocatingTheFileIsBoundedAndNeverFatal) {
  FakeFile file{{ok("{}")}};
  PrefsFileGuard::Io io = file.io();

  io.locate = []() -> QCoro::Task<std::optional<QString>> {
    // Far beyond the 3 s limit, so the timeout wins.
    co_await scheduler().sleep(1h);
    co_return kPath;
  };
  EXPECT_EQ(run(PrefsFileGuard::checkAndRepairOnThisPlatform(10, io)),
            "找设置文件目录超过 3 秒没回，这次不体检");
  clock_.advance(1h);  // the late search ends too, leaving no frame behind

  io.locate = []() -> QCoro::Task<std::optional<QString>> {
    throw std::runtime_error("no known folder");
    // Never reached, but it makes the lambda a coroutine: the exception is kept in the task and
    // comes out when that is awaited, not at the call.
    co_return std::nullopt;
  };
  EXPECT_EQ(run(PrefsFileGuard::checkAndRepairOnThisPlatform(10, io)),
            "找设置文件目录出错（不影响启动）：no known folder");

  io.locate = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
  EXPECT_EQ(run(PrefsFileGuard::checkAndRepairOnThisPlatform(10, io)), std::nullopt);
  // Covers all three runs above: without a path nothing was read.
  EXPECT_EQ(file.readCount, 0);

  EXPECT_EQ(run(PrefsFileGuard::locate()), prefsPath());
  // Both have to go, since either one alone can supply the folder.
  tempHome_.setEnv("HOME", std::nullopt);
  tempHome_.setEnv("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(run(PrefsFileGuard::locate()), std::nullopt);
}

TEST_F(PrefsFileGuardTest, BrokenReasons) {
  // The UTF-8 rows are a stray byte after the six bytes {"a":" (offset 6), an overlong slash, a
  // surrogate, and a character cut after two of its three bytes. The nesting rows show that 200
  // levels pass while 100,000 give a reason.
  const struct {
    QByteArray bytes;
    std::optional<QString> reason;  // nullopt: not broken; "" : any reason
  } cases[] = {
      {"", std::nullopt},
      {"[null]", std::nullopt},
      {"null", std::nullopt},
      {"\"text\"", std::nullopt},
      {R"({"a":"中文","b":1})", std::nullopt},
      {R"({"a":1,"b":null})", QString("有设置项的值是空的（null）")},
      {"{bad", QString()},
      {"   ", QString()},
      {"{\"a\":\"\xff\"}", QString("Invalid UTF-8 byte 0xff (at offset 6)")},
      {"\xc0\xaf", QString("Invalid UTF-8 byte 0xc0 (at offset 0)")},
      {"\xed\xa0\x80", QString("Invalid UTF-8 byte 0xed (at offset 0)")},
      {"{}\xe4\xbd", QString("Invalid UTF-8 byte 0xe4 (at offset 2)")},
      {QByteArray(200, '[') + QByteArray(200, ']'), std::nullopt},
      {QByteArray(100'000, '[') + QByteArray(100'000, ']'),
       QString("nested deeper than 200 levels")},
  };
  for (const auto& c : cases) {
    const std::optional<QString> reason = PrefsFileGuard::brokenReason(c.bytes);
    // Stops the test on a mismatch, because the lines below dereference `reason`.
    ASSERT_EQ(reason.has_value(), c.reason.has_value()) << c.bytes.toStdString();
    if (!c.reason) continue;
    EXPECT_FALSE(reason->isEmpty());
    if (!c.reason->isEmpty()) {
      EXPECT_EQ(*reason, *c.reason);
    }
  }
}

TEST_F(PrefsFileGuardTest, BackupNameCarriesTheLocalTime) {
  // Built without a zone, so it is local time already and the conversion leaves it as it is;
  // single digits are padded, 9:05:01 becoming 090501.
  const QDateTime t(QDate(2026, 3, 7), QTime(9, 5, 1));
  EXPECT_EQ(PrefsFileGuard::backupPath("/a/prefs.json", t), "/a/prefs.json.broken-20260307-090501");
}

// The whole start-up check on a real file: a broken file is moved aside
// and the store starts empty; a healthy one is left as it is.
TEST_F(PrefsFileGuardTest, ABrokenFileOnDiskIsRenamedAndTheStoreStartsFresh) {
  const QByteArray broken = R"({"pref_locale":"en","airport_token":null})";
  writePrefs(broken);
  // Puts the old content in the store's memory, so the empty locale read after the check proves
  // that it was dropped.
  EXPECT_EQ(run(Store::getLocale()), "en");  // the store read it before the check

  const auto note = run(PrefsFileGuard::checkAndRepairOnThisPlatform());
  ASSERT_TRUE(note);
  EXPECT_TRUE(
      note->startsWith("设置文件坏了（有设置项的值是空的（null），41 字节），已改名备份成 "));
  const QString backup = PrefsFileGuard::backupPath(prefsPath(), clock_.wallNow());
  EXPECT_FALSE(QFileInfo::exists(prefsPath()));
  EXPECT_EQ(fileBytes(backup), broken);
  EXPECT_EQ(run(Store::getLocale()), "");

  // Creates a new file in place of the renamed one; the second check must leave its bytes
  // unchanged.
  run(Store::setLocale("de"));
  const QByteArray healthy = fileBytes();
  EXPECT_EQ(run(PrefsFileGuard::checkAndRepairOnThisPlatform()), std::nullopt);
  EXPECT_EQ(fileBytes(), healthy);
}

// The start-up check reads and parses the whole file; the store takes that
// reading instead of reading and parsing the file a second time, unless a
// write came between (then it reads the file as it is).
TEST_F(PrefsFileGuardTest, TheStoreTakesTheChecksReadingUnlessAWriteCameBetween) {
  writePrefs(QByteArray(R"({"pref_locale":"en"})"));
  // The check's reading differs from the disk, which shows whose reading
  // the store uses.
  PrefsFileGuard::Io io = PrefsFileGuard::defaultIo();
  // Replaces the reader of the check only; the store's own reading would still give "en".
  io.read = [](const QString&) { return ok(R"({"pref_locale":"de"})"); };
  EXPECT_EQ(run(PrefsFileGuard::checkAndRepairOnThisPlatform(10, io)), std::nullopt);
  EXPECT_EQ(run(Store::getLocale()), "de");

  // A write lands after the check read the file: the check's reading is
  // older than the file.
  io.read = [](const QString& path) {
    // Read before the write, so the check gets "en" while disk and store move on to "fr". The
    // raised write count makes adopt() turn the old reading down.
    const FileRead before = readWholeFile(path);
    EXPECT_TRUE(PrefsFile::instance().setString("pref_locale", "fr"));
    return before;
  };
  EXPECT_EQ(run(PrefsFileGuard::checkAndRepairOnThisPlatform(10, io)), std::nullopt);
  EXPECT_EQ(run(Store::getLocale()), "fr");
  EXPECT_TRUE(fileBytes().contains("\"fr\""));
}

}  // namespace
}  // namespace tarnwick::app
