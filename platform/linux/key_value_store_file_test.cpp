#include "platform/linux/key_value_store_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "platform/staged_store_edit.h"
#include "testing/temp_home.h"

namespace tarnwick::platform {
namespace {

using tarnwick::testing::TempHomeTest;

constexpr std::string_view kKey = "Software\\Test";

std::string FileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class StoreFileTest : public TempHomeTest {
 protected:
  KeyValueStoreFile store_{&UserStorePath, false};
};

TEST_F(StoreFileTest, KeepsEveryTypeAndAwkwardTextsAcrossTheFile) {
  const std::string awkward("a=b%c\r\nd\0e ü [x]", 17);
  const std::vector<StoreEdit> edits = {
      {std::string(kKey), "Text", StoreValue::String(awkward)},
      {std::string(kKey), "Name=With%Odd\nChars", StoreValue::Dword(7)},
      {std::string(kKey), "Expand", StoreValue{StoreValueType::kExpandString, 0, "%HOME%"}},
      {std::string(kKey), "Big", StoreValue{StoreValueType::kDwordBigEndian, 1, {}}},
      {std::string(kKey), "Bytes",
       StoreValue{StoreValueType::kBinary, 0, std::string("\x00\xff", 2)}},
      {"Other\\Key]", "V", StoreValue::Dword(4294967295u)},
  };
  ASSERT_TRUE(store_.apply(edits).ok);
  for (const StoreEdit& edit : edits) {
    StoreValue value;
    ASSERT_EQ(store_.readValue(edit.key, edit.name, &value), 0u) << edit.name;
    EXPECT_EQ(value, *edit.value) << edit.name;
  }
  // Keys and names compare without regard to letter case.
  StoreValue value;
  EXPECT_EQ(store_.readValue("SOFTWARE\\test", "text", &value), 0u);
  EXPECT_EQ(store_.openKey("software\\TEST"), 0u);
  EXPECT_EQ(store_.openKey("Software\\Missing"), 2u);
  EXPECT_EQ(store_.readValue(kKey, "Missing", &value), 2u);

  // Deleting one value keeps the rest; deleting a missing one succeeds.
  ASSERT_TRUE(
      store_
          .apply({{std::string(kKey), "TEXT", std::nullopt}, {"No\\Such\\Key", "X", std::nullopt}})
          .ok);
  EXPECT_EQ(store_.readValue(kKey, "Text", &value), 2u);
  EXPECT_EQ(store_.readValue(kKey, "Expand", &value), 0u);
}

TEST_F(StoreFileTest, PreparedReplacementServesOnlyTheWriteItWasMadeFor) {
  const auto edit = [](const char* name, std::uint32_t value) {
    return std::vector<StoreEdit>{{std::string(kKey), name, StoreValue::Dword(value)}};
  };
  const auto inode = [](const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : ino_t{0};
  };
  const std::string prepared = UserStorePath() + ".prepared";
  ASSERT_TRUE(store_.apply(edit("Base", 1)).ok);
  const std::string before = FileText(UserStorePath());

  // Prepared, nothing changes; the same write then moves the file in.
  store_.prepare(edit("A", 2));
  EXPECT_EQ(FileText(UserStorePath()), before);
  const ino_t preparedInode = inode(prepared);
  ASSERT_NE(preparedInode, ino_t{0});
  ASSERT_TRUE(store_.apply(edit("A", 2)).ok);
  EXPECT_EQ(inode(UserStorePath()), preparedInode);
  EXPECT_EQ(inode(prepared), ino_t{0});
  StoreValue value;
  EXPECT_EQ(store_.readValue(kKey, "A", &value), 0u);

  // Another writer (another process's store) changed the file since: the
  // prepared text would lose its value, so it is not used.
  store_.prepare(edit("B", 3));
  KeyValueStoreFile other{&UserStorePath, false};
  ASSERT_TRUE(other.apply(edit("FromOther", 4)).ok);
  ASSERT_TRUE(store_.apply(edit("B", 3)).ok);
  EXPECT_EQ(inode(prepared), ino_t{0});
  for (const char* name : {"Base", "A", "B", "FromOther"}) {
    EXPECT_EQ(store_.readValue(kKey, name, &value), 0u) << name;
  }

  // A different write, or letting it go, removes it.
  store_.prepare(edit("C", 5));
  ASSERT_TRUE(store_.apply(edit("D", 6)).ok);
  EXPECT_EQ(inode(prepared), ino_t{0});
  EXPECT_EQ(store_.readValue(kKey, "C", &value), 2u);
  store_.prepare(edit("C", 5));
  ASSERT_NE(inode(prepared), ino_t{0});
  store_.dropPrepared();
  EXPECT_EQ(inode(prepared), ino_t{0});
}

TEST_F(StoreFileTest, EveryShortNameReadsBackAsWritten) {
  // Names that would read as a comment or a section when written plainly,
  // among the escaped bytes, in every pair.
  const std::string alphabet("#;[]=%\r\n\0a ", 11);
  std::vector<StoreEdit> edits;
  for (char first : alphabet) {
    edits.push_back({std::string(kKey), std::string(1, first), StoreValue::Dword(1)});
    for (char second : alphabet) {
      edits.push_back({std::string(kKey), std::string{first, second}, StoreValue::String("v")});
    }
  }
  ASSERT_TRUE(store_.apply(edits).ok);
  for (const StoreEdit& edit : edits) {
    StoreValue value;
    ASSERT_EQ(store_.readValue(kKey, edit.name, &value), 0u) << ::testing::PrintToString(edit.name);
    EXPECT_EQ(value, *edit.value);
  }
  std::vector<StoreKeyData> keys;
  ASSERT_TRUE(ParseStoreText(FileText(UserStorePath()), &keys));
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].values.size(), edits.size());
}

TEST_F(StoreFileTest, HandWrittenFilesStayReadable) {
  // Plain leading marks where they never start a line, escapes in either
  // case, a CR or "=" unescaped inside a key, a CR ending a line.
  std::vector<StoreKeyData> keys;
  ASSERT_TRUE(
      ParseStoreText("tarnwick-store 1\r\n"
                     "# comment\n"
                     "[[Odd#Key;=\r]\n"
                     "Text=sz:#not;a[comment\r\n"
                     "Low%3dcase%0d=expand_sz:%25x%0a\r\r\n"
                     "Hash%23Inside=dword:7",
                     &keys));
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].key, "[Odd#Key;=\r");
  ASSERT_EQ(keys[0].values.size(), 3u);
  EXPECT_EQ(keys[0].values[0].second, StoreValue::String("#not;a[comment"));
  EXPECT_EQ(keys[0].values[1].first, "Low=case\r");
  EXPECT_EQ(keys[0].values[1].second,
            (StoreValue{StoreValueType::kExpandString, 0, std::string("%x\n\r")}));
  EXPECT_EQ(keys[0].values[2].first, "Hash#Inside");
}

TEST_F(StoreFileTest, UnreadableFileIsReportedAndLeftAlone) {
  ASSERT_TRUE(EnsureDir(ProductLocalDir()).ok);
  ASSERT_TRUE(WriteFileAtomic(UserStorePath(), "not a store\n").ok);
  StoreValue value;
  EXPECT_EQ(store_.openKey(kKey), 13u);
  EXPECT_EQ(store_.readValue(kKey, "X", &value), 13u);
  const OpResult result = store_.apply({{std::string(kKey), "X", StoreValue::Dword(1)}});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.op, "open");
  EXPECT_EQ(FileText(UserStorePath()), "not a store\n");

  KeyValueStoreFile machine(&MachineStorePath, true);
  EXPECT_EQ(machine.apply({{std::string(kKey), "X", StoreValue::Dword(1)}}).op, "open");
}

// A file that cannot be read is told apart from no file and from an empty
// one; set aside, it is kept byte for byte under a name of its own, never
// over an earlier one, and the store holds the edits (over its contents,
// where they read and are to be kept).
TEST_F(StoreFileTest, AnUnreadableFileIsKeptAsideAndTheStoreMadeAnew) {
  const std::string sound = "tarnwick-store 1\n[Software\\Test]\nOld=dword:1\n";
  const struct {
    const char* name;
    std::optional<std::string> bytes;  // nothing: no file
    StoreFileState state;
    std::uint32_t error;
  } cases[] = {
      {"no file", std::nullopt, StoreFileState::kMissing, 0},
      {"empty", "", StoreFileState::kEmpty, 0},
      {"garbage", "not a store\n", StoreFileState::kUnreadable, 13},
      {"NUL bytes", std::string(64, '\0'), StoreFileState::kUnreadable, 13},
      {"cut inside an escape", "tarnwick-store 1\n[Software\\Test]\nA=sz:x%0",
       StoreFileState::kUnreadable, 13},
      // What is left of the last line parses, and says something else.
      {"cut inside a value", "tarnwick-store 1\n[Software\\Test]\nA=sz:127.0",
       StoreFileState::kUnreadable, 13},
      {"sound", sound, StoreFileState::kReadable, 0},
  };
  const std::vector<StoreEdit> edits = {{std::string(kKey), "New", StoreValue::Dword(2)}};
  for (const auto& c : cases) {
    for (const bool keepContents : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (keepContents ? ", contents kept" : ""));
      tarnwick::testing::TempHome home;
      ASSERT_TRUE(EnsureDir(ProductLocalDir()).ok);
      if (c.bytes) {
        ASSERT_TRUE(WriteFileAtomic(UserStorePath(), *c.bytes).ok);
      }
      std::uint32_t error = 99;
      EXPECT_EQ(store_.fileState(&error), c.state);
      EXPECT_EQ(error, c.error);
      // Taken already: the next name.
      const std::string stamp = [] {
        char text[32];
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&now, &local);
        std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
        return std::string(text);
      }();
      const std::string taken = UserStorePath() + ".broken-" + stamp;
      if (c.bytes) {
        ASSERT_TRUE(WriteFileAtomic(taken, "earlier").ok);
      }

      std::string aside;
      ASSERT_TRUE(store_.setAside(edits, keepContents, &aside).ok);
      if (c.bytes) {
        // The second is skipped should the clock have turned meanwhile.
        EXPECT_TRUE(aside.starts_with(UserStorePath() + ".broken-")) << aside;
        EXPECT_NE(aside, taken);
        EXPECT_EQ(FileText(aside), *c.bytes);
        EXPECT_EQ(FileText(taken), "earlier");
      } else {
        EXPECT_EQ(aside, "");
      }
      StoreValue value;
      EXPECT_EQ(store_.readValue(kKey, "New", &value), 0u);
      EXPECT_EQ(value, StoreValue::Dword(2));
      EXPECT_EQ(store_.readValue(kKey, "Old", &value),
                c.state == StoreFileState::kReadable && keepContents ? 0u : 2u);
    }
  }
}

TEST_F(StoreFileTest, StagedEditRewritesOnlyItsValues) {
  ASSERT_TRUE(store_
                  .apply({{std::string(kKey), "Server", StoreValue::String("127.0.0.1:36800")},
                          {std::string(kKey), "Keep", StoreValue::String("kept")},
                          {std::string(kKey), "Gone", StoreValue::Dword(1)},
                          {"Software\\Else", "Server", StoreValue::String("untouched")}})
                  .ok);
  StagedStoreEdit staged;
  ASSERT_TRUE(StageUserStoreEdit(kKey, "Server", "127.0.0.1:36800",
                                 {{std::string(kKey), "Server", StoreValue::String("proxy=1;x\ny")},
                                  {std::string(kKey), "gone", std::nullopt},
                                  {std::string(kKey), "New", StoreValue::Dword(0)}},
                                 &staged));
  // A guard that no longer matches writes nothing.
  ASSERT_TRUE(store_.apply({{std::string(kKey), "Server", StoreValue::String("elsewhere:1")}}).ok);
  const std::string before = FileText(UserStorePath());
  EXPECT_EQ(ApplyStagedStoreEdit(staged), StagedEditResult::kGuardMismatch);
  EXPECT_EQ(FileText(UserStorePath()), before);

  ASSERT_TRUE(
      store_.apply({{std::string(kKey), "Server", StoreValue::String("127.0.0.1:36800")}}).ok);
  EXPECT_EQ(ApplyStagedStoreEdit(staged), StagedEditResult::kWritten);
  StoreValue value;
  ASSERT_EQ(store_.readValue(kKey, "Server", &value), 0u);
  EXPECT_EQ(value.text, "proxy=1;x\ny");
  EXPECT_EQ(store_.readValue(kKey, "Gone", &value), 2u);
  ASSERT_EQ(store_.readValue(kKey, "New", &value), 0u);
  EXPECT_EQ(value, StoreValue::Dword(0));
  ASSERT_EQ(store_.readValue(kKey, "Keep", &value), 0u);
  EXPECT_EQ(value.text, "kept");
  ASSERT_EQ(store_.readValue("Software\\Else", "Server", &value), 0u);
  EXPECT_EQ(value.text, "untouched");
}

// The store's content with keys and names in lower case, for comparing
// stores written by different writers.
std::map<std::string, std::map<std::string, StoreValue>> Content(const std::string& text) {
  std::vector<StoreKeyData> keys;
  EXPECT_TRUE(ParseStoreText(text, &keys)) << ::testing::PrintToString(text);
  const auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  std::map<std::string, std::map<std::string, StoreValue>> content;
  for (const StoreKeyData& key : keys) {
    for (const auto& [name, value] : key.values) content[lower(key.key)][lower(name)] = value;
  }
  return content;
}

// A crash-time edit of the store file holding `file`, which the reader
// calls unreadable: the file is kept byte for byte under a name that says
// so, and the store holds what the ordinary writer makes of the edits over
// no file, and a note of that name, which the next start takes.
void ExpectSetAsideWithOwnValues(const StagedStoreEdit& staged, const std::string& file,
                                 const std::vector<StoreEdit>& edits) {
  const std::string path = UserStorePath();
  ASSERT_EQ(::unlink(path.c_str()), 0);
  KeyValueStoreFile store(&UserStorePath, false);
  ASSERT_TRUE(store.apply(edits).ok);
  auto expected = Content(FileText(path));
  ASSERT_TRUE(WriteFileAtomic(path, file).ok);

  ASSERT_EQ(ApplyStagedStoreEdit(staged), StagedEditResult::kWritten);
  std::uint32_t error = 99;
  EXPECT_EQ(store.fileState(&error), StoreFileState::kReadable);
  StoreValue note;
  ASSERT_EQ(store.readValue(kStoreSetAsideKey, kStoreSetAsideValue, &note), 0u);
  const std::string& aside = note.text;
  EXPECT_TRUE(aside.starts_with(path + ".broken-")) << aside;
  EXPECT_EQ(FileText(aside), file);
  expected["software\\tarnwick"]["storesetaside"] = StoreValue::String(aside);
  EXPECT_EQ(Content(FileText(path)), expected);

  EXPECT_EQ(TakeStoreSetAsideNote(), aside);
  EXPECT_EQ(store.readValue(kStoreSetAsideKey, kStoreSetAsideValue, &note), 2u);
  EXPECT_EQ(TakeStoreSetAsideNote(), "");
  ::unlink(aside.c_str());
}

// What a stamp of KeepBrokenFile's says: the local time, to the second.
std::string LocalStamp() {
  char text[32];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

// A file cut inside its last line reads as something else there, so the
// reader calls it unreadable; no writer makes it whole. The ordinary one
// leaves it for the mend to set aside; the crash-time one sets it aside
// itself, never over an earlier file, named in local time as the mend names
// one, and writes its own values.
TEST_F(StoreFileTest, NoWriterMakesAStoreCutInsideALineWhole) {
  // Local time far from UTC, so a stamp in UTC would show.
  struct Zone {
    std::optional<std::string> before;
    Zone() {
      if (const char* tz = std::getenv("TZ")) before = tz;
      ::setenv("TZ", "XYZ-13", 1);
      ::tzset();
    }
    ~Zone() {
      if (before) {
        ::setenv("TZ", before->c_str(), 1);
      } else {
        ::unsetenv("TZ");
      }
      ::tzset();
    }
  } zone;
  const std::string k(kKey);
  const std::string sound =
      "tarnwick-store 1\n[Software\\Test]\nServer=sz:127.0.0.1:36800\nKept=sz:x\n";
  const std::vector<StoreEdit> edits = {{k, "Server", StoreValue::String("corp.example:3128")},
                                        {k, "Enable", StoreValue::Dword(1)},
                                        {"Software\\Other", "Flags", StoreValue::Dword(9)}};
  ASSERT_TRUE(EnsureDir(ProductLocalDir()).ok);
  const std::string path = UserStorePath();
  for (const char* cut : {"Kept=sz:manual;corp.example:31", "Flags=dword:1", "Kept=sz:"}) {
    SCOPED_TRACE(cut);
    const std::string file = sound + cut;
    ASSERT_TRUE(WriteFileAtomic(path, file).ok);
    std::uint32_t error = 0;
    ASSERT_EQ(store_.fileState(&error), StoreFileState::kUnreadable);

    store_.prepare(edits);
    EXPECT_FALSE(std::ifstream(path + ".prepared").good());
    const OpResult ordinary = store_.apply(edits);
    EXPECT_FALSE(ordinary.ok);
    EXPECT_EQ(ordinary.op, "open");
    EXPECT_EQ(ordinary.err, 13u);
    EXPECT_EQ(FileText(path), file);
    EXPECT_EQ(store_.fileState(&error), StoreFileState::kUnreadable);

    // The mend's road keeps nothing of what it sets aside, asked to or not.
    std::string aside;
    ASSERT_TRUE(store_.setAside(edits, true, &aside).ok);
    EXPECT_EQ(FileText(aside), file);
    StoreValue value;
    EXPECT_EQ(store_.readValue(k, "Kept", &value), 2u);
    ::unlink(aside.c_str());

    ASSERT_TRUE(WriteFileAtomic(path, file).ok);
    const std::string taken = path + ".broken-" + LocalStamp();
    ASSERT_TRUE(WriteFileAtomic(taken, "earlier").ok);
    StagedStoreEdit staged;
    ASSERT_TRUE(StageUserStoreEdit(k, "Server", "127.0.0.1:36800", edits, &staged));
    ExpectSetAsideWithOwnValues(staged, file, edits);
    EXPECT_EQ(FileText(taken), "earlier");
    // The next name of the second, or the first of a later one should the
    // clock have turned meanwhile.
    const std::string stamp = LocalStamp();
    ASSERT_TRUE(WriteFileAtomic(path, file).ok);
    ASSERT_EQ(ApplyStagedStoreEdit(staged), StagedEditResult::kWritten);
    const std::string crashAside = TakeStoreSetAsideNote();
    EXPECT_TRUE(crashAside == taken + "-2" || crashAside == path + ".broken-" + stamp ||
                crashAside == path + ".broken-" + LocalStamp())
        << crashAside << " after " << taken;
    EXPECT_EQ(FileText(crashAside), file);
    ::unlink(crashAside.c_str());
    ::unlink(taken.c_str());
  }
}

TEST_F(StoreFileTest, StagedEditEndsAsTheOrdinaryWriterOnHandEditedFiles) {
  const std::string k(kKey);
  const std::vector<StoreEdit> usual = {{k, "Server", StoreValue::String("new:1")},
                                        {k, "Gone", std::nullopt},
                                        {k, "New", StoreValue::Dword(3)}};
  struct Case {
    const char* label;
    std::string file;
    std::string key = std::string(kKey);
    std::vector<StoreEdit> edits = {};
  };
  const std::vector<Case> cases = {
      {"written by the store",
       "tarnwick-store 1\n[Software\\Test]\nServer=sz:old\nGone=dword:1\nKeep=sz:k\n"},
      {"comments, blank lines, CRLF",
       "; kept by hand\r\ntarnwick-store 1\r\n\r\n[software\\TEST]\r\n# note\r\n"
       "SERVER=sz:old\r\ngone=dword:1\r\n[Other]\r\nServer=sz:other\r\n"},
      {"several CRs end a line", "tarnwick-store 1\n[Software\\Test]\nKeep=sz:k\r\r\r\n"},
      {"raw CR and escapes in lower case in names",
       "tarnwick-store 1\n[Software\\Test]\nGo\rne=dword:1\nKeep%3d%0d=sz:k%0a\nOther=sz:o\n",
       k,
       {{k, "Go\rne", std::nullopt}, {k, "Keep=\r", StoreValue::Dword(5)}}},
      {"raw = and CR in the key",
       "tarnwick-store 1\n[Soft=wa\rre]\nGone=dword:1\nKeep=sz:k\n",
       "Soft=wa\rre",
       {{"Soft=wa\rre", "Gone", std::nullopt}, {"Soft=wa\rre", "Keep", StoreValue::Dword(1)}}},
      {"escaped key in lower case",
       "tarnwick-store 1\n[A%3db]\nGone=dword:1\n",
       "A=b",
       {{"A=b", "Gone", std::nullopt}}},
      {"key and names repeated",
       "tarnwick-store 1\n[Software\\Test]\nServer=sz:a\n[Other]\nX=dword:1\n"
       "[SOFTWARE\\test]\nserver=sz:b\nGone=sz:g\nGone=sz:h\n"},
      {"set and delete one name in one edit",
       "tarnwick-store 1\n[Software\\Test]\nServer=sz:a\n",
       k,
       {{k, "Server", StoreValue::String("b")},
        {k, "server", std::nullopt},
        {k, "New", std::nullopt},
        {k, "new", StoreValue::Dword(2)}}},
      {"names that look like comments and sections",
       "tarnwick-store 1\n[Software\\Test]\n",
       k,
       {{k, "#Hash", StoreValue::Dword(1)},
        {k, ";Semi", StoreValue::Dword(2)},
        {k, "[Open", StoreValue::String("x")}}},
      // Values under other keys go in the same replacement: at the end of
      // their key's first section, or in the key added at the file's end
      // where some edit gives it a value.
      {"a second key",
       "tarnwick-store 1\n[Software\\Test]\nServer=sz:a\n[OTHER]\nFlags=dword:3\nKeep=sz:k\n"
       "[Other]\nflags=dword:4\n",
       k,
       {{k, "Server", StoreValue::String("b")}, {"other", "FLAGS", StoreValue::Dword(9)}}},
      {"keys the file lacks",
       "tarnwick-store 1\n[Software\\Test]\nServer=sz:a\n",
       k,
       {{"Added", "X", StoreValue::Dword(1)},
        {"Gone", "Y", std::nullopt},
        {"added", "Z", StoreValue::String("z")},
        {"Emptied", "W", StoreValue::Dword(2)},
        {"emptied", "w", std::nullopt}}},
      // Files the reader refuses: the ordinary writer leaves them alone, the
      // crash-time one sets them aside.
      {"header in another case", "TARNWICK-STORE 1\n[Software\\Test]\nServer=sz:a\n"},
      {"bad escape elsewhere", "tarnwick-store 1\n[Software\\Test]\nServer=sz:a\nX=sz:%41\n"},
      {"bad number", "tarnwick-store 1\n[Software\\Test]\nServer=dword:x\n"},
      {"value before any key", "tarnwick-store 1\nX=dword:1\n[Software\\Test]\n"},
      {"unclosed section", "tarnwick-store 1\n[Software\\Test]\n[Open=sz:a\n"},
  };
  ASSERT_TRUE(EnsureDir(ProductLocalDir()).ok);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<StoreEdit>& edits = c.edits.empty() ? usual : c.edits;
    ASSERT_TRUE(WriteFileAtomic(UserStorePath(), c.file).ok);
    const OpResult ordinary = store_.apply(edits);
    const std::string written = FileText(UserStorePath());

    ASSERT_TRUE(WriteFileAtomic(UserStorePath(), c.file).ok);
    StagedStoreEdit staged;
    ASSERT_TRUE(StageUserStoreEdit(c.key, "", "", edits, &staged));
    if (!ordinary.ok) {
      EXPECT_EQ(written, c.file);
      ExpectSetAsideWithOwnValues(staged, c.file, edits);
      continue;
    }
    // Applied twice, as a restore may be after a second crash.
    for (int round = 0; round < 2; ++round) {
      ASSERT_EQ(ApplyStagedStoreEdit(staged), StagedEditResult::kWritten);
      EXPECT_EQ(Content(FileText(UserStorePath())), Content(written)) << "round " << round;
    }
  }
}

TEST_F(StoreFileTest, StagedEditGuardReadsTheNameAsTheReaderDoes) {
  ASSERT_TRUE(EnsureDir(ProductLocalDir()).ok);
  const std::string k(kKey);
  ASSERT_TRUE(WriteFileAtomic(UserStorePath(),
                              "tarnwick-store 1\n[Software\\Test]\nProxy\rServer=sz:other\n")
                  .ok);
  StagedStoreEdit staged;
  ASSERT_TRUE(StageUserStoreEdit(k, "Proxy\rServer", "ours",
                                 {{k, "Proxy\rServer", StoreValue::String("x")}}, &staged));
  EXPECT_EQ(ApplyStagedStoreEdit(staged), StagedEditResult::kGuardMismatch);
  ASSERT_TRUE(store_.apply({{k, "Proxy\rServer", StoreValue::String("OURS")}}).ok);
  EXPECT_EQ(ApplyStagedStoreEdit(staged), StagedEditResult::kWritten);
  StoreValue value;
  ASSERT_EQ(store_.readValue(k, "proxy\rserver", &value), 0u);
  EXPECT_EQ(value.text, "x");
}

TEST_F(StoreFileTest, StagedEditNeverGrowsTheStorePastWhatReadersAccept) {
  const std::string filler = "Software\\Filler";
  ASSERT_TRUE(store_
                  .apply({{std::string(kKey), "V", StoreValue::String("short")},
                          {filler, "F", StoreValue::String("")}})
                  .ok);
  const std::size_t room = kStoreMaxBytes - FileText(UserStorePath()).size();
  ASSERT_TRUE(store_.apply({{filler, "F", StoreValue::String(std::string(room - 100, 'x'))}}).ok);
  StagedStoreEdit staged;
  ASSERT_TRUE(StageUserStoreEdit(
      kKey, "", "", {{std::string(kKey), "V", StoreValue::String(std::string(2000, 'v'))}},
      &staged));
  const std::string before = FileText(UserStorePath());
  EXPECT_EQ(ApplyStagedStoreEdit(staged), StagedEditResult::kFailed);
  EXPECT_EQ(FileText(UserStorePath()), before);
  EXPECT_EQ(store_.openKey(kKey), 0u);
}

TEST_F(StoreFileTest, StagedEditNeedsTheStoreAndTheKey) {
  StagedStoreEdit staged;
  ASSERT_TRUE(
      StageUserStoreEdit(kKey, "", "", {{std::string(kKey), "V", StoreValue::Dword(1)}}, &staged));
  EXPECT_EQ(ApplyStagedStoreEdit(staged), StagedEditResult::kNotOpened);
  ASSERT_TRUE(store_.apply({{"Software\\Else", "V", StoreValue::Dword(1)}}).ok);
  EXPECT_EQ(ApplyStagedStoreEdit(staged), StagedEditResult::kNotOpened);
  EXPECT_FALSE(
      StageUserStoreEdit(kKey, "", "", std::vector<StoreEdit>(kStagedEditSlots + 1), &staged));
}

}  // namespace
}  // namespace tarnwick::platform
