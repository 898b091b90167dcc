/*
 * Checks tables of function pointers filled from shared libraries at run time, first with small
 * tables over libc, then with the program's own libcrypto table. Each call list is expanded twice,
 * once for the members of the struct and once inside the fill function, so the two stay in step.
 */
#include "platform/on_demand_library.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/libcrypto.h"

// Declared for its type only: no library defines it.
extern "C" int tarnwick_function_no_library_has(int);

namespace tarnwick::platform {
namespace {

#define PRESENT_CALLS(X) X(getpid) X(getppid)
// The function that exists comes first, so the failure strikes when one entry has already been
// found.
#define WITH_A_MISSING_CALL(X) X(getpid) X(tarnwick_function_no_library_has)

struct PresentCalls {
  PRESENT_CALLS(TARNWICK_ON_DEMAND_MEMBER)
};
struct CallsWithAMissingOne {
  WITH_A_MISSING_CALL(TARNWICK_ON_DEMAND_MEMBER)
};

TEST(OnDemandLibrary, ATableIsFilledOnceAndCallsTheLibrary) {
  int fills = 0;
  const auto fill = [&fills](PresentCalls& t, OnDemandResolver& r) {
    ++fills;
    PRESENT_CALLS(TARNWICK_ON_DEMAND_RESOLVE)
  };
  const PresentCalls* calls = OnDemandTable<PresentCalls>("libc.so.6", fill);
  ASSERT_NE(calls, nullptr);
  EXPECT_EQ(calls->getpid(), ::getpid());
  // The second request returns the same table without running fill again, which the count of 1
  // confirms.
  EXPECT_EQ(OnDemandTable<PresentCalls>("libc.so.6", fill), calls);
  EXPECT_EQ(fills, 1);
}

TEST(OnDemandLibrary, AMissingLibraryOrFunctionGivesNoTable) {
  EXPECT_EQ(OnDemandSymbol("libtarnwick-no-such-library.so.1", "getpid"), nullptr);
  // Here the library opens and the symbol lookup fails, whereas above the open itself fails.
  EXPECT_EQ(OnDemandSymbol("libc.so.6", "tarnwick_function_no_library_has"), nullptr);
  // One function missing: no table at all, never a half-filled one.
  EXPECT_EQ((OnDemandTable<CallsWithAMissingOne>(
                "libc.so.6",
                [](CallsWithAMissingOne& t, OnDemandResolver& r) {
                  WITH_A_MISSING_CALL(TARNWICK_ON_DEMAND_RESOLVE)
                })),
            nullptr);
}

TEST(OnDemandLibrary, LibcryptoHasEveryFunctionTheProgramUses) {
  const LibCrypto* crypto = Crypto();
  // Null would mean that the library did not load or lacks a listed function; stopping here avoids
  // calling through it.
  ASSERT_NE(crypto, nullptr);
  unsigned char bytes[16] = {};
  EXPECT_EQ(crypto->RAND_bytes(bytes, sizeof bytes), 1);
}

}  // namespace
}  // namespace tarnwick::platform
