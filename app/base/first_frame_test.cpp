#include "app/base/first_frame.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QEvent>
#include <memory>

namespace tarnwick::app {
namespace {

void turns(int count) {
  for (int turn = 0; turn < count; ++turn) QCoreApplication::processEvents();
}

// Nothing runs before the process's first paint, nor inside it; then
// everything that waited, in order, unless its context went; and once the
// frame is behind, a later turn runs whatever is asked.
TEST(FirstFrameTest, WorkWaitsUntilTheFirstFrameIsBehind) {
  QObject window;
  std::vector<int> ran;
  auto gone = std::make_unique<QObject>();
  afterFirstFrame(&window, [&] { ran.push_back(1); });
  afterFirstFrame(gone.get(), [&] { ran.push_back(2); });
  afterFirstFrame(&window, [&] { ran.push_back(3); });
  turns(3);
  EXPECT_TRUE(ran.empty()) << "ran before any frame";
  gone.reset();

  QEvent paint(QEvent::Paint);
  QCoreApplication::sendEvent(&window, &paint);
  EXPECT_TRUE(ran.empty()) << "ran inside the frame's painting";
  turns(4);
  EXPECT_EQ(ran, (std::vector<int>{1, 3}));

  afterFirstFrame(&window, [&] { ran.push_back(4); });
  EXPECT_EQ(ran.size(), 2u) << "ran at once, inside the caller";
  turns(2);
  EXPECT_EQ(ran, (std::vector<int>{1, 3, 4}));
}

}  // namespace
}  // namespace tarnwick::app
