/*
 * Drives checkRuleInput directly with a table of inputs, and the rules sheet through clicks and
 * key strokes on a page stack with a fake controller behind it. A sheet test sets the fake's
 * state, calls open(), acts on rows, buttons or the editor dialog, and then compares the fake's
 * recorded calls and state with what the sheet shows. Opening, saving and closing finish through
 * queued events and timers, so settle() has to run between an action and its check. Texts are
 * compared by catalogue key, not by wording.
 */
#include "app/screens/custom_rules/custom_rules_sheet.h"

#include <QApplication>
#include <QGraphicsEffect>
#include <QTest>
#include <gtest/gtest.h>

#include "app/screens/custom_rules/rule_editor.h"
#include "app/testing/fake_vpn_controller.h"
#include "app/testing/key_echo_catalogue.h"
#include "app/testing/motion_fixture.h"
#include "app/testing/overlay_inspector.h"
#include "app/ui/controls.h"
#include "app/ui/glass.h"
#include "app/ui/text_field.h"
#include "testing/run_task.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using tarnwick::testing::TaskRecord;

// The action defaults to proxy, which is also what the editor starts with for a new rule, so an
// expected value needs an action only where a test picks another.
CustomRule rule(RuleKind kind, QString value, RuleAction action = RuleAction::proxy) {
  return CustomRule{kind, std::move(value), action};
}

// Runs each input against the same two existing rules. The expected values show the order of work:
// "EXAMPLE.com" has to be lowered to "example.com" first, or the duplicate search would miss it.
TEST(RuleEditorCheck, NormalisesThenChecksThenLooksForDuplicates) {
  // Never used by name: while it exists, message texts come out as their keys, which is what the
  // error column holds.
  KeyEchoCatalogue catalogue(KeyEchoCatalogue::en);
  const QList<CustomRule> others = {rule(RuleKind::domain, "example.com"),
                                    rule(RuleKind::process, "chrome")};
  // A case fills either value or error. An empty error marks the input as accepted, and only then
  // is value compared.
  struct Case {
    const char* name;
    RuleKind kind;
    QString text;
    QString value;  // the saved value, or
    QString error;  // the message
  };
  // The last cases fix what counts as a duplicate: "Chrome" matches the stored "chrome" although a
  // program's name keeps its case when saved, while "example.com" as an exact domain passes
  // because the stored one has another kind.
  const Case cases[] = {
      {"empty", RuleKind::domain, "", {}, "rulesErrEmpty"},
      {"blank", RuleKind::keyword, "   ", {}, "rulesErrEmpty"},
      {"website as typed in a browser",
       RuleKind::domain,
       "https://Sub.Example.org/path?q=1",
       "sub.example.org",
       {}},
      {"website ending in .exe", RuleKind::domain, "setup.exe", {}, "rulesErrLooksLikeProcess"},
      {"exact domain ending in .exe",
       RuleKind::domainFull,
       "tool.exe",
       {},
       "rulesErrLooksLikeProcess"},
      {"keyword ending in .exe", RuleKind::keyword, "game.exe", {}, "rulesErrLooksLikeProcess"},
      {"exact domain with a wildcard",
       RuleKind::domainFull,
       "*.example.org",
       {},
       "rulesErrWildcardInFull"},
      {"an IPv4 address as a website", RuleKind::domain, "1.2.3.4", {}, "rulesErrLooksLikeIp"},
      {"not ASCII", RuleKind::domain, "例子.测试", {}, "rulesErrNotAscii"},
      {"too long",
       RuleKind::domain,
       QStringLiteral("a").repeated(250) + ".com",
       {},
       "rulesErrTooLong"},
      {"one label", RuleKind::domain, "localhost", {}, "rulesErrBadDomain"},
      {"short keyword", RuleKind::keyword, "a", {}, "rulesErrBadKeyword"},
      {"keyword in capitals", RuleKind::keyword, "Steam", "steam", {}},
      {"bad address", RuleKind::ipCidr, "10.0.0.300", {}, "rulesErrBadIp"},
      {"bad prefix", RuleKind::ipCidr, "10.0.0.0/33", {}, "rulesErrBadPrefix"},
      {"host bits cleared", RuleKind::ipCidr, "10.1.2.3/8", "10.0.0.0/8", {}},
      {"port zero", RuleKind::port, "0", {}, "rulesErrBadPort"},
      {"ports", RuleKind::port, "443", "443", {}},
      {"a program with a path", RuleKind::process, "C:\\Apps\\x.exe", {}, "rulesErrBadProcess"},
      {"a program keeps its name as typed", RuleKind::process, " firefox ", "firefox", {}},
      {"same program, other case", RuleKind::process, "Chrome", {}, "rulesErrDuplicate"},
      {"same website", RuleKind::domain, "EXAMPLE.com", {}, "rulesErrDuplicate"},
      {"same value, other kind", RuleKind::domainFull, "example.com", "example.com", {}},
  };
  for (const auto& c : cases) {
    // The action passed is direct while both existing rules use proxy, so the duplicate cases also
    // prove that a different action doesn't make a rule new.
    const RuleEditorCheck check = checkRuleInput(c.kind, c.text, RuleAction::direct, others);
    if (c.error.isEmpty()) {
      // ASSERT and not EXPECT, because the next line dereferences the rule.
      ASSERT_TRUE(check.rule.has_value()) << c.name << ": " << check.error.toStdString();
      EXPECT_EQ(*check.rule, rule(c.kind, c.value, RuleAction::direct)) << c.name;
    } else {
      EXPECT_FALSE(check.rule.has_value()) << c.name;
      EXPECT_EQ(check.error, c.error) << c.name;
    }
  }
}

// Holds a stack with one page, the fake controller and the helpers that act on the sheet. Helpers
// other than open() and settle() need an open route, and inSheet() and chooseSource() also need
// sheet_ to be set.
class CustomRulesSheetTest : public MotionFixture {
 protected:
  void SetUp() override {
    MotionFixture::SetUp();
    setReduced(true);
    stack_.resize(800, 700);
    page_ = new QWidget;
    stack_.setPage(page_);
    stack_.show();
  }
  // Tests may end with the sheet or a dialog still open. Their routes are removed and the queue is
  // run here, while the stack and the fake still exist for whatever is waiting on them.
  void TearDown() override {
    for (OverlayRoute* route : stack_.routes()) route->remove();
    settle();
    MotionFixture::TearDown();
  }
  // Alternates events and zero-delay timers, since one can queue the other; five rounds cover such
  // chains. The clock doesn't move forward, so anything with a real duration needs its own
  // clock.advance().
  void settle() {
    for (int i = 0; i < 5; ++i) {
      QApplication::processEvents();
      clock.advance(0ms);
    }
  }
  // Starts the sheet's task without waiting for its end and returns the record, which tells later
  // whether it finished. State set on the fake before this call is what the sheet shows first; a
  // later change needs notify().
  std::shared_ptr<TaskRecord<void>> open() {
    auto record = std::make_shared<TaskRecord<void>>();
    TaskRecord<void>::start(showCustomRulesSheet(page_, fake_), record);
    settle();
    sheet_ = stack_.top() ? stack_.top()->findChild<CustomRulesSheet*>() : nullptr;
    return record;
  }
  template <typename T = QWidget>
  T* inSheet(const char* name) const {
    return sheet_->findChild<T*>(QString::fromLatin1(name));
  }
  void tap(QWidget* widget) {
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    settle();
  }
  // The bar names its segments after their values, so "custom" is found as "segment_custom"; the
  // click goes to the ink well inside it.
  void chooseSource(const char* value) {
    auto* bar = inSheet<SegmentedBar>(CustomRulesSheet::kSourceName);
    tap(bar->findChild<QWidget*>(QStringLiteral("segment_") + value)->findChild<InkWell*>());
  }
  // Null when the top overlay isn't a rule editor, which the rule limit test relies on.
  RuleEditor* editor() const { return stack_.top()->findChild<RuleEditor*>(); }
  // Replaces the text instead of adding to it: with "bbb" in the field, typing "ccc" leaves "ccc",
  // not "bbbccc".
  void type(const QString& text) {
    editor()->field()->editor()->setFocus();
    editor()->field()->setText(QString());
    QTest::keyClicks(editor()->field()->editor(), text);
  }

  KeyEchoCatalogue catalogue_{KeyEchoCatalogue::en};
  std::shared_ptr<FakeVpnController> fake_ = std::make_shared<FakeVpnController>();
  RootPageStack stack_;
  // Declared after stack_, whose address it keeps, so it is destroyed first.
  OverlayInspector overlays_{&stack_};
  QWidget* page_ = nullptr;
  // Set by open(). It isn't cleared when the sheet closes, so don't use it after that.
  CustomRulesSheet* sheet_ = nullptr;
};

TEST_F(CustomRulesSheetTest, OpensAsAWideLimitedSheet) {
  open();
  ASSERT_NE(sheet_, nullptr);
  OverlayRoute* route = stack_.top();
  EXPECT_EQ(route->kind(), RouteKind::bottomSheet);
  // The stack is 800 wide, so the 640 limit has to take effect for this to hold.
  EXPECT_LE(route->contentRect(stack_.size()).width(), CustomRulesSheet::kWidth);
  tap(inSheet(CustomRulesSheet::kCloseName));
  clock.advance(1s);
  EXPECT_TRUE(stack_.routes().isEmpty());
}

TEST_F(CustomRulesSheetTest, SwitchedOffTheRulesStayListedDimmedAndInert) {
  fake_->state.customRules = {rule(RuleKind::domain, "a.com"), rule(RuleKind::port, "22")};
  fake_->state.customRulesOn = false;
  open();
  EXPECT_EQ(sheet_->hints(), QStringList{"rulesDefaultHint"});
  EXPECT_FALSE(inSheet(CustomRulesSheet::kAddName)->isEnabled());
  ASSERT_EQ(sheet_->rows().size(), 2);
  QWidget* row = sheet_->rows()[0];
  // Without a name, findChild returns the first child found in the row; that child carries the
  // dimming effect.
  EXPECT_NE(row->findChild<QWidget*>()->graphicsEffect(), nullptr);
  EXPECT_EQ(row->focusPolicy(), Qt::StrongFocus);
  tap(row);
  // The one overlay is the sheet itself: tapping the row opened no editor.
  EXPECT_EQ(overlays_.count(), 1);
  EXPECT_FALSE(row->findChild<QAbstractButton*>(QString::fromLatin1(CustomRulesSheet::kDeleteName))
                   ->isEnabled());

  chooseSource("custom");
  // The recorded call gives the number of rules saved and the state of the switch, so "2 on" means
  // both rules went along with the switch.
  EXPECT_EQ(fake_->calls, QStringList{"saveCustomRules 2 on"});
  EXPECT_EQ(sheet_->hints(), (QStringList{"rulesSmartOnlyHint", "rulesOrderHint"}));
  EXPECT_TRUE(inSheet(CustomRulesSheet::kAddName)->isEnabled());
  EXPECT_EQ(sheet_->rows()[0]->findChild<QWidget*>()->graphicsEffect(), nullptr);
  // Choosing what is shown does nothing.
  chooseSource("custom");
  EXPECT_EQ(fake_->calls.size(), 1);
  chooseSource("default");
  EXPECT_EQ(fake_->calls.last(), "saveCustomRules 2 off");
  EXPECT_EQ(sheet_->rows().size(), 2);
}

TEST_F(CustomRulesSheetTest, HintsFollowTheCountAndTheRunningRules) {
  fake_->state.customRulesOn = true;
  open();
  EXPECT_EQ(sheet_->hints(), QStringList{"rulesSmartOnlyHint"});
  EXPECT_TRUE(inSheet(CustomRulesSheet::kEmptyName)->isVisibleTo(sheet_));
  fake_->rulesDifferResult = true;
  tap(inSheet(CustomRulesSheet::kAddName));
  type("one.com");
  editor()->save();
  settle();
  // One rule: no order hint.
  EXPECT_FALSE(inSheet(CustomRulesSheet::kEmptyName)->isVisibleTo(sheet_));
  EXPECT_EQ(sheet_->hints(), QStringList{"rulesSmartOnlyHint"});
  // While connected with other rules the strong hint shows; it goes when
  // they match again.
  fake_->state.rulesDifferFromRunning = true;
  // Changing the fake's state isn't enough; the sheet reads it again when notified.
  fake_->notify();
  EXPECT_EQ(sheet_->hints(), (QStringList{"rulesSmartOnlyHint", "rulesSavedNextConn"}));
  tap(inSheet(CustomRulesSheet::kAddName));
  type("two.com");
  // Saves through the field's submitted signal, where the first rule was saved by calling save()
  // directly.
  QTest::keyClick(editor()->field()->editor(), Qt::Key_Return);
  settle();
  EXPECT_EQ(sheet_->rules().size(), 2);
  EXPECT_EQ(sheet_->hints(),
            (QStringList{"rulesSmartOnlyHint", "rulesOrderHint", "rulesSavedNextConn"}));
  fake_->state.rulesDifferFromRunning = false;
  fake_->notify();
  EXPECT_EQ(sheet_->hints(), (QStringList{"rulesSmartOnlyHint", "rulesOrderHint"}));
}

TEST_F(CustomRulesSheetTest, TheEditorKeepsItsErrorUntilTheTextOrKindChanges) {
  fake_->state.customRulesOn = true;
  fake_->state.customRules = {rule(RuleKind::process, "chrome")};
  open();
  tap(inSheet(CustomRulesSheet::kAddName));
  ASSERT_NE(editor(), nullptr);
  EXPECT_EQ(overlays_.top().title, "rulesAddTitle");
  EXPECT_EQ(overlays_.top().actions, (QStringList{"cancel", "rulesSave"}));
  EXPECT_EQ(editor()->kind(), RuleKind::domain);
  EXPECT_EQ(editor()->action(), RuleAction::proxy);
  // The editor asks for focus with a zero-delay timer started when it is shown, so the clock has
  // to run before the check.
  clock.advance(0ms);
  EXPECT_TRUE(editor()->field()->hasInputFocus());

  overlays_.press("rulesSave");
  EXPECT_EQ(editor()->error(), "rulesErrEmpty");
  EXPECT_EQ(editor()->field()->error(), "rulesErrEmpty");
  QTest::keyClicks(editor()->field()->editor(), "x");
  EXPECT_EQ(editor()->error(), "");
  type("setup.exe");
  overlays_.press("rulesSave");
  EXPECT_EQ(editor()->error(), "rulesErrLooksLikeProcess");
  editor()->setKind(RuleKind::process);
  EXPECT_EQ(editor()->error(), "");
  type("Chrome");
  overlays_.press("rulesSave");
  EXPECT_EQ(editor()->error(), "rulesErrDuplicate");
  // Sheet and dialog: a refused save leaves the editor open.
  EXPECT_EQ(overlays_.count(), 2);
  type("Telegram");
  editor()->setAction(RuleAction::reject);
  overlays_.press("rulesSave");
  settle();
  EXPECT_EQ(overlays_.count(), 1);
  // Save was pressed four times, but the empty text, "setup.exe" and "Chrome" were refused, so a
  // single call with two rules reached the controller.
  EXPECT_EQ(fake_->calls, QStringList{"saveCustomRules 2 on"});
  EXPECT_EQ(fake_->state.customRules.last(),
            rule(RuleKind::process, "Telegram", RuleAction::reject));
}

// Saving "bbb" over itself works only if the edited rule is left out of the list searched for
// duplicates. The size and index checks show that the result replaces the rule at its place.
TEST_F(CustomRulesSheetTest, EditingARuleUnchangedIsNoDuplicateAndKeepsItsPlace) {
  fake_->state.customRulesOn = true;
  fake_->state.customRules = {rule(RuleKind::domain, "a.com"), rule(RuleKind::keyword, "bbb"),
                              rule(RuleKind::port, "22")};
  open();
  tap(sheet_->rows()[1]);
  ASSERT_NE(editor(), nullptr);
  EXPECT_EQ(overlays_.top().title, "rulesEditTitle");
  EXPECT_EQ(editor()->kind(), RuleKind::keyword);
  overlays_.press("rulesSave");
  settle();
  EXPECT_EQ(overlays_.count(), 1);
  EXPECT_EQ(fake_->state.customRules.size(), 3);
  tap(sheet_->rows()[1]);
  type("ccc");
  overlays_.press("rulesSave");
  settle();
  EXPECT_EQ(fake_->state.customRules[1], rule(RuleKind::keyword, "ccc"));
  // Cancelled: nothing saved.
  const int saves = int(fake_->calls.size());
  tap(sheet_->rows()[0]);
  overlays_.press("cancel");
  settle();
  EXPECT_EQ(fake_->calls.size(), saves);
}

TEST_F(CustomRulesSheetTest, ThreeHundredRulesRefuseAnotherButStillEdit) {
  fake_->state.customRulesOn = true;
  // Fills the list to the limit with ports 1000 to 1299, so that no two rules are equal and port
  // 80 is still free for the edit below.
  for (int i = 0; i < CustomRules::kMaxRules; ++i) {
    fake_->state.customRules.append(rule(RuleKind::port, QString::number(1000 + i)));
  }
  open();
  tap(inSheet(CustomRulesSheet::kAddName));
  EXPECT_EQ(overlays_.count(), 2);
  EXPECT_EQ(editor(), nullptr);
  EXPECT_EQ(overlays_.top().body, "rulesErrTooMany(300)");
  EXPECT_EQ(overlays_.top().actions, QStringList{"homeGotIt"});
  overlays_.press("homeGotIt");
  settle();
  EXPECT_EQ(overlays_.count(), 1);
  // Replacing the last rule keeps the count at 300, so the limit doesn't stand in its way.
  tap(sheet_->rows()[299]);
  ASSERT_NE(editor(), nullptr);
  type("80");
  overlays_.press("rulesSave");
  settle();
  EXPECT_EQ(fake_->state.customRules[299].value, "80");
}

TEST_F(CustomRulesSheetTest, DeletingAsksFirst) {
  fake_->state.customRulesOn = true;
  fake_->state.customRules = {rule(RuleKind::domain, "a.com", RuleAction::direct),
                              rule(RuleKind::domain, "b.com")};
  open();
  // Finds the button anew on each call, so no pointer to a row is kept while the sheet may rebuild
  // its list.
  auto deleteOf = [this](int i) {
    return sheet_->rows()[i]->findChild<QAbstractButton*>(
        QString::fromLatin1(CustomRulesSheet::kDeleteName));
  };
  deleteOf(0)->click();
  settle();
  EXPECT_EQ(overlays_.top().title, "rulesDeleteTitle");
  EXPECT_EQ(overlays_.top().body, "rulesDeleteBody(a.com, rulesActionDirect)");
  EXPECT_EQ(overlays_.top().actions, (QStringList{"cancel", "rulesDelete"}));
  overlays_.press("cancel");
  settle();
  // Neither opening the question nor cancelling it may save.
  EXPECT_TRUE(fake_->calls.isEmpty());
  deleteOf(0)->click();
  settle();
  overlays_.press("rulesDelete");
  settle();
  EXPECT_EQ(fake_->calls, QStringList{"saveCustomRules 1 on"});
  EXPECT_EQ(sheet_->rules(), QList<CustomRule>{rule(RuleKind::domain, "b.com")});
  EXPECT_EQ(sheet_->rows().size(), 1);
}

TEST_F(CustomRulesSheetTest, AnEditorResultForAClosedSheetIsDropped) {
  fake_->state.customRulesOn = true;
  const auto record = open();
  tap(inSheet(CustomRulesSheet::kAddName));
  type("late.com");
  // The sheet goes while the editor is open.
  stack_.routes().front()->pop();
  // The editor's route is still on the stack after this, so its save button can be pressed with
  // the sheet's route already popped.
  settle();
  overlays_.press("rulesSave");
  settle();
  clock.advance(1s);
  EXPECT_TRUE(fake_->calls.isEmpty());
  // The sheet's task has to end as well, not stay waiting for the editor's result.
  EXPECT_TRUE(record->finished);
}

}  // namespace
}  // namespace tarnwick::app
