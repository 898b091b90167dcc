/*
 * Drives the update check on a virtual clock with a fake panel, store, runner and dialogs. The
 * fakes read the fixture's fields when they are called, so a test changes a field and runs the
 * next check. A fake dialog records its offer and then waits on `closed`, which lets a test keep
 * it open or have it return at once. Because the checker's state is process-wide, it is reset
 * around each test.
 */
#include "app/update/update_checker.h"

#include <gtest/gtest.h>

#include <QObject>
#include <memory>

#include "app/async/completion.h"
#include "testing/virtual_scheduler.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

// The panel, the runner and the store as the test sets them; the dialogs
// record what they were asked to show and stay open until closed.
class UpdateCheckerTest : public ::testing::Test {
 public:
  // Without the reset a test would inherit the throttle, and the last offer, of the one before it.
  void SetUp() override { UpdateChecker::resetForTesting(); }
  void TearDown() override { UpdateChecker::resetForTesting(); }

  UpdateChecker::Deps deps() {
    UpdateChecker::Deps d;
    d.subscriptionUrl = [this]() -> QCoro::Task<QString> { co_return QString(subUrl); };
    d.panelVersion = [this](QString token) -> QCoro::Task<V2Board::AppVersion> {
      tokens.append(token);
      co_return V2Board::AppVersion{offered, url};
    };
    d.runningVersion = [this]() -> QCoro::Task<AppVersion> { co_return AppVersion(running); };
    d.ignoredVersion = [this]() -> QCoro::Task<QString> { co_return QString(ignored); };
    d.inAppAvailable = [this](BrandConfig) -> QCoro::Task<bool> {
      ++availabilityQuestions;
      co_return inAppAvailable;
    };
    d.showInApp = [this](QObject*, BrandConfig, UpdateOffer offer,
                         UpdateChecker::IsConnected) -> QCoro::Task<> {
      shown.append({QStringLiteral("inApp"), offer});
      // The local copy keeps waiting on the completion that was current when the dialog opened,
      // even if checkOnce() puts a new one into `closed`.
      const Completion<> wait = closed;
      co_await wait;
    };
    d.showPlain = [this](QObject*, UpdateOffer offer) -> QCoro::Task<> {
      shown.append({QStringLiteral("plain"), offer});
      const Completion<> wait = closed;
      co_await wait;
    };
    return d;
  }

  // One check, its dialog closed at once; what was shown (kind and offer).
  std::optional<std::pair<QString, UpdateOffer>> checkOnce() {
    const qsizetype before = shown.size();
    // A fresh completion that is already done makes the dialog return as soon as it waits.
    closed = Completion<>();
    closed.complete();
    clock.runUntilDone(UpdateChecker::check(&page, brand, [] { return false; }, deps()));
    // Moves exactly to the end of the throttle, which is enough for the next checkOnce() to pass.
    clock.advance(UpdateChecker::kThrottle);
    // The recorded dialogs pile up over a test, so a list that has not grown means this check
    // showed nothing.
    if (shown.size() == before) return std::nullopt;
    return shown.back();
  }

  VirtualScheduler clock;
  QObject page;
  BrandConfig brand;
  QString subUrl = QStringLiteral("https://panel.example/api/v1/client/subscribe?token=abc123");
  QString offered = QStringLiteral("1.5.0");
  // The spaces are there on purpose: the offer must carry the trimmed address.
  QString url = QStringLiteral(" https://dl.example/tw ");
  AppVersion running{140, QStringLiteral("1.4.9")};
  QString ignored;
  bool inAppAvailable = true;
  int availabilityQuestions = 0;
  QStringList tokens;
  QList<std::pair<QString, UpdateOffer>> shown;
  Completion<> closed;
};

TEST_F(UpdateCheckerTest, ChoosesTheDialogForTheOffer) {
  struct Case {
    const char* offered;
    AppVersion running;
    bool inAppAvailable;
    const char* dialog;  // nullptr: nothing shown
  };
  // "1.4.10" is newer than "1.4.9" because the groups count as numbers, not as text. "20" is
  // offered over code 19. The four rows that open a dialog use four different versions, so the
  // once-per-process rule hides none of them.
  const Case cases[] = {
      {"1.4.10", {0, "1.4.9"}, true, "inApp"},
      {"1.4.9", {0, "1.4.9"}, true, nullptr},
      {"20", {19, "1.4.9"}, true, "plain"},  // no dotted group: never in-app
      {"20", {20, "1.4.9"}, true, nullptr},
      {"1.5.0-beta", {0, "1.4.9"}, true, "plain"},
      {"1.6.0", {0, "1.4.9"}, false, "plain"},
      {"1.7.0", {0, ""}, true, nullptr},  // running version unknown: no offer at all
  };
  for (const Case& c : cases) {
    offered = QString::fromUtf8(c.offered);
    running = c.running;
    inAppAvailable = c.inAppAvailable;
    const auto result = checkOnce();
    EXPECT_EQ(result.has_value(), c.dialog != nullptr) << c.offered;
    // EXPECT_EQ does not stop the test, so both sides are tested again before they are read.
    if (result && c.dialog) {
      EXPECT_EQ(result->first, QString::fromUtf8(c.dialog)) << c.offered;
      EXPECT_EQ(result->second.version, offered) << c.offered;
      EXPECT_EQ(result->second.downloadUrl, QStringLiteral("https://dl.example/tw"));
    }
  }
  EXPECT_EQ(tokens.first(), QStringLiteral("abc123"));
}

// Takes the three rules in turn: a repeat is silent, a skipped version is silent, and a forced one
// is shown although it is skipped.
TEST_F(UpdateCheckerTest, OfferedOnceSkippedOrForced) {
  ASSERT_TRUE(checkOnce());
  EXPECT_FALSE(checkOnce());  // the same version again in this process
  offered = QStringLiteral("1.6.0");
  ignored = QStringLiteral("1.6.0");
  EXPECT_FALSE(checkOnce());  // skipped by the user
  // The second text ends in the UTF-8 bytes of the fullwidth exclamation mark U+FF01. It is shown
  // right after the first, since forced offers are not held back as repeats.
  for (const char* mark : {"1.6.0!", "1.6.0\xEF\xBC\x81"}) {
    offered = QString::fromUtf8(mark);
    const auto forced = checkOnce();
    ASSERT_TRUE(forced) << mark;
    EXPECT_TRUE(forced->second.forced);
    EXPECT_EQ(forced->second.version, QStringLiteral("1.6.0"));
  }
}

TEST_F(UpdateCheckerTest, StopsEarlyWithoutWhatItNeeds) {
  const std::pair<const char*, std::function<void(UpdateCheckerTest&)>> cases[] = {
      {"no subscription token", [](UpdateCheckerTest& t) { t.subUrl.clear(); }},
      {"no version", [](UpdateCheckerTest& t) { t.offered = QStringLiteral(" "); }},
      {"no download address", [](UpdateCheckerTest& t) { t.url = QStringLiteral("  "); }},
  };
  for (const auto& [what, arrange] : cases) {
    // Clears the throttle and restores the three fields, so each case lacks just the one thing its
    // arrange step takes away.
    UpdateChecker::resetForTesting();
    subUrl = QStringLiteral("https://p.example/s?token=abc");
    offered = QStringLiteral("1.5.0");
    url = QStringLiteral("https://dl.example/tw");
    arrange(*this);
    EXPECT_FALSE(checkOnce()) << what;
  }
}

TEST_F(UpdateCheckerTest, ThrottleAndOneDialogAtATime) {
  subUrl.clear();
  // This check finds no token but still starts the 30 minutes. The empty IsConnected is fine
  // because the fake dialogs do not call it.
  clock.runUntilDone(UpdateChecker::check(&page, brand, {}, deps()));
  subUrl = QStringLiteral("https://p.example/s?token=abc");
  // Within 30 min, even after a check that found no token: nothing.
  clock.advance(29min);
  clock.runUntilDone(UpdateChecker::check(&page, brand, {}, deps()));
  EXPECT_TRUE(tokens.isEmpty());
  clock.advance(1min);

  // A dialog stays open; checks meanwhile return at once.
  auto first = std::make_shared<tarnwick::testing::TaskRecord<void>>();
  // Started without waiting for its end, because this check stays suspended until `closed`
  // completes.
  tarnwick::testing::TaskRecord<void>::start(UpdateChecker::check(&page, brand, {}, deps()), first);
  clock.settle();
  ASSERT_EQ(shown.size(), 1);
  EXPECT_TRUE(UpdateChecker::showing());
  // An hour is well past the throttle, and 1.6.0 has not been offered yet, so the open dialog
  // alone must stop the next check.
  clock.advance(1h);
  offered = QStringLiteral("1.6.0");
  clock.runUntilDone(UpdateChecker::check(&page, brand, {}, deps()));
  EXPECT_EQ(shown.size(), 1);
  closed.complete();
  clock.settle();
  EXPECT_TRUE(first->finished);
  EXPECT_FALSE(UpdateChecker::showing());
}

TEST_F(UpdateCheckerTest, ScreenGoneOpensNothing) {
  auto gone = std::make_unique<QObject>();
  QObject* context = gone.get();
  auto d = deps();
  // Deletes the screen in the middle of the check, after the context was handed over. run() must
  // notice it at its next look at the pointer, before `showing` is set.
  d.runningVersion = [&gone, this]() -> QCoro::Task<AppVersion> {
    gone.reset();
    co_return AppVersion(running);
  };
  clock.runUntilDone(UpdateChecker::check(context, brand, {}, d));
  EXPECT_TRUE(shown.isEmpty());
  EXPECT_FALSE(UpdateChecker::showing());
}

TEST_F(UpdateCheckerTest, ReleaseNoteOnlyForItsVersion) {
  brand.updateVersion = QStringLiteral("1.5");
  brand.updateNote = QStringLiteral("Faster connects");
  EXPECT_EQ(UpdateChecker::noteFor(brand, QStringLiteral("1.5.0")), QString());
  EXPECT_EQ(UpdateChecker::noteFor(brand, QStringLiteral("ver1.5")), brand.updateNote);
  // An empty update version gives no note, even though the note text is still set.
  brand.updateVersion.clear();
  EXPECT_EQ(UpdateChecker::noteFor(brand, QStringLiteral("1.5")), QString());
}

}  // namespace
}  // namespace tarnwick::app
