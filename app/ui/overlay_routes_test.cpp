/*
 * Drives overlay routes as an application would: a test starts a coroutine that opens a dialog,
 * sheet or busy run, acts on the route at the top of the stack with mouse, keys or pop(), then
 * reads the value the coroutine received from its record. The fixture supplies a visible stack
 * with a focused page; the sheet and busy fixtures build on it with their own way of opening a
 * route. Motion is reduced by default, so routes stand in place at once; tests of motion turn it
 * on and move a virtual clock. Loops over cases share one stack, so a case has to take its route
 * off before the next one opens.
 */
#include "app/ui/overlay_routes.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "app/testing/motion_fixture.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/tokens.h"
#include "testing/run_task.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using tarnwick::testing::TaskRecord;

template <typename T>
std::shared_ptr<TaskRecord<T>> start(QCoro::Task<T> task) {
  // The record is shared between the test and the running task, so a test can look at finished and
  // value while the task is still waiting.
  auto record = std::make_shared<TaskRecord<T>>();
  TaskRecord<T>::start(std::move(task), record);
  return record;
}

// A yes/no dialog whose buttons pop its route with true and false.
RouteBuilder yesNo(QString title = QStringLiteral("Sign out?"),
                   QString text = QStringLiteral("You will need to sign in again.")) {
  // Title and text are captured by value because the builder runs later than this call. Cancel is
  // listed first and the confirming button second, an order the tests rely on when they index the
  // buttons.
  return [=](OverlayRoute* route) {
    return new GlassDialog(
        title, GlassDialog::text(text),
        {new GlassDialogAction(QStringLiteral("Cancel"), [route] { route->pop(false); }),
         new GlassDialogAction(
             QStringLiteral("Sign out"), [route] { route->pop(true); }, true)});
  };
}

// Looks below the route's content, so it works alike for a dialog and for a sheet, whose content
// lies inside a frame. Index 0 is the first action given to the dialog: for yesNo() that is
// Cancel, and 1 is the one popping true.
QList<GlassDialogAction*> actionsOf(OverlayRoute* route) {
  return route->content()->findChildren<GlassDialogAction*>();
}

class RoutesTest : public MotionFixture {
 protected:
  void SetUp() override {
    // Comes before a route exists, so that a route opened later shows its end state at once and
    // tests can check geometry without moving the clock.
    setReduced(true);
    stack.resize(800, 600);
    page = new QLineEdit;
    stack.setPage(page);
    stack.show();
    // QApplication::focusWidget() reports a widget only inside the active window, so the stack has
    // to be active before the focus checks mean anything.
    QApplication::setActiveWindow(&stack);
    page->setFocus();
    QApplication::processEvents();
  }

  RootPageStack stack;
  QLineEdit* page = nullptr;
};

// One row of the closing table: what is done to an open dialog and what its caller should see. The
// result is compared only when closes is true; otherwise it is just a filler.
struct CloseCase {
  const char* name;
  bool dismissible;
  std::function<void(OverlayRoute*)> act;
  bool closes;
  std::optional<bool> result;
};

TEST_F(RoutesTest, DialogClosesAsItsCallerAwaits) {
  const auto shade = [this](OverlayRoute* r) {
    // The clock stands still unless a test moves it, so without this step the tap would count as
    // aimed at what lay there before and would be ignored.
    clock.advance(OverlayRoute::kShadeSettle);
    QTest::mouseClick(r, Qt::LeftButton, {}, QPoint(4, 4));
  };
  const auto escape = [](OverlayRoute* r) {
    // The key goes to the widget that has the focus, as a real one would, and reaches the route by
    // climbing from child to parent when nobody below accepts it. The route itself is the fallback
    // when nothing has the focus.
    QWidget* target = QApplication::focusWidget();
    QTest::keyClick(target ? target : r, Qt::Key_Escape);
  };
  const auto insideFrame = [](OverlayRoute* r) {
    const QRect frame = r->content()->geometry();
    QTest::mouseClick(r, Qt::LeftButton, {}, frame.topLeft() + QPoint(3, 3));
  };
  // The expected result tells a declined dialog (false) from one closed without an answer (no
  // value). Popping a string where the caller awaits a bool also gives no value, because the
  // any_cast to bool fails.
  const CloseCase cases[] = {
      {"confirm", true, [](OverlayRoute* r) { actionsOf(r)[1]->click(); }, true, true},
      {"decline", true, [](OverlayRoute* r) { actionsOf(r)[0]->click(); }, true, false},
      {"popped without value", true, [](OverlayRoute* r) { r->pop(); }, true, std::nullopt},
      {"popped with another type", true, [](OverlayRoute* r) { r->pop(QStringLiteral("x")); }, true,
       std::nullopt},
      {"shade tap", true, shade, true, std::nullopt},
      {"shade tap ignored", false, shade, false, std::nullopt},
      {"escape", true, escape, true, std::nullopt},
      {"escape ignored", false, escape, false, std::nullopt},
      {"tap on the frame", true, insideFrame, false, std::nullopt},
      {"buttons work when not dismissible", false,
       [](OverlayRoute* r) { actionsOf(r)[1]->click(); }, true, true},
  };
  for (const CloseCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = start(showGlassDialog<bool>(page, yesNo(), c.dismissible));
    OverlayRoute* route = stack.top();
    ASSERT_NE(route, nullptr);
    // showGlassDialog passes an empty barrier function, so this checks the default shade.
    EXPECT_EQ(route->barrierColour(), kScrim());
    c.act(route);
    QApplication::processEvents();
    EXPECT_EQ(record->finished, c.closes);
    if (c.closes) {
      // The record's value is itself an optional here: the outer dereference gives what the task
      // returned, and that may still be empty.
      EXPECT_EQ(*record->value, c.result);
      EXPECT_TRUE(stack.routes().isEmpty());
    } else {
      EXPECT_EQ(stack.top(), route);
      // Takes the surviving dialog off so the next case starts on an empty stack, and shows that
      // pop() works even where the user may not dismiss the route.
      route->pop();
      QApplication::processEvents();
      EXPECT_TRUE(record->finished);
    }
  }
}

// A dialog that opens by itself just as the user clicks the page takes the
// click on its shade without closing, so it is not gone before it was seen.
// Once the route has settled, a tap on the shade closes it.
TEST_F(RoutesTest, AClickJustAsARouteOpensDoesNotCloseIt) {
  for (const RouteKind kind : {RouteKind::dialog, RouteKind::bottomSheet}) {
    SCOPED_TRACE(int(kind));
    auto record = start(kind == RouteKind::dialog ? showGlassDialog<bool>(page, yesNo())
                                                  : showBottomSheet<bool>(page, yesNo()));
    const QPointer<OverlayRoute> route = stack.top();
    ASSERT_NE(route, nullptr);
    // The waits add up: the clicks come 0 ms and 499 ms after opening, both inside the 500 ms
    // settling time. The point (4, 4) is on the shade for both kinds, since the dialog is centred
    // and the sheet floats at the bottom.
    for (const auto wait : {std::chrono::milliseconds(0),
                            OverlayRoute::kShadeSettle - std::chrono::milliseconds(1)}) {
      clock.advance(wait);
      QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(4, 4));
      QApplication::processEvents();
      ASSERT_FALSE(record->finished);
      ASSERT_EQ(stack.top(), route.data());
    }
    // Brings the total to exactly 500 ms, which already counts as settled: the limit itself
    // belongs to the closing side.
    clock.advance(std::chrono::milliseconds(1));
    QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(4, 4));
    QApplication::processEvents();
    EXPECT_TRUE(record->finished);
    EXPECT_TRUE(stack.routes().isEmpty());
  }
}

// Routes may leave in a different order from the one they came in. Here the dialog underneath goes
// first, and its caller must get its empty result while the sheet above stays open with the focus.
TEST_F(RoutesTest, RemovingALowerRouteLeavesTheTopOneAndItsFocus) {
  auto lower = start(showGlassDialog<bool>(page, yesNo()));
  OverlayRoute* first = stack.top();
  auto upper = start(showBottomSheet<int>(page, [](OverlayRoute* route) {
    return new GlassDialog(
        {}, GlassDialog::text(QStringLiteral("Sheet")),
        {new GlassDialogAction(QStringLiteral("Pick"), [route] { route->pop(3); })});
  }));
  OverlayRoute* second = stack.top();
  ASSERT_NE(first, second);
  EXPECT_EQ(second->kind(), RouteKind::bottomSheet);
  // A sheet without heights floats, so its last pixel row is 600 - 1 - 12 = 587. The extra 1 is
  // there because QRect::bottom() is the last row inside the rectangle.
  EXPECT_EQ(second->sheet()->geometry().bottom(),
            stack.height() - 1 - BottomSheetFrame::kFloatMargin);

  first->remove();
  QApplication::processEvents();
  ASSERT_TRUE(lower->finished);
  EXPECT_EQ(*lower->value, std::nullopt);
  EXPECT_FALSE(upper->finished);
  EXPECT_EQ(stack.routes(), QList<OverlayRoute*>{second});
  EXPECT_TRUE(second->isAncestorOf(QApplication::focusWidget()));

  // Popping the last route gives the focus back to the page.
  actionsOf(second)[0]->click();
  QApplication::processEvents();
  EXPECT_EQ(*upper->value, 3);
  // The focus was in the first dialog when the sheet came, and that dialog has gone since, so it
  // cannot simply return to where it was; it has to end up on the page.
  EXPECT_EQ(QApplication::focusWidget(), page);
}

TEST_F(RoutesTest, FocusStaysInTheTopRoute) {
  auto record = start(showGlassDialog<bool>(page, yesNo()));
  OverlayRoute* route = stack.top();
  const auto actions = actionsOf(route);
  QWidget* first = QApplication::focusWidget();
  ASSERT_TRUE(route->isAncestorOf(first));

  // Tab goes round the dialog's focusable parts (its body and two buttons)
  // and Shift+Tab back; the page never gets the focus.
  QList<QWidget*> seen{first};
  // Three stops make a ring, so three Tabs end where they began: seen holds four entries and the
  // last equals the first. Shift+Tab from there must then give seen[2], the stop before the start.
  for (int i = 0; i < 3; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(route->isAncestorOf(QApplication::focusWidget()));
    seen << QApplication::focusWidget();
  }
  EXPECT_EQ(seen.back(), first);
  EXPECT_TRUE(seen.contains(actions[0]));
  EXPECT_TRUE(seen.contains(actions[1]));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  EXPECT_EQ(QApplication::focusWidget(), seen[2]);

  // The page below cannot take it.
  page->setFocus();
  // No events are processed in between: the stack hears the application's focus change directly
  // and has put the focus back by the time setFocus() returns.
  EXPECT_TRUE(route->isAncestorOf(QApplication::focusWidget()));
  // Nor can a click reach it.
  QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(2, 2));
  // The click above came before the shade had settled, so the route is still on the stack and can
  // be popped here.
  route->pop();
}

TEST_F(RoutesTest, DialogFrameKeepsItsMarginsAndWidth) {
  struct Case {
    QSize area;
    int width;
  };
  // The frame is 420 px wide while 28 px remain free on either side. 476 - 2 * 28 is exactly 420,
  // the narrowest stack with the full width; at 400 the frame shrinks to 400 - 56 = 344.
  for (const Case& c : {Case{{800, 600}, 420}, Case{{476, 600}, 420}, Case{{400, 600}, 344}}) {
    SCOPED_TRACE(c.area.width());
    stack.resize(c.area);
    auto record = start(showGlassDialog<bool>(page, yesNo()));
    const QRect frame = stack.top()->content()->geometry();
    EXPECT_EQ(frame.width(), c.width);
    EXPECT_EQ(frame.center().x(), QRect(QPoint(), c.area).center().x());
    stack.top()->pop();
  }
}

TEST_F(RoutesTest, TallBodyScrollsBetweenTitleAndActions) {
  stack.resize(600, 400);
  QString longText;
  for (int i = 0; i < 80; ++i) longText += QStringLiteral("A line of the body that wraps. ");
  auto record = start(showGlassDialog<bool>(page, yesNo(QStringLiteral("Title"), longText)));
  auto* dialog = qobject_cast<GlassDialog*>(stack.top()->content());
  ASSERT_NE(dialog, nullptr);
  QApplication::processEvents();
  // The dialog stops 26 px short of the stack's top and bottom, here at 348 px. The title and the
  // action row keep their places, so the text has to give way and scroll.
  EXPECT_EQ(dialog->height(), 400 - 2 * 26);
  EXPECT_EQ(dialog->title()->geometry().top(), 20);
  EXPECT_LE(dialog->actionRow()->geometry().bottom(), dialog->height() - 1);
  // A scroll range above zero shows that the text is taller than the body's visible part rather
  // than squeezed or cut off.
  EXPECT_GT(dialog->body()->verticalScrollBar()->maximum(), 0);
  stack.top()->pop();
}

// A tall body laid out by its width (a long text) is measured at the
// widths it may be shown at, never at the size a widget has before it is
// placed: each width costs a layout of the whole text.
class WidthProbe : public QWidget {
 public:
  WidthProbe() {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Set in the policy as well as in hasHeightForWidth() below, so code that asks either one
    // treats the probe as laid out by its width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    // Notes each width it is asked about, from a const method, which is why the list is mutable.
    // The answer of 3000 px is far above the stack's height, so the body has to scroll whatever
    // the width.
    asked.push_back(width);
    return 3000;
  }
  mutable QList<int> asked;
};

TEST_F(RoutesTest, ATallBodyIsMeasuredOnlyAtWidthsItMayHave) {
  auto* probe = new WidthProbe;
  auto record = start(showGlassDialog<bool>(page, [probe](OverlayRoute*) -> QWidget* {
    return new GlassDialog(QStringLiteral("Title"), probe);
  }));
  QApplication::processEvents();
  ASSERT_FALSE(probe->asked.isEmpty());
  // as_const keeps the loop from detaching the list, that is from copying it when its data is
  // shared.
  for (const int width : std::as_const(probe->asked)) {
    // The widest a body can be is the dialog's full width less 22 px of padding on either side. A
    // larger number here would mean a layout spent on a size the body never gets.
    EXPECT_LE(width, GlassDialog::kWidth - 2 * 22) << "asked at " << width;
  }
  // The narrowest width asked about is the one the body is shown at, so no layout went into a
  // still narrower one.
  EXPECT_EQ(probe->width(), *std::min_element(probe->asked.begin(), probe->asked.end()));
  stack.top()->pop();
}

TEST_F(RoutesTest, ShadeFadesInOnVirtualTimeUnlessMotionIsReduced) {
  setReduced(false);
  auto record = start(showGlassDialog<bool>(page, yesNo()));
  OverlayRoute* route = stack.top();
  EXPECT_EQ(route->barrierOpacity(), 0.0);
  // 64 ms lies inside the 150 ms fade, so the opacity is between its ends. The next 100 ms make
  // 164 ms in all, past the end, where it must be exactly 1.
  clock.advance(64ms);
  EXPECT_GT(route->barrierOpacity(), 0.0);
  EXPECT_LT(route->barrierOpacity(), 1.0);
  clock.advance(100ms);
  EXPECT_EQ(route->barrierOpacity(), 1.0);
  route->pop();

  setReduced(true);
  auto again = start(showGlassDialog<bool>(page, yesNo()));
  EXPECT_EQ(stack.top()->barrierOpacity(), 1.0);
  stack.top()->pop();
}

// ------------------------------------------------------------------ sheets

// A sheet's content: a title row over a long list.
struct SheetContent {
  QWidget* root;
  QScrollArea* list;
};

// Builds the content without a parent; the root goes to the route that the builder serves. The
// margins are zero so that the list's place depends only on the title and the sheet's own handle.
SheetContent sheetContent() {
  auto* root = new QWidget;
  auto* column = new QVBoxLayout(root);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(new QLabel(QStringLiteral("Servers")));
  auto* list = new QScrollArea;
  auto* rows = new QWidget;
  // Taller than the 600 px stack, so the list has something to scroll even when the sheet is at
  // its maximum.
  rows->setMinimumHeight(2000);
  list->setWidget(rows);
  // The stretch gives the list the height the title does not need, so the list grows and shrinks
  // with the sheet.
  column->addWidget(list, 1);
  return {root, list};
}

// Opens draggable sheets over the same page. The record and the list belong to the sheet opened
// last, so a test that opens several must read them before the next open().
class SheetTest : public RoutesTest {
 protected:
  // Opens a sheet of the server picker's heights on the 800 x 600 stack.
  OverlayRoute* open(bool dismissible = true, int maxWidth = 0) {
    RouteOptions options;
    options.kind = RouteKind::bottomSheet;
    options.dismissible = dismissible;
    // On the 600 px stack these are 420 px at first, 240 px at least and 552 px at most, the
    // numbers the tests below expect.
    options.heights = SheetHeights{0.7, 0.4, 0.92};
    options.maxWidth = maxWidth;
    record = start(showBottomSheet<int>(
        page,
        [this](OverlayRoute*) {
          const SheetContent content = sheetContent();
          // The builder runs while the route is being pushed, so the list is set by the time
          // open() returns.
          list = content.list;
          return content.root;
        },
        options));
    return stack.top();
  }

  std::shared_ptr<TaskRecord<std::optional<int>>> record;
  QScrollArea* list = nullptr;
};

TEST_F(SheetTest, RisesToItsInitialHeightAndKeepsItsWidth) {
  struct Case {
    int stackWidth, maxWidth, width;
  };
  // A maximum width of 0 means no limit, so the sheet takes the full 800 px. With a limit of 640
  // it is centred on a 1000 px stack, and on a 500 px stack the stack's width wins.
  for (const Case& c : {Case{800, 0, 800}, Case{1000, 640, 640}, Case{500, 640, 500}}) {
    SCOPED_TRACE(c.stackWidth);
    stack.resize(c.stackWidth, 600);
    OverlayRoute* route = open(true, c.maxWidth);
    const QRect frame = route->sheet()->geometry();
    // 0.7 of 600 px. The last row is 599, so the sheet stands on the bottom edge without a margin,
    // unlike one without heights.
    EXPECT_EQ(frame.height(), 420);
    EXPECT_EQ(frame.bottom(), 599);
    EXPECT_EQ(frame.width(), c.width);
    EXPECT_EQ(frame.center().x(), QRect(0, 0, c.stackWidth, 600).center().x());
    // The content fills it below the handle.
    EXPECT_EQ(route->content()->geometry(), QRect(0, BottomSheetFrame::kHandleArea, c.width,
                                                  420 - BottomSheetFrame::kHandleArea));
    route->remove();
  }
}

TEST_F(SheetTest, EntersAndLeavesWithMotionUnlessReduced) {
  setReduced(false);
  OverlayRoute* route = open();
  QPointer<BottomSheetFrame> sheet = route->sheet();
  // The entry starts with the sheet's top on the stack's lower edge, just out of sight. In place,
  // its top is at 600 - 420 = 180.
  EXPECT_EQ(sheet->geometry().top(), 600);
  clock.advance(100ms);
  EXPECT_GT(sheet->geometry().top(), 180);
  EXPECT_LT(sheet->geometry().top(), 600);
  clock.advance(OverlayRoute::kSheetEnter);
  EXPECT_EQ(sheet->geometry().top(), 180);

  // Popped: the result is there at once, the sheet slides away after.
  route->pop(4);
  QApplication::processEvents();
  EXPECT_EQ(*record->value, 4);
  EXPECT_TRUE(stack.routes().isEmpty());
  // The route is off the stack's list but still a visible widget, since it has to carry the sheet
  // while that slides away.
  EXPECT_TRUE(route->isVisible());
  // 160 ms into the 200 ms exit the sheet is nearly out but still there; the 60 ms added below
  // make 220 ms, past the end.
  clock.advance(OverlayRoute::kSheetExit - 40ms);
  ASSERT_FALSE(sheet.isNull());
  EXPECT_GT(sheet->geometry().top(), 500);
  EXPECT_LT(sheet->geometry().top(), 600);
  clock.advance(60ms);
  // Deferred deletion normally waits for a running event loop to take it up, and the test has
  // none, so it is delivered by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(sheet.isNull());

  setReduced(true);
  route = open();
  EXPECT_EQ(route->sheet()->geometry().top(), 180);
  route->pop();
  // With reduced motion there is no slide, so the route is hidden before pop() returns.
  EXPECT_FALSE(route->isVisible());
}

TEST_F(SheetTest, DragsBetweenItsHeightsAndSnapsToTheNearest) {
  setReduced(false);
  OverlayRoute* route = open();
  clock.advance(OverlayRoute::kSheetEnter);
  BottomSheetFrame* sheet = route->sheet();

  // Up by 60 px: 480 px high while held; let go at 0.8, it settles at 0.7.
  QTest::mousePress(sheet, Qt::LeftButton, {}, QPoint(400, 6));
  // Mouse moves are built by hand so that the global position can be set apart from the local one.
  // A drag has to be measured globally, because the sheet moves under the pointer and local
  // coordinates shift with it.
  QMouseEvent move(QEvent::MouseMove, QPointF(400, 6), sheet->mapToGlobal(QPointF(400, -54)),
                   Qt::NoButton, Qt::LeftButton, {});
  QApplication::sendEvent(sheet, &move);
  EXPECT_EQ(sheet->height(), 480);
  // Lets go where the pointer already is: the sheet's top has gone from 180 to 120, so 6 px into
  // it is 126 in the stack, the same as 180 - 54 before the move. At 0.8 the initial 0.7 is nearer
  // than the maximum 0.92.
  QMouseEvent up(QEvent::MouseButtonRelease, QPointF(400, 6), sheet->mapToGlobal(QPointF(400, 6)),
                 Qt::LeftButton, Qt::NoButton, {});
  QApplication::sendEvent(sheet, &up);
  EXPECT_TRUE(sheet->isSettling());
  // Halfway through the 220 ms snap the height lies strictly between 480 and 420, so the sheet
  // glides back rather than jumps.
  clock.advance(BottomSheetFrame::kSnap / 2);
  EXPECT_GT(sheet->height(), 420);
  EXPECT_LT(sheet->height(), 480);
  clock.advance(BottomSheetFrame::kSnap);
  EXPECT_EQ(sheet->height(), 420);

  setReduced(true);
  struct Case {
    const char* name;
    std::initializer_list<int> dys;
    int height;  // after letting go; 0: closed
  };
  // Each drag starts at 420 px. 100 up gives 520, which is 32 from the maximum and 100 from the
  // initial height, so it snaps up. 220 down gives 200, only 40 below the minimum of 240, and
  // comes back; 320 down gives 100 and closes.
  const Case cases[] = {
      {"past the maximum stops there", {-300}, 552},
      {"nearer the maximum snaps up", {-100}, 552},
      {"down just below the minimum comes back", {120, 100}, 240},
      {"down well below the minimum closes", {200, 120}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // From the initial height each time.
    if (stack.top()) stack.top()->remove();
    route = open();
    sheet = route->sheet();
    QTest::mousePress(sheet, Qt::LeftButton, {}, QPoint(10, 6));
    QPointF pointer = sheet->mapToGlobal(QPointF(10, 6));
    for (const int dy : c.dys) {
      // The pointer's path is added up here, apart from the sheet, so that the sheet's own
      // movement does not alter the distance dragged.
      pointer.ry() += dy;
      QMouseEvent m(QEvent::MouseMove, QPointF(10, 6), pointer, Qt::NoButton, Qt::LeftButton, {});
      QApplication::sendEvent(sheet, &m);
    }
    QMouseEvent r(QEvent::MouseButtonRelease, QPointF(10, 6), pointer, Qt::LeftButton, Qt::NoButton,
                  {});
    QApplication::sendEvent(sheet, &r);
    QApplication::processEvents();
    // A closed sheet may be gone, so this branch looks only at the caller's record and the stack,
    // not at the sheet.
    if (c.height == 0) {
      EXPECT_TRUE(record->finished);
      EXPECT_EQ(*record->value, std::nullopt);
      EXPECT_TRUE(stack.routes().isEmpty());
    } else {
      ASSERT_FALSE(record->finished);
      EXPECT_EQ(sheet->height(), c.height);
      EXPECT_EQ(sheet->geometry().bottom(), 599);
    }
  }
}

TEST_F(SheetTest, AnUndismissableSheetStopsAtItsMinimum) {
  setReduced(true);
  OverlayRoute* route = open(false);
  BottomSheetFrame* sheet = route->sheet();
  QTest::mousePress(sheet, Qt::LeftButton, {}, QPoint(10, 6));
  // A pull of 400 px would leave 20 px of the sheet. Since it may not be dismissed, it holds at
  // 240 px already during the drag, with its lower edge still on the stack's.
  QMouseEvent m(QEvent::MouseMove, QPointF(10, 6), sheet->mapToGlobal(QPointF(10, 406)),
                Qt::NoButton, Qt::LeftButton, {});
  QApplication::sendEvent(sheet, &m);
  EXPECT_EQ(sheet->height(), 240);
  EXPECT_EQ(sheet->geometry().bottom(), 599);
  // The release carries an empty position on purpose of the check: letting go settles the sheet by
  // its extent and must not count as one more move.
  QMouseEvent r(QEvent::MouseButtonRelease, QPointF(10, 6), QPointF(), Qt::LeftButton, Qt::NoButton,
                {});
  QApplication::sendEvent(sheet, &r);
  EXPECT_FALSE(record->finished);
  EXPECT_EQ(sheet->height(), 240);
  route->remove();
}

TEST_F(SheetTest, ItsListScrollsOnlyOnceTheSheetIsAtItsMaximum) {
  setReduced(true);
  OverlayRoute* route = open();
  BottomSheetFrame* sheet = route->sheet();
  // The sheet already follows this list by itself. Installing the same event filter again does not
  // double it, so each move is still counted once.
  sheet->followScroll(list);
  QWidget* viewport = list->viewport();
  QScrollBar* bar = list->verticalScrollBar();
  QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(10, 10));
  QPointF pointer = viewport->mapToGlobal(QPointF(10, 10));
  const auto moveBy = [&](int dy) {
    pointer.ry() += dy;
    QMouseEvent m(QEvent::MouseMove, QPointF(10, 10), pointer, Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(viewport, &m);
  };
  moveBy(-100);  // 420 -> 520
  EXPECT_EQ(sheet->height(), 520);
  EXPECT_EQ(bar->value(), 0);
  moveBy(-100);  // 32 px more to the maximum, the rest scrolls
  EXPECT_EQ(sheet->height(), 552);
  // Of the 100 px, 552 - 520 = 32 go to the sheet and the other 68 to the list, so no part of the
  // drag is lost at the change-over.
  EXPECT_EQ(bar->value(), 68);
  moveBy(100);  // the list goes back to its top first
  EXPECT_EQ(bar->value(), 0);
  // The reverse split: 68 px bring the list back to its top, and only the remaining 32 lower the
  // sheet, from 552 to 520.
  EXPECT_EQ(sheet->height(), 520);
  QMouseEvent up(QEvent::MouseButtonRelease, QPointF(10, 10), pointer, Qt::LeftButton, Qt::NoButton,
                 {});
  QApplication::sendEvent(viewport, &up);
  EXPECT_EQ(sheet->height(), 552);  // nearer the maximum than the initial height
  route->remove();
}

TEST_F(SheetTest, ATapOnItsListStaysTheLists) {
  // A press that does not move the drag distance is a tap: the list gets
  // its press and release, and the sheet stays where it is.
  setReduced(true);
  OverlayRoute* route = open();
  BottomSheetFrame* sheet = route->sheet();
  QWidget* viewport = list->viewport();
  // Counts the presses and releases that reach it and returns false, so the list still gets them.
  struct Taps : QObject {
    int presses = 0, releases = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      presses += e->type() == QEvent::MouseButtonPress;
      releases += e->type() == QEvent::MouseButtonRelease;
      return false;
    }
  } taps;
  // The filter installed last runs first: the sheet's, then this one.
  viewport->installEventFilter(&taps);
  // Taking the sheet's filter off and letting followScroll() install it anew puts it ahead of the
  // counter, which then sees only what the sheet lets through.
  viewport->removeEventFilter(sheet);
  sheet->followScroll(list);
  const int before = sheet->height();
  const QPointF at = viewport->mapToGlobal(QPointF(10, 10));
  // One pixel short of the platform's drag distance, the longest whole-pixel move that is still a
  // tap.
  const QPointF near = at + QPointF(0, QApplication::startDragDistance() - 1);
  QMouseEvent down(QEvent::MouseButtonPress, QPointF(10, 10), at, Qt::LeftButton, Qt::LeftButton,
                   {});
  QMouseEvent m(QEvent::MouseMove, QPointF(10, 10), near, Qt::NoButton, Qt::LeftButton, {});
  QMouseEvent up(QEvent::MouseButtonRelease, QPointF(10, 10), near, Qt::LeftButton, Qt::NoButton,
                 {});
  for (QMouseEvent* e : {&down, &m, &up}) QApplication::sendEvent(viewport, e);
  // Exactly one: a press swallowed by the sheet would count 0, and one passed on and then sent
  // again would count 2.
  EXPECT_EQ(taps.presses, 1);
  EXPECT_EQ(taps.releases, 1);
  EXPECT_EQ(sheet->height(), before);
  EXPECT_FALSE(record->finished);
  viewport->removeEventFilter(&taps);
  route->remove();
}

TEST_F(SheetTest, ClosingRemovesExactlyItsOwnRoute) {
  setReduced(true);
  OverlayRoute* sheetRoute = open();
  auto dialog = start(showGlassDialog<bool>(page, yesNo()));
  OverlayRoute* dialogRoute = stack.top();
  sheetRoute->remove();
  QApplication::processEvents();
  EXPECT_TRUE(record->finished);
  EXPECT_EQ(stack.routes(), QList<OverlayRoute*>{dialogRoute});
  // Again, once gone: nothing else leaves.
  sheetRoute->remove();
  // The dialog is now the top route, so a late pop() or remove() acting on the top instead of on
  // its own route would close it by mistake.
  sheetRoute->pop(1);
  EXPECT_EQ(stack.routes(), QList<OverlayRoute*>{dialogRoute});
  EXPECT_FALSE(dialog->finished);
  dialogRoute->pop();
}

// Without heights a sheet is as tall as its content and floats 12 px from
// the stack's sides and bottom, within its maximum width.
TEST_F(SheetTest, WithoutHeightsItIsAsTallAsItsContentAndFloats) {
  setReduced(true);
  struct Case {
    int stackWidth, maxWidth;
    QRect frame;
  };
  // The content's 150 px plus the 20 px handle area make 170, so the frame's top is at 600 - 12 -
  // 170 = 418.
  const int h = 150 + BottomSheetFrame::kHandleArea;
  // Without a limit the width is 800 - 2 * 12 = 776. A limit of 560 is centred at (800 - 560) / 2
  // = 120. On a 500 px stack the margins win over the limit: 500 - 24 = 476.
  for (const Case& c : {Case{800, 0, QRect(12, 600 - 12 - h, 776, h)},
                        Case{800, 560, QRect(120, 600 - 12 - h, 560, h)},
                        Case{500, 560, QRect(12, 600 - 12 - h, 476, h)}}) {
    SCOPED_TRACE(c.stackWidth * 1000 + c.maxWidth);
    stack.resize(c.stackWidth, 600);
    // The kind is left at its default because this overload of showBottomSheet sets it; leaving
    // the heights empty is what makes the sheet float.
    RouteOptions options;
    options.maxWidth = c.maxWidth;
    auto fit = start(showBottomSheet<int>(
        page,
        [](OverlayRoute*) {
          auto* box = new QWidget;
          box->setMinimumHeight(150);
          return box;
        },
        options));
    BottomSheetFrame* sheet = stack.top()->sheet();
    EXPECT_TRUE(sheet->floating());
    EXPECT_EQ(sheet->geometry(), c.frame);
    stack.top()->remove();
  }
}

// A child that notes, while its parent stack is being destroyed, whether the
// stack still follows the application's focus changes (and stops it, so a
// failing run goes on safely).
class ListenerProbe : public QWidget {
 public:
  ListenerProbe(RootPageStack* stack, std::optional<bool>* heard)
      : QWidget(stack), stack_(stack), heard_(heard) {}
  // disconnect() returns true only if it found a connection to cut, so its result tells whether
  // the stack was still listening at this moment.
  ~ListenerProbe() override {
    *heard_ = QObject::disconnect(qApp, &QApplication::focusChanged, stack_, nullptr);
  }

 private:
  // Held as a plain QObject because the probe is destroyed from the stack's base destructor, when
  // the RootPageStack part no longer exists.
  QObject* stack_;
  std::optional<bool>* heard_;
};

// Uses no fixture, since the stack has to be a child on the heap that dies together with its
// window. With the focus inside the dialog, deleting the children is bound to move it.
TEST(RootPageStackLifetime, ClosingTheWindowWithADialogOpenStopsFollowingTheFocusFirst) {
  std::optional<bool> heardWhileDying;
  auto* window = new QWidget;
  auto* stack = new RootPageStack(window);
  stack->resize(600, 400);
  stack->setPage(new QLineEdit);
  new ListenerProbe(stack, &heardWhileDying);
  auto record = start(showGlassDialog<bool>(stack, yesNo()));
  window->show();
  QApplication::setActiveWindow(window);
  actionsOf(stack->top())[0]->setFocus();
  ASSERT_TRUE(stack->top()->isAncestorOf(QApplication::focusWidget()));

  // Destroying the children moves the focus; the half-destroyed stack must
  // no longer be asked where it goes.
  delete window;
  // A value proves that the probe was destroyed with the stack; false then means there was no
  // connection left to cut.
  ASSERT_TRUE(heardWhileDying.has_value());
  EXPECT_FALSE(*heardWhileDying);
}

// ------------------------------------------------------------------- busy

class BusyTest : public RoutesTest {
 protected:
  // The caller: awaits the busy run and notes how many routes were left
  // when its value or failure arrived.
  QCoro::Task<int> caller(Completion<int> gate) {
    // Awaited by name, not as a temporary inside the try block (see
    // runWithBusy).
    QCoro::Task<int> run = runWithBusy<int>(
        page, QStringLiteral("Plans"), [gate]() -> QCoro::Task<int> { co_return co_await gate; },
        QStringLiteral("Loading plans..."));
    try {
      const int v = co_await run;
      // Read straight after the await, so it shows what the caller finds on the stack the moment
      // the value arrives. The failure path below does the same before passing the exception on.
      routesAtEnd = stack.routes().size();
      co_return v;
    } catch (...) {
      routesAtEnd = stack.routes().size();
      throw;
    }
  }
  // -1 means the caller has not been resumed yet, which keeps that apart from 0, no route left.
  qsizetype routesAtEnd = -1;
};

TEST_F(BusyTest, ShowsAnUndismissableDialogForAsLongAsTheAction) {
  Completion<int> gate;
  auto record = start(caller(gate));
  OverlayRoute* busy = stack.top();
  ASSERT_NE(busy, nullptr);
  // 0x8A is 138, and 138 / 255 is about 54 %.
  EXPECT_EQ(busy->barrierColour(), QColor(0, 0, 0, 0x8A));
  EXPECT_FALSE(busy->dismissible());
  QTest::keyClick(busy, Qt::Key_Escape);
  QTest::mouseClick(busy, Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_EQ(stack.top(), busy);

  // The action waits on a copy of this gate, and copies share one result, so completing it here
  // ends the action.
  gate.complete(7);
  QApplication::processEvents();
  EXPECT_EQ(record->take(), 7);
  EXPECT_EQ(routesAtEnd, 0);
}

TEST_F(BusyTest, FailureArrivesAfterTheDialogHasGone) {
  Completion<int> gate;
  auto record = start(caller(gate));
  gate.fail(std::make_exception_ptr(std::runtime_error("boom")));
  QApplication::processEvents();
  ASSERT_TRUE(record->finished);
  // The failure is kept in the record and thrown again by take(), so the type checked here is that
  // of the exception the action failed with.
  EXPECT_THROW(record->take(), std::runtime_error);
  EXPECT_EQ(routesAtEnd, 0);
}

TEST_F(BusyTest, AnActionThatEndsAtOnceStillPushesAndRemoves) {
  QSignalSpy changes(&stack, &RootPageStack::routesChanged);
  auto record = start(runWithBusy<int>(
      page, QStringLiteral("t"), []() -> QCoro::Task<int> { co_return 5; }, QStringLiteral("m")));
  QApplication::processEvents();
  EXPECT_EQ(record->take(), 5);
  // One signal for the push and one for the removal: the dialog goes up before the action starts,
  // even when the action has its value at once.
  EXPECT_EQ(changes.size(), 2);
  EXPECT_TRUE(stack.routes().isEmpty());
}

TEST_F(BusyTest, OverlappingRunsEachRemoveOnlyTheirOwnPage) {
  Completion<int> a, b;
  auto first = start(caller(a));
  OverlayRoute* firstRoute = stack.top();
  // Started directly and not through caller(), which would make both runs write to the same
  // routesAtEnd.
  auto second = start(runWithBusy<int>(
      page, QStringLiteral("t"), [b]() -> QCoro::Task<int> { co_return co_await b; },
      QStringLiteral("m")));
  OverlayRoute* secondRoute = stack.top();
  // Ends the run that started first while the other's dialog lies above it, so a run that removed
  // the top route instead of its own would fail the next check.
  a.complete(1);
  QApplication::processEvents();
  EXPECT_EQ(stack.routes(), QList<OverlayRoute*>{secondRoute});

  // Taken off by other means first: the run does not remove it again.
  secondRoute->remove();
  b.complete(2);
  QApplication::processEvents();
  // The value still arrives although the dialog left early: the action is not tied to its route,
  // and the run skips or harmlessly repeats the removal.
  EXPECT_EQ(second->take(), 2);
  EXPECT_TRUE(stack.routes().isEmpty());
  Q_UNUSED(firstRoute);
}

}  // namespace
}  // namespace tarnwick::app
