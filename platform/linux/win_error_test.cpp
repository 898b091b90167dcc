/*
 * Pins the errno translation with a table run through WinErrorFromErrno, then checks that
 * LastWinError applies the same mapping to the calling thread's current errno.
 */
#include "platform/win_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace tarnwick::platform {
namespace {

TEST(WinErrorTest, MapsErrnoOntoWindowsNumbers) {
  const struct {
    int errnoValue;
    // Written as plain numbers rather than the kError constants, so a constant with a wrong value
    // fails here just like a wrong case in the switch.
    std::uint32_t win;
  } cases[] = {
      {0, 0},
      {ENOENT, 2},
      {ENOTDIR, 3},
      {EMFILE, 4},
      {EACCES, 5},
      {EPERM, 5},
      {EISDIR, 5},
      {EBADF, 6},
      {ENOMEM, 8},
      {EXDEV, 17},
      {EROFS, 19},
      {ETXTBSY, 32},
      {ENOSYS, 50},
      {EINVAL, 87},
      {EPIPE, 109},
      {ECONNRESET, 109},
      {ENOSPC, 112},
      {ENOTEMPTY, 145},
      {EEXIST, 183},
      {ENAMETOOLONG, 206},
      {EFBIG, 223},
      {EAGAIN, 231},
      {EBUSY, 231},
      {ENOTCONN, 233},
      {ECANCELED, 995},
      {EINTR, 995},
      {EIO, 1117},
      {ECONNREFUSED, 1225},
      {ETIMEDOUT, 1460},
      {ELOOP, 1921},
      {EADDRINUSE, 10048},
      // Without a counterpart: the generic failure.
      {EDOM, 31},
      {ERANGE, 31},
      {-1, 31},
      {100000, 31},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WinErrorFromErrno(c.errnoValue), c.win) << "errno " << c.errnoValue;
  }
}

TEST(WinErrorTest, LastWinErrorReadsErrno) {
  // Set directly before the call, since a library call in between could overwrite errno.
  errno = ENOENT;
  EXPECT_EQ(LastWinError(), kErrorFileNotFound);
  errno = 0;
  EXPECT_EQ(LastWinError(), kErrorSuccess);
}

}  // namespace
}  // namespace tarnwick::platform
