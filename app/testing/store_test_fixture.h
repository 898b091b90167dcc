#pragma once

// Test fixture for the preferences store and the diagnostic log: a fresh
// home, a virtual clock, the store reading that home's preference file, and
// the process-wide log state emptied before and after each test.

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/base/diag_log.h"
#include "app/base/diag_log_file.h"
#include "app/base/prefs_file.h"
#include "app/base/store.h"
#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "testing/temp_home.h"
#include "testing/virtual_scheduler.h"

namespace tarnwick::app {

class StoreFixture : public tarnwick::testing::TempHomeTest {
 protected:
  void SetUp() override {
    resetProcessState();
    Store::keepDiagLogRing();
    DiagLog::setTestMode(false);
  }
  void TearDown() override {
    resetProcessState();
    DiagLog::setTestMode(std::nullopt);
  }

  template <typename T>
  T run(QCoro::Task<T> task) {
    return clock_.runUntilDone(std::move(task));
  }

  static QString prefsPath() { return PrefsFile::defaultPath(); }

  static QByteArray fileBytes(const QString& path = prefsPath()) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  // The preference file as JSON; null when missing or not JSON.
  static nlohmann::ordered_json fileJson() {
    const QByteArray bytes = fileBytes();
    return nlohmann::ordered_json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
  }

  // Replaces the preference file with `bytes` and lets the store read it.
  static void writePrefs(const QByteArray& bytes) {
    ASSERT_TRUE(platform::EnsureDir(QFileInfo(prefsPath()).path().toStdString()).ok);
    QFile f(prefsPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    Store::reload();
  }

  static void writePrefs(const nlohmann::ordered_json& json) {
    writePrefs(QByteArray::fromStdString(json.dump()));
  }

  // The preference file's writes from now on, by the thread that made them:
  // the test's own (the UI thread) or a worker. They reach the disk as
  // they would otherwise.
  struct WriteThreads {
    std::atomic<int> onTestThread{0};
    std::atomic<int> elsewhere{0};
  };
  static std::shared_ptr<WriteThreads> countWriteThreads() {
    auto counts = std::make_shared<WriteThreads>();
    PrefsFile::instance().setWriter([counts, test = std::this_thread::get_id()](
                                        const std::string& path, std::string_view bytes) {
      ++(std::this_thread::get_id() == test ? counts->onTestThread : counts->elsewhere);
      platform::OpResult result = platform::EnsureDir(QFileInfo(QString::fromStdString(path))
                                                          .path()
                                                          .toStdString());
      if (result.ok) result = platform::WriteFileAtomic(path, bytes);
      return result;
    });
    return counts;
  }

  app::VirtualScheduler clock_;

 private:
  static void resetProcessState() {
    Store::resetAccountDataListenersForTesting();
    DiagLog::setRingStore({});
    PrefsFile::instance().setReader(nullptr);
    PrefsFile::instance().setWriter(nullptr);
    Store::reload();
    DiagLog::resetForTest();
    DiagLogFile::resetForTest();
  }
};

}  // namespace tarnwick::app
