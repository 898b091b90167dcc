// Collecting the diagnostics report leaves the core log to a worker: the UI
// thread hands the runner's answer on as it arrived and never reads, copies
// or cuts the log itself. Seen from the allocator: while the report is
// collected, the UI thread never takes a block anywhere near the log's size
// (every copy of a text, decoded or not, takes one).
//
// This program replaces malloc and realloc to watch the UI thread's blocks,
// so it is a program of its own; under the sanitizers, which replace them
// themselves, the test is skipped.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <utility>

#include "app/connection/diagnostics.h"
#include "app/connection/vpn_bridge.h"
#include "app/testing/store_test_fixture.h"
#include "bridge/channel_names.h"
#include "bridge/engine.h"
#include "bridge/standard_codec.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TARNWICK_WATCH_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define TARNWICK_WATCH_ALLOCATIONS 0
#endif
#endif
#ifndef TARNWICK_WATCH_ALLOCATIONS
#define TARNWICK_WATCH_ALLOCATIONS 1
#endif

namespace {

// Whether this thread's blocks are watched, and the largest one since.
thread_local bool tWatched = false;
std::atomic<std::size_t> gLargestWatched{0};

void noteBlock(std::size_t size) {
  if (!tWatched) return;
  std::size_t largest = gLargestWatched.load(std::memory_order_relaxed);
  while (size > largest && !gLargestWatched.compare_exchange_weak(largest, size)) {
  }
}

}  // namespace

#if TARNWICK_WATCH_ALLOCATIONS
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_realloc(void* block, std::size_t size);

void* malloc(std::size_t size) {
  noteBlock(size);
  return __libc_malloc(size);
}

void* realloc(void* block, std::size_t size) {
  noteBlock(size);
  return __libc_realloc(block, size);
}
}
#endif

namespace tarnwick::app {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

// The runner's end of "bridge/vpn" for the report alone: "neLog" answers
// with an answer encoded beforehand, handed over by moving it, so the
// runner's side takes no block on the UI thread either; everything else is
// not implemented.
class PreparedLogRunner {
 public:
  PreparedLogRunner(bridge::Engine& engine, const std::string& log)
      : answer_(bridge::StandardCodec::encodeSuccessEnvelope(bridge::EncodableValue(log))) {
    engine.hostMessenger().setMessageHandler(
        bridge::kVpnChannel,
        [this](bridge::BinaryMessenger::Bytes message, bridge::BinaryReply reply) {
          const auto call = bridge::StandardCodec::decodeMethodCall(message);
          if (call && call->method == "neLog" && !answer_.empty()) {
            reply(std::move(answer_));
          } else {
            reply(bridge::StandardCodec::encodeNotImplementedEnvelope());
          }
        });
  }

 private:
  bridge::BinaryMessenger::Bytes answer_;
};

class DiagnosticsUiThreadTest : public StoreFixture {};

TEST_F(DiagnosticsUiThreadTest, TheUiThreadNeverCopiesTheCoreLog) {
  if (!TARNWICK_WATCH_ALLOCATIONS) GTEST_SKIP() << "the sanitizers own the allocator";
  std::string log;
  for (int i = 0; log.size() < Diagnostics::kLogLimit - 100; ++i) {
    log += "time=03:05:01 level=info msg=[TCP] 127.0.0.1:40001 --> www.example.com:443 " +
           std::to_string(i) + "\n";
  }
  log += "the last line";
  bridge::Engine engine;
  PreparedLogRunner runner(engine, log);
  VpnBridge vpn(engine.appMessenger());

  gLargestWatched = 0;
  tWatched = true;
  const DiagnosticsReport report = run(Diagnostics::collect(vpn));
  tWatched = false;

  // The log came through whole, scrubbed.
  EXPECT_THAT(report.text().toStdString(), HasSubstr("--> ***.com:443 0\n"));
  EXPECT_THAT(report.sections().toString().toStdString(), EndsWith("the last line\n"));
  // A text of the log's length takes twice its size in UTF-16 and its size
  // in UTF-8; a tenth of it is more than any other text the UI thread makes
  // while collecting.
  EXPECT_LT(gLargestWatched.load(), log.size() / 10)
      << "the UI thread made a block the size of the core log";
}

}  // namespace
}  // namespace tarnwick::app
