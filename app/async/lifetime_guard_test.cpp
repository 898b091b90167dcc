/*
 * Checks that a suspended coroutine learns, once resumed, whether its owner was destroyed while it
 * waited. The coroutine tests start a step that waits on a Completion, destroy the owner and let
 * the completion settle, which resumes the step at once. The steps report through references to
 * the test's own variables, so the outcome can be read after the owner is gone.
 */
#include "app/async/lifetime_guard.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <memory>

#include "app/async/completion.h"
#include "app/async/generation.h"

namespace tarnwick::app {
namespace {

// A page-like owner whose step outlives it.
class Page {
 public:
  explicit Page(Completion<int> answer) : answer_(std::move(answer)) {}

  QCoro::Task<> load(int& result, bool& sawOwnerGone) {
    const auto alive = guard_.token();
    const int v = co_await answer_;
    if (!alive) {
      sawOwnerGone = true;
      co_return;
    }
    // Reads a member, so it must stay behind the check; with a live owner 1 + 100 gives the 101
    // expected below.
    result = v + offset_;
  }

 private:
  Completion<int> answer_;
  int offset_ = 100;
  LifetimeGuard guard_;  // last: expires before the other members go
};

TEST(LifetimeGuardTest, StepSeesItsOwnerGoneAfterAnAwait) {
  Completion<int> answer;
  int result = 0;
  bool gone = false;

  auto page = std::make_unique<Page>(answer);
  page->load(result, gone);
  page.reset();
  answer.complete(1);
  EXPECT_TRUE(gone);
  EXPECT_EQ(result, 0);

  Completion<int> again;
  Page kept(again);
  gone = false;
  kept.load(result, gone);
  again.complete(1);
  EXPECT_FALSE(gone);
  EXPECT_EQ(result, 101);
}

TEST(LifetimeGuardTest, StepResumedByAMemberDyingAlreadySeesTheOwnerGone) {
  // A member that settles what it was waited on when it dies resumes the
  // step during the owner's destruction, after the guard (declared last).
  struct Settler {
    Completion<int> pending;
    ~Settler() { pending.complete(0); }
  };
  struct Owner {
    Settler settler;
    // Must stay after settler: declared first, it would still be alive when ~Settler resumes the
    // step, and sawAlive would stay true.
    LifetimeGuard guard;
  };
  bool sawAlive = true;
  bool resumed = false;
  auto owner = std::make_unique<Owner>();
  // Takes parameters instead of captures, since the closure is a temporary that dies with this
  // statement while the step is still suspended.
  [](Owner& o, bool& alive, bool& r) -> QCoro::Task<> {
    const auto token = o.guard.token();
    co_await o.settler.pending;
    r = true;
    alive = token.alive();
  }(*owner, sawAlive, resumed);
  owner.reset();
  EXPECT_TRUE(resumed);
  EXPECT_FALSE(sawAlive);
}

TEST(LifetimeGuardTest, QPointerIdiomForQObjects) {
  auto* object = new QObject;
  Completion<> done;
  bool touched = false;
  [](QObject* self, Completion<> d, bool& t) -> QCoro::Task<> {
    // Made before the await, while self is valid; self itself would stay non-null after the
    // delete.
    QPointer guard(self);
    co_await d;
    if (guard) {
      t = true;
    }
  }(object, done, touched);
  delete object;
  done.complete();
  EXPECT_FALSE(touched);
}

TEST(GenerationTest, TicketsGoStaleWhenTheGenerationMovesOrDies) {
  auto gen = std::make_unique<Generation>();
  const auto before = gen->ticket();
  EXPECT_TRUE(before.isCurrent());
  EXPECT_EQ(gen->bump(), 1u);
  EXPECT_FALSE(before.isCurrent());
  const auto after = gen->ticket();
  EXPECT_TRUE(after.isCurrent());
  EXPECT_EQ(after.value(), gen->value());
  gen.reset();
  EXPECT_FALSE(after.isCurrent()) << "owner gone: stale, and no dangling access";
  EXPECT_FALSE(Generation::Ticket().isCurrent());
}

}  // namespace
}  // namespace tarnwick::app
