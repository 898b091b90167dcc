/*
 * Runs parseHttpDate over a table of texts and expected milliseconds. Rows with an empty optional
 * must be refused, such as a wrong zone, a one-digit day, a lower-case month or an impossible date
 * or time.
 */
#include "app/net/http_date.h"

#include <gtest/gtest.h>

namespace tarnwick::app {
namespace {

TEST(HttpDateTest, ReadsTheThreeHttpForms) {
  constexpr qint64 k1994 = 784111777000;  // Sun, 06 Nov 1994 08:49:37 GMT
  const struct {
    const char* text;
    std::optional<qint64> ms;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", k1994},
      {"  Sun, 06 Nov 1994 08:49:37 GMT ", k1994},
      {"Sunday, 06-Nov-94 08:49:37 GMT", k1994},
      {"Sun Nov  6 08:49:37 1994", k1994},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Mon, 29 Feb 2016 23:59:59 GMT", 1456790399000},
      {"Tue, 15 Jun 2055 12:00:00 GMT", 2696673600000},
      {"Sun, 06 Nov 1994 08:49:37 UTC", {}},
      {"Sun, 6 Nov 1994 08:49:37 GMT", {}},
      {"Sun, 06 nov 1994 08:49:37 GMT", {}},
      {"Sun, 31 Feb 1994 08:49:37 GMT", {}},
      {"Sun, 06 Nov 1994 24:00:00 GMT", {}},
      {"Sun, 06 Nov 1994 08:60:37 GMT", {}},
      {"Sun, 06 Nov 1994 08:49:37 +0000", {}},
      {"1994-11-06T08:49:37Z", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    // Compares optionals, so the 1970 row must yield a present 0, which differs from nothing; the
    // text is printed when a row fails.
    EXPECT_EQ(parseHttpDate(QString::fromLatin1(c.text)), c.ms) << c.text;
  }
}

}  // namespace
}  // namespace tarnwick::app
