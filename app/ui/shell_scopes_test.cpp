/*
 * Builds small widget trees by hand and checks which scope answers and when watchers run. Neither
 * test shows a window or runs the event loop, since lookups and notifications happen directly in
 * the calls.
 */
#include "app/ui/shell_scopes.h"

#include <gtest/gtest.h>

namespace tarnwick::app {
namespace {

TEST(ShellChrome, AnswersForTheNearestScopeAndTrueWithoutOne) {
  QWidget loose;
  EXPECT_TRUE(ShellChrome::hasBottomNavOf(&loose));

  // The two scopes hold opposite flags, so a false answer can only come from the inner one.
  ShellChrome outer(true);
  auto* inner = new ShellChrome(false);
  auto* page = new QWidget;
  inner->setContent(page);
  outer.setContent(inner);
  EXPECT_FALSE(ShellChrome::hasBottomNavOf(page));

  int rebuilds = 0;
  ShellChrome::watch(page, [&] { ++rebuilds; });
  // The flag is already false, so the setter returns before it emits.
  inner->setHasBottomNav(false);
  EXPECT_EQ(rebuilds, 0);
  inner->setHasBottomNav(true);
  EXPECT_EQ(rebuilds, 1);
  EXPECT_TRUE(ShellChrome::hasBottomNavOf(page));
}

TEST(PageEntrance, NotifiesOnlyWhenTheAnimationIsReplaced) {
  QWidget loose;
  EXPECT_EQ(PageEntrance::maybeOf(&loose), nullptr);

  MotionDriver first(0.0), second(0.0);
  PageEntrance scope(&first);
  auto* page = new QWidget;
  scope.setContent(page);
  EXPECT_EQ(PageEntrance::maybeOf(page), &first);

  int rebuilds = 0;
  PageEntrance::watch(page, [&] { ++rebuilds; });
  first.jumpTo(0.5);  // a tick of the same animation
  // Setting the driver already in place must stay silent too.
  scope.setAnimation(&first);
  EXPECT_EQ(rebuilds, 0);
  scope.setAnimation(&second);
  EXPECT_EQ(rebuilds, 1);
  EXPECT_EQ(PageEntrance::maybeOf(page), &second);
}

}  // namespace
}  // namespace tarnwick::app
