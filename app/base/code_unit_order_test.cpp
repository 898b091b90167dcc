#include "app/base/code_unit_order.h"

#include <gtest/gtest.h>

namespace tarnwick::app {
namespace {

TEST(CodeUnitOrderTest, SortsByUtf16CodeUnitsNotCodePointsOrLocale) {
  // U+1F600 is stored as the surrogates D83D DE00, which come before U+FF21
  // by code unit although the code point is larger; upper case before lower.
  QStringList texts = {QStringLiteral("\uFF21"), QString::fromUtf8("\xF0\x9F\x98\x80"),
                       QStringLiteral("a"),      QStringLiteral("B"),
                       QStringLiteral("ab"),     QStringLiteral("")};
  sortByCodeUnits(texts);
  EXPECT_EQ(texts, (QStringList{QStringLiteral(""), QStringLiteral("B"), QStringLiteral("a"),
                                QStringLiteral("ab"), QString::fromUtf8("\xF0\x9F\x98\x80"),
                                QStringLiteral("\uFF21")}));
}

}  // namespace
}  // namespace tarnwick::app
