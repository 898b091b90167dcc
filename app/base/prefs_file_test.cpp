#include "app/base/prefs_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoro/QCoroTask>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/testing/store_test_fixture.h"
#include "platform/atomic_file.h"

namespace tarnwick::app {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

Json text(const char* value) { return Json(value); }

// A disk that records the writes that land, in order, and the threads that
// write them (by kernel id, which no two threads of one run share). The next
// write can be held on its (worker) thread until released; a write that
// starts while the held one waits is an overlap, the fault these tests look
// for.
class HeldDisk {
 public:
  FileWriter writer() {
    return [this](const std::string& path, std::string_view bytes) {
      std::unique_lock lock(mutex_);
      threads_.insert(::gettid());
      if (waiting_) overlapped_ = true;
      if (holdNext_) {
        holdNext_ = false;
        waiting_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !held_; });
        waiting_ = false;
      }
      if (fail_) return platform::OpResult::Failure("flush", 5);
      landed_.push_back(Json::parse(bytes));
      platform::OpResult result = platform::EnsureDir(path.substr(0, path.rfind('/')));
      return result.ok ? platform::WriteFileAtomic(path, bytes) : result;
    };
  }

  void holdNext() {
    std::lock_guard lock(mutex_);
    holdNext_ = true;
    held_ = true;
  }

  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }

  // Releases the held write from another thread once it is waiting, for a
  // UI thread that blocks on it. The pause gives a faulty caller the chance
  // to write past the held write; a correct one waits however long it is.
  std::thread releaseFromAnotherThread() {
    return std::thread([this] {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return waiting_; });
      changed_.wait_for(lock, 50ms, [this] { return overlapped_; });
      held_ = false;
      changed_.notify_all();
    });
  }

  void setFailing(bool fail) {
    std::lock_guard lock(mutex_);
    fail_ = fail;
  }

  std::vector<Json> landed() {
    std::lock_guard lock(mutex_);
    return landed_;
  }

  bool overlapped() {
    std::lock_guard lock(mutex_);
    return overlapped_;
  }

  std::set<pid_t> threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holdNext_ = false;
  bool held_ = false;
  bool waiting_ = false;
  bool overlapped_ = false;
  bool fail_ = false;
  std::vector<Json> landed_;
  std::set<pid_t> threads_;
};

class PrefsFileTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    prefs_.setWriter(disk_.writer());
  }
  void TearDown() override {
    prefs_.reload();  // lets a write on its way land before the home goes
    StoreFixture::TearDown();
  }

  static bool await(QCoro::Task<bool> task) { return QCoro::waitFor(std::move(task)); }

  HeldDisk disk_;
  PrefsFile prefs_;
};

TEST_F(PrefsFileTest, ABackgroundWriteIsReadAtOnceAndOnDiskWhenItEnds) {
  prefs_.setWriter(nullptr);  // the real flushed write
  ASSERT_TRUE(prefs_.setString("pref_locale", "en"));
  auto task = prefs_.writeInBackground({{"latency_cache", text("c1")}, {"pref_locale", {}}});
  EXPECT_EQ(prefs_.getString("latency_cache"), "c1");
  EXPECT_EQ(prefs_.getString("pref_locale"), std::nullopt);
  EXPECT_TRUE(await(std::move(task)));
  EXPECT_EQ(fileJson(), (Json{{"latency_cache", "c1"}}));
}

// Writing in the background starts no thread of its own: every write is made
// on the file's one writer, which is not the UI thread.
TEST_F(PrefsFileTest, BackgroundWritesAreAllMadeOnOneWriterThread) {
  for (const char* value : {"c1", "c2", "c3"}) {
    EXPECT_TRUE(await(prefs_.writeInBackground({{"latency_cache", text(value)}})));
  }
  const std::set<pid_t> threads = disk_.threads();
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(*threads.begin(), ::gettid());
  EXPECT_EQ(fileJson(), (Json{{"latency_cache", "c3"}}));
}

// The synchronous write waits for the background one, so the older bytes
// never land last; the background write asked meanwhile is carried by the
// synchronous one and not written again.
TEST_F(PrefsFileTest, ASynchronousWriteLandsAfterTheBackgroundWriteOnItsWay) {
  disk_.holdNext();
  auto first = prefs_.writeInBackground({{"latency_cache", text("c1")}});
  auto second = prefs_.writeInBackground({{"latency_cache", text("c2")}});
  std::thread releaser = disk_.releaseFromAnotherThread();
  EXPECT_TRUE(prefs_.setString("pref_locale", "en"));
  releaser.join();

  EXPECT_FALSE(disk_.overlapped());
  EXPECT_EQ(disk_.landed(), (std::vector<Json>{{{"latency_cache", "c1"}},
                                               {{"latency_cache", "c2"}, {"pref_locale", "en"}}}));
  EXPECT_TRUE(await(std::move(first)));
  EXPECT_TRUE(await(std::move(second)));
  EXPECT_EQ(disk_.landed().size(), 2u);
  EXPECT_EQ(fileJson(), (Json{{"latency_cache", "c2"}, {"pref_locale", "en"}}));
}

TEST_F(PrefsFileTest, BackgroundWritesAskedMeanwhileEndWithTheNewestValueOnDisk) {
  disk_.holdNext();
  std::vector<QCoro::Task<bool>> tasks;
  for (const char* value : {"c1", "c2", "c3", "c4"}) {
    tasks.push_back(prefs_.writeInBackground({{"latency_cache", text(value)}}));
  }
  EXPECT_EQ(prefs_.getString("latency_cache"), "c4");
  disk_.release();
  for (auto& task : tasks) EXPECT_TRUE(await(std::move(task)));

  EXPECT_FALSE(disk_.overlapped());
  EXPECT_EQ(disk_.landed(),
            (std::vector<Json>{{{"latency_cache", "c1"}}, {{"latency_cache", "c4"}}}));
  EXPECT_EQ(fileJson(), (Json{{"latency_cache", "c4"}}));
}

TEST_F(PrefsFileTest, AFailedBackgroundWriteIsLoggedOnceAndKeepsTheValueForTheNextWrite) {
  disk_.setFailing(true);
  EXPECT_FALSE(await(prefs_.writeInBackground({{"latency_cache", text("c1")}})));
  EXPECT_FALSE(await(prefs_.writeInBackground({{"latency_cache", text("c2")}})));
  EXPECT_EQ(DiagLog::lines().filter("写设置文件失败: op=flush err=5").size(), 1);
  EXPECT_EQ(prefs_.getString("latency_cache"), "c2");

  // A failing synchronous write takes back its own change only.
  EXPECT_FALSE(prefs_.setString("pref_locale", "en"));
  EXPECT_EQ(prefs_.getString("pref_locale"), std::nullopt);
  EXPECT_EQ(prefs_.getString("latency_cache"), "c2");

  disk_.setFailing(false);
  EXPECT_TRUE(prefs_.setString("pref_mode", "Global"));
  EXPECT_EQ(fileJson(), (Json{{"latency_cache", "c2"}, {"pref_mode", "Global"}}));
}

// Reading again while a write is on its way would read the file from before
// it, and lose the change.
TEST_F(PrefsFileTest, ReloadingWaitsForTheBackgroundWriteOnItsWay) {
  disk_.holdNext();
  auto task = prefs_.writeInBackground({{"latency_cache", text("c1")}});
  std::thread releaser = disk_.releaseFromAnotherThread();
  prefs_.reload();
  EXPECT_EQ(prefs_.getString("latency_cache"), "c1");
  releaser.join();
  EXPECT_TRUE(await(std::move(task)));
}

TEST_F(PrefsFileTest, NothingIsWrittenInTheBackgroundWhileTheFileCannotBeRead) {
  writePrefs(Json{{"pref_locale", "ko"}});
  prefs_.setReader([](const QString&) {
    return FileRead{FileRead::Status::fileSystemError, {}, "in use"};
  });
  EXPECT_FALSE(await(prefs_.writeInBackground({{"latency_cache", text("c1")}})));
  EXPECT_TRUE(disk_.landed().empty());
  prefs_.setReader(nullptr);
  EXPECT_EQ(prefs_.getString("latency_cache"), std::nullopt);
  EXPECT_EQ(prefs_.getString("pref_locale"), "ko");
}

}  // namespace
}  // namespace tarnwick::app
