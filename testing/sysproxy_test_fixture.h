/*
 * Routes the process-wide user store and internet options to objects owned by the running test.
 * The fixture's constructor installs them and its destructor puts the previous ones back, so code
 * that goes through those globals lands in the fixture's store. A test seeds settings with
 * setUserProxy, runs the code it checks, then compares what snapshot reads back. The two printers
 * make a failed comparison readable.
 */
#pragma once

// Shared by the system-proxy tests: a temporary profile, the stores and the
// proxy options over it (without a desktop unless a test asks for one), and
// a store whose writes can be made to fail.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "platform/internet_options.h"
#include "platform/key_value_store.h"
#include "platform/linux/key_value_store_file.h"
#include "platform/linux/store_internet_options.h"
#include "runner/fastmode/crash_restore.h"
#include "runner/fastmode/system_proxy.h"
#include "testing/temp_home.h"

namespace tarnwick::platform {

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// printed type.
inline void PrintTo(const DesktopProxyState& s, std::ostream* os) {
  *os << "{" << EncodeDesktopState(s) << "}";
}

}  // namespace tarnwick::platform

namespace tarnwick::runner {

inline void PrintTo(const ProxySnapshot& s, std::ostream* os) {
  const auto num = [](const std::optional<std::uint32_t>& v) {
    return v ? std::to_string(*v) : std::string("-");
  };
  // Quotes keep an empty string ('') apart from an absent one (-).
  const auto text = [](const std::optional<std::string>& v) { return v ? "'" + *v + "'" : "-"; };
  *os << "{enable=" << num(s.enable) << " server=" << text(s.server)
      << " override=" << text(s.override) << " pac=" << text(s.pac)
      << " connFlags=" << num(s.connFlags) << "}";
}

}  // namespace tarnwick::runner

namespace tarnwick::runner::testing {

// The user store, with writes that fail on demand.
class FlakyUserStore : public platform::KeyValueStore {
 public:
  std::uint32_t openKey(std::string_view key) const override { return real_.openKey(key); }
  std::uint32_t readValue(std::string_view key, std::string_view name,
                          platform::StoreValue* value) const override {
    return real_.readValue(key, name, value);
  }
  // One call uses up one failure however many edits it carries, and a failed call leaves the real
  // store untouched. After failNextWrites(2), two calls fail and the third goes through.
  platform::OpResult apply(const std::vector<platform::StoreEdit>& edits) override {
    if (failWrites_ > 0) {
      --failWrites_;
      return platform::OpResult::Failure("write", 5);
    }
    return real_.apply(edits);
  }
  // The next `count` writes fail.
  void failNextWrites(int count) { failWrites_ = count; }

 private:
  platform::KeyValueStoreFile real_{&platform::UserStorePath, false};
  int failWrites_ = 0;
};

class SysProxyTest : public ::testing::Test {
 protected:
  SysProxyTest() {
    previousStore_ = platform::SetUserStoreForTesting(&store_);
    previousOptions_ = platform::SetInternetOptionsForTesting(&options_);
    DisarmEmergencyRestore();
  }
  // Runs before the members are destroyed, so the globals stop pointing at store_ and options_
  // while both still exist.
  ~SysProxyTest() override {
    DisarmEmergencyRestore();
    platform::SetInternetOptionsForTesting(previousOptions_);
    platform::SetUserStoreForTesting(previousStore_);
  }

  // Puts the user's own proxy settings in place, as they were before fast mode.
  void setUserProxy(std::optional<std::uint32_t> enable, std::optional<std::string> server,
                    std::optional<std::string> bypass = std::nullopt,
                    std::optional<std::string> pac = std::nullopt) {
    const std::string key(platform::kInternetSettingsKey);
    const auto text = [](const std::optional<std::string>& v) {
      return v ? std::optional(platform::StoreValue::String(*v)) : std::nullopt;
    };
    // Goes through store_, so a failure still pending from failNextWrites would hit this write. A
    // failed ASSERT leaves only this helper; the test body carries on.
    ASSERT_TRUE(
        store_
            .apply({{key, "ProxyEnable",
                     enable ? std::optional(platform::StoreValue::Dword(*enable)) : std::nullopt},
                    {key, "ProxyServer", text(server)},
                    {key, "ProxyOverride", text(bypass)},
                    {key, "AutoConfigURL", text(pac)}})
            .ok);
  }

  ProxySnapshot snapshot() {
    ProxySnapshot s;
    std::string detail;
    EXPECT_TRUE(ReadProxySnapshot(&s, &detail)) << detail;
    return s;
  }

  // Declared first, so the temporary environment is set up before the store and the options are
  // built and outlasts them both.
  tarnwick::testing::TempHome home_;
  FlakyUserStore store_;
  platform::StoreInternetOptions options_{nullptr};
  platform::KeyValueStore* previousStore_ = nullptr;
  platform::InternetOptions* previousOptions_ = nullptr;
};

}  // namespace tarnwick::runner::testing
