#include "app/screens/nodes/node_list_view.h"

#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "app/l10n/app_loc.h"
#include "app/testing/motion_fixture.h"
#include "app/ui/appearance.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

NodeTile tileAt(int i) {
  NodeTile t;
  t.name = QStringLiteral("Server %1").arg(i);
  t.hasRetest = true;
  return t;
}

class NodeListViewTest : public MotionFixture {
 protected:
  void SetUp() override {
    MotionFixture::SetUp();
    auto* column = new QVBoxLayout(&window);
    column->addWidget(list);
    column->addWidget(after);
    list->setActions([this](int i) { taps.append(i); }, [this](int i) { retests.append(i); });
    window.resize(420, 500);
    window.show();
    QApplication::setActiveWindow(&window);
    QApplication::processEvents();
  }

  void sync(int count, const std::function<NodeTile(int)>& make = tileAt) {
    list->nodes()->sync(count, make, &owner);
    QApplication::processEvents();
  }
  void key(int k) { QTest::keyClick(list, static_cast<Qt::Key>(k)); }
  QPoint rowCentre(int row) const { return list->frameOf(row).center().toPoint(); }
  QPoint retestCentre(int row) const { return list->retestRectOf(row).center().toPoint(); }
  void hover(QPoint at) { QTest::mouseMove(list->viewport(), at); }

  QWidget window;
  NodeListView* list = new NodeListView;
  QLineEdit* after = new QLineEdit;
  QList<int> taps, retests;
  int owner = 0;
};

TEST_F(NodeListViewTest, ARoundsResultsRepaintOnlyTheRowsThatChanged) {
  sync(5000);
  EXPECT_EQ(list->model()->rowCount(), 5000);
  QSignalSpy changed(list->nodes(), &QAbstractItemModel::dataChanged);
  QSignalSpy reset(list->nodes(), &QAbstractItemModel::modelReset);
  sync(5000, [](int i) {
    NodeTile t = tileAt(i);
    if (i == 4000 || i == 4001) t.delay = 90;
    return t;
  });
  EXPECT_EQ(list->nodes()->changedInLastSync(), 2);
  ASSERT_EQ(changed.count(), 1);  // one range, 4000..4001
  EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 4000);
  EXPECT_EQ(changed[0][1].value<QModelIndex>().row(), 4001);
  // A new list object, palette or language rebuilds every row, still in
  // place.
  int other = 0;
  list->nodes()->sync(5000, tileAt, &other);
  EXPECT_EQ(list->nodes()->changedInLastSync(), 5000);
  const AppPalette previous = paletteNotifier().value();
  paletteNotifier().set(previous == nightPalette() ? kraftPalette() : nightPalette());
  list->nodes()->sync(5000, tileAt, &other);
  EXPECT_EQ(list->nodes()->changedInLastSync(), 5000);
  paletteNotifier().set(previous);
  list->nodes()->sync(5000, tileAt, &other);
  const AppLocEn en;
  const AppLoc* language = &L();
  setL(&en);
  list->nodes()->sync(5000, tileAt, &other);
  setL(language);
  EXPECT_EQ(list->nodes()->changedInLastSync(), 5000);
  list->nodes()->sync(5000, tileAt, &other);
  EXPECT_EQ(list->nodes()->changedInLastSync(), 5000);
  // A shorter list loses rows at its end.
  list->nodes()->sync(3, tileAt, &other);
  EXPECT_EQ(list->model()->rowCount(), 3);
  EXPECT_EQ(reset.count(), 0);
}

TEST_F(NodeListViewTest, ALongListIsLaidOutToItsLastRow) {
  // Laid out a part per turn: after a few turns every row has its place.
  sync(5000);
  for (int turn = 0; turn < 10; ++turn) QApplication::processEvents();
  QScrollBar* bar = list->verticalScrollBar();
  bar->setValue(bar->maximum());
  QApplication::processEvents();
  const QModelIndex last = list->model()->index(4999, 0);
  const QRect at = list->visualRect(last);
  EXPECT_TRUE(list->viewport()->rect().contains(at.center()));
  EXPECT_EQ(list->indexAt(at.center()), last);
}

TEST_F(NodeListViewTest, KeysMoveBetweenRowsAndRetestControls) {
  sync(4, [](int i) {
    NodeTile t = tileAt(i);
    t.enabled = i != 2;     // row 2: refreshing look, not tappable
    t.retesting = i == 3;   // row 3: being retested
    return t;
  });
  list->setFocus();
  list->setCurrentIndex(list->model()->index(0, 0));
  EXPECT_TRUE(list->stateOf(0).rowFocus);
  // The untested control shows once its row has the focus.
  EXPECT_TRUE(NodeTilePainter::retestShown(list->nodes()->tile(0), list->stateOf(0)));
  key(Qt::Key_Return);
  key(Qt::Key_Right);
  EXPECT_TRUE(list->stateOf(0).retestFocus);
  key(Qt::Key_Space);
  key(Qt::Key_Left);
  EXPECT_TRUE(list->stateOf(0).rowFocus);
  key(Qt::Key_Right);
  key(Qt::Key_Down);  // from the control: the row below
  EXPECT_EQ(list->currentIndex().row(), 1);
  EXPECT_TRUE(list->stateOf(1).rowFocus);
  key(Qt::Key_Down);
  key(Qt::Key_Return);  // row 2 is not tappable
  key(Qt::Key_Right);
  key(Qt::Key_Return);  // its control still is
  key(Qt::Key_Left);
  key(Qt::Key_Down);
  key(Qt::Key_Right);
  key(Qt::Key_Return);  // a retesting control takes the key and does nothing
  key(Qt::Key_Up);      // from the control: the row above
  EXPECT_EQ(list->currentIndex().row(), 2);
  EXPECT_EQ(taps, (QList<int>{0}));
  EXPECT_EQ(retests, (QList<int>{0, 2}));
  // Tab leaves the list: the controls are not in the Tab order.
  key(Qt::Key_Tab);
  EXPECT_TRUE(after->hasFocus());
}

TEST_F(NodeListViewTest, PointerTapsPickRowsAndRetestControls) {
  sync(3, [](int i) {
    NodeTile t = tileAt(i);
    if (i == 1) t.delay = 120;
    return t;
  });
  // Tested row: its latency is the control, a tap there retests.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, retestCentre(1));
  EXPECT_EQ(retests, (QList<int>{1}));
  // Untested, not hovered: the control is hidden and inert, the row takes the tap.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, retestCentre(0));
  EXPECT_EQ(taps, (QList<int>{0}));
  // Hovered, the "Check" pill shows and takes the tap.
  hover(retestCentre(2));
  EXPECT_EQ(list->hoveredRow(), 2);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, retestCentre(2));
  EXPECT_EQ(retests, (QList<int>{1, 2}));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowCentre(2) - QPoint(100, 0));
  EXPECT_EQ(taps, (QList<int>{0, 2}));
  // The gap between rows is no row.
  const QPoint gap(rowCentre(0).x(), static_cast<int>(list->frameOf(0).bottom()) + 3);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, gap);
  EXPECT_EQ(taps, (QList<int>{0, 2}));
}

TEST_F(NodeListViewTest, DotsRunOnlyWhileARowTests) {
  sync(3);
  EXPECT_FALSE(list->dots().running());
  sync(3, [](int i) {
    NodeTile t = tileAt(i);
    t.pending = i == 1;
    return t;
  });
  EXPECT_TRUE(list->dots().running());
  clock.advance(450ms);
  EXPECT_NEAR(list->stateOf(1).dots, 0.5, 0.02);
  sync(3);
  EXPECT_FALSE(list->dots().running());
}

TEST_F(NodeListViewTest, TheSelectionFillMovesOver200ms) {
  const auto selecting = [](int selected) {
    return [selected](int i) {
      NodeTile t = tileAt(i);
      t.selected = i == selected;
      return t;
    };
  };
  sync(3, selecting(0));
  clock.advance(300ms);
  sync(3, selecting(2));
  clock.advance(100ms);
  EXPECT_NEAR(list->stateOf(2).selectedShare, 0.5, 0.1);
  EXPECT_NEAR(list->stateOf(0).selectedShare, 0.5, 0.1);
  clock.advance(150ms);
  EXPECT_LT(list->stateOf(2).selectedShare, 0);  // done: drawn by the row's own flag
}

}  // namespace
}  // namespace tarnwick::app
