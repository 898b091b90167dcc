#include "app/base/secret_store.h"

#include <gtest/gtest.h>

#include "bridge/engine.h"
#include "testing/fake_secret_host.h"
#include "testing/virtual_scheduler.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using bridge::MethodCall;

class SecretStoreTest : public ::testing::Test {
 protected:
  template <typename T>
  T run(QCoro::Task<T> task) {
    return clock_.runUntilDone(std::move(task));
  }

  VirtualScheduler clock_;
  bridge::Engine engine_;
  SecretStore store_{engine_.appMessenger()};
};

TEST_F(SecretStoreTest, ARunnerThatAnswersStoresReadsAndDeletes) {
  FakeSecretHost host(engine_, FakeSecretHost::Mode::answers);
  EXPECT_EQ(run(store_.read("subscription_key")), std::nullopt);
  EXPECT_TRUE(run(store_.write("subscription_key", "k3y-密钥")));
  EXPECT_EQ(host.secrets.at("subscription_key"), "k3y-密钥");
  EXPECT_EQ(run(store_.read("subscription_key")), "k3y-密钥");
  run(store_.remove("subscription_key"));
  EXPECT_TRUE(host.secrets.empty());

  ASSERT_EQ(host.calls.size(), 4u);
  EXPECT_EQ(host.calls[1], (MethodCall("set", bridge::EncodableMap{{"name", "subscription_key"},
                                                                   {"value", "k3y-密钥"}})));
  EXPECT_EQ(host.calls[3],
            (MethodCall("delete", bridge::EncodableMap{{"name", "subscription_key"}})));
}

TEST_F(SecretStoreTest, RunnerFailuresBecomeFalseNothingOrAreIgnored) {
  FakeSecretHost host(engine_, FakeSecretHost::Mode::answers);
  host.failStore = true;
  EXPECT_FALSE(run(store_.write("subscription_key", "v")));
  host.secrets["subscription_key"] = "kept";
  host.failDelete = true;
  run(store_.remove("subscription_key"));
  EXPECT_EQ(host.secrets.at("subscription_key"), "kept");
}

TEST_F(SecretStoreTest, WithoutAHandlerWriteIsFalseReadIsNothingDeleteCompletes) {
  FakeSecretHost host(engine_, FakeSecretHost::Mode::noHandler);
  const qint64 start = clock_.steadyMs();
  EXPECT_FALSE(run(store_.write("subscription_key", "v")));
  EXPECT_EQ(run(store_.read("subscription_key")), std::nullopt);
  run(store_.remove("subscription_key"));
  EXPECT_EQ(clock_.steadyMs(), start) << "no time limit was needed";
}

TEST_F(SecretStoreTest, ARunnerThatNeverAnswersIsGivenUpAfter5Seconds) {
  FakeSecretHost host(engine_, FakeSecretHost::Mode::neverAnswers);
  qint64 start = clock_.steadyMs();
  EXPECT_EQ(run(store_.read("subscription_key")), std::nullopt);
  EXPECT_EQ(clock_.steadyMs() - start, 5000);

  start = clock_.steadyMs();
  run(store_.remove("subscription_key"));
  EXPECT_EQ(clock_.steadyMs() - start, 5000);

  // Answers that come after the limit change nothing and do no harm.
  ASSERT_EQ(host.held.size(), 2u);
  host.held[0]->success("too late");
  host.held[1]->success();
  clock_.settle();
}

TEST_F(SecretStoreTest, InvalidNamesAreRefusedBeforeAnyCall) {
  FakeSecretHost host(engine_, FakeSecretHost::Mode::answers);
  const QString longest(64, 'a');
  EXPECT_NO_THROW(SecretStore::validateName(longest));
  EXPECT_NO_THROW(SecretStore::validateName("a_0"));
  for (const QString& bad : {QString(65, 'a'), QString(), QString("Subscription_key"),
                             QString("a-b"), QString("a b"), QString("密钥")}) {
    try {
      run(store_.read(bad));
      ADD_FAILURE() << "accepted " << bad.toStdString();
    } catch (const InvalidSecretName& e) {
      EXPECT_STREQ(e.what(), "Must match [a-z0-9_]{1,64}");
      EXPECT_EQ(e.argumentName(), "name");
      EXPECT_EQ(e.invalidValue(), bad);
    }
    EXPECT_THROW(run(store_.write(bad, "v")), InvalidSecretName);
    EXPECT_THROW(run(store_.remove(bad)), InvalidSecretName);
  }
  clock_.settle();
  EXPECT_TRUE(host.calls.empty());
}

}  // namespace
}  // namespace tarnwick::app
