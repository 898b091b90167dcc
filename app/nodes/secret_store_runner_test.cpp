// The secret-store client and the subscription key against the runner's own
// "bridge/secret" host, in-process, so both sides are shown to agree on
// names, arguments and reply shapes, and what the application keeps lands
// protected in the runner's files.

#include <gtest/gtest.h>

#include <QFile>

#include "app/base/secret_store.h"
#include "app/nodes/subscription_keys.h"
#include "app/testing/store_test_fixture.h"
#include "app/testing/test_printers.h"
#include "bridge/engine.h"
#include "runner/shell/secret_channel.h"

namespace tarnwick::app {
namespace {

const QString kUrl = QStringLiteral("https://panel.example/api/v1/client/subscribe?token=abc");
// 32 characters with "_" and "-" among them, which must come through the JSON reply and the store
// unchanged.
const QString kKey = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ012_-9");

// Joins the client and the runner's host through the two messengers of one engine, so a call made
// on secrets_ is answered by host_ in the same process.
class SecretStoreRunnerTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    // Must come before a test's first call, or no one would answer it. A failed ASSERT in SetUp
    // keeps the test body from running.
    ASSERT_TRUE(host_.registerChannel(&engine_.hostMessenger()));
  }
  void TearDown() override {
    // install() was given the address of secrets_, a member of this fixture, so the static state
    // is cleared before that object goes away.
    SubscriptionKeys::resetForTest();
    StoreFixture::TearDown();
  }

  QString fileOf(const QString& name) const {
    // Has to match the place the host writes to: "note" stands for Tarnwick/secret/note.bin under
    // the temporary data home.
    return QString::fromStdString(tempHome_.dataHome()) + QStringLiteral("/Tarnwick/secret/") +
           name + QStringLiteral(".bin");
  }

  // Declared first because secrets_ takes its messenger from it; members are destroyed in reverse,
  // so the engine also outlives both users.
  bridge::Engine engine_;
  runner::SecretChannelHost host_;
  SecretStore secrets_{engine_.appMessenger()};
};

TEST_F(SecretStoreRunnerTest, TheClientWritesReadsAndRemovesThroughTheRunner) {
  EXPECT_TRUE(run(secrets_.write(QStringLiteral("note"), QStringLiteral("值 value"))));
  EXPECT_EQ(run(secrets_.read(QStringLiteral("note"))), QStringLiteral("值 value"));
  EXPECT_TRUE(QFile::exists(fileOf(QStringLiteral("note"))));

  EXPECT_TRUE(run(secrets_.write(QStringLiteral("empty"), QString())));
  // An empty value is still a value: it reads back as "", while a removed name reads as nullopt
  // below.
  EXPECT_EQ(run(secrets_.read(QStringLiteral("empty"))), QString(""));

  run(secrets_.remove(QStringLiteral("note")));
  EXPECT_FALSE(QFile::exists(fileOf(QStringLiteral("note"))));
  EXPECT_EQ(run(secrets_.read(QStringLiteral("note"))), std::nullopt);
  // Removing a name that was never written is allowed; the call only has to complete.
  run(secrets_.remove(QStringLiteral("never_set")));
}

TEST_F(SecretStoreRunnerTest, TheSubscriptionKeyIsKeptInTheRunnersFile) {
  int requests = 0;
  SubscriptionKeys::resetForTest();
  SubscriptionKeys::install(&secrets_);
  // Plays the panel's part: it answers with kKey as version 1 and counts how often it is asked.
  SubscriptionKeys::setKeyRequest([&requests](QString) -> QCoro::Task<StatusBody> {
    ++requests;
    co_return StatusBody{200, QStringLiteral(R"({"data":{"algorithm":"aes-cbc-v1","key":"%1",)"
                                             R"("key_version":1,"iv_mode":"request"}})")
                                  .arg(kKey)};
  });
  // Done before accountEpoch() is read below, so that obtain() gets the epoch that holds after the
  // login.
  run(Store::saveAuth(QStringLiteral("login-token"), QStringLiteral("user@example.com")));

  EXPECT_EQ(run(SubscriptionKeys::obtain(Store::accountEpoch(), kUrl)).key, kKey);
  const QString file = fileOf(QString::fromUtf8(SubscriptionKeys::kEntryName));
  ASSERT_TRUE(QFile::exists(file));
  QFile stored(file);
  ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
  // Searches for the key's plain bytes, which would be found if the runner wrote the value as it
  // came.
  EXPECT_FALSE(stored.readAll().contains(kKey.toUtf8())) << "stored protected";

  // A fresh start of the application finds it in the runner, not the panel.
  SubscriptionKeys::resetForTest();
  SubscriptionKeys::install(&secrets_);
  EXPECT_EQ(run(SubscriptionKeys::obtain(Store::accountEpoch(), kUrl)).key, kKey);
  EXPECT_EQ(requests, 1);

  run(SubscriptionKeys::forget());
  // Forgetting reaches the runner's file as well, not just the copy in memory.
  EXPECT_FALSE(QFile::exists(file));
}

}  // namespace
}  // namespace tarnwick::app
