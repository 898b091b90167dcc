#include "app/screens/notices/notice_bar.h"

#include <QApplication>
#include <QBackingStore>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QAbstractTextDocumentLayout>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "app/base/purchase_flow_launch.h"
#include "app/screens/notices/notice_dialog.h"
#include "app/screens/notices/notice_feed.h"
#include "app/testing/key_echo_catalogue.h"
#include "app/testing/logged_lines.h"
#include "app/testing/motion_fixture.h"
#include "app/testing/event_counter.h"
#include "app/testing/paint_counter.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/overlay_routes.h"
#include "app/ui/text_label.h"
#include "app/ui/theme.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

Notice notice(QString title, QString content) {
  Notice n;
  n.title = std::move(title);
  n.content = content.trimmed();
  n.text = htmlToPlainText(content);
  return n;
}

class NoticeUiTest : public MotionFixture {
 protected:
  void SetUp() override {
    MotionFixture::SetUp();
    stack_.resize(800, 600);
    page_ = new QWidget;
    auto* column = new QVBoxLayout(page_);
    bar_ = new NoticeBar(notices_);
    column->addWidget(bar_);
    column->addStretch();
    stack_.setPage(page_);
    stack_.show();
    settle();
  }
  void TearDown() override {
    for (OverlayRoute* route : stack_.routes()) route->remove();
    settle();
    MotionFixture::TearDown();
  }
  void settle() {
    for (int i = 0; i < 5; ++i) {
      QApplication::processEvents();
      clock.advance(0ms);
    }
  }
  // Where `row` shows in the pager.
  int xInPager(const QWidget* row) const { return row->mapTo(bar_->pager(), QPoint(0, 0)).x(); }
  GlassDialog* topDialog() const {
    return stack_.top() ? qobject_cast<GlassDialog*>(stack_.top()->content()) : nullptr;
  }
  void mouse(QWidget* target, QEvent::Type type, QPoint pos) {
    const QPointF global = target->mapToGlobal(QPointF(pos));
    QMouseEvent event(type, QPointF(pos), global, Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &event);
  }
  void drag(QWidget* target, int dx) {
    const QPoint from(target->width() / 2, target->height() / 2);
    mouse(target, QEvent::MouseButtonPress, from);
    mouse(target, QEvent::MouseMove, from + QPoint(dx / 2, 0));
    mouse(target, QEvent::MouseMove, from + QPoint(dx, 0));
    mouse(target, QEvent::MouseButtonRelease, from + QPoint(dx, 0));
    clock.advance(NoticeBar::kTurn);
  }

  KeyEchoCatalogue catalogue_{KeyEchoCatalogue::en};
  Observable<QList<Notice>> notices_;
  RootPageStack stack_;
  QWidget* page_ = nullptr;
  NoticeBar* bar_ = nullptr;
};

TEST_F(NoticeUiTest, OneNoticeHasNeitherDotsNorTimerAndNoneTakesNoSpace) {
  EXPECT_TRUE(bar_->isHidden());
  notices_.set({notice("**Maintenance** tonight", "Down 2-3 am.")});
  settle();
  EXPECT_FALSE(bar_->isHidden());
  EXPECT_EQ(bar_->pager()->height(), NoticeBar::kPagerHeight);
  EXPECT_TRUE(bar_->dots()->isHidden());
  EXPECT_FALSE(bar_->autoAdvancing());
  ASSERT_EQ(bar_->rows().size(), 1);
  auto* text = bar_->rows()[0]->findChild<TextLabel*>();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), "Maintenance tonight");
  EXPECT_EQ(bar_->rows()[0]->accessibleName(), "noticeTitle: Maintenance tonight");
}

TEST_F(NoticeUiTest, TwoNoticesTurnEverySixSecondsAndWrap) {
  notices_.set({notice("One", "a"), notice("", "b")});
  settle();
  EXPECT_EQ(bar_->rows()[1]->findChild<TextLabel*>()->text(), "noticeTitle");
  EXPECT_FALSE(bar_->dots()->isHidden());
  EXPECT_EQ(bar_->dots()->count(), 2);
  EXPECT_TRUE(bar_->autoAdvancing());
  clock.advance(5999ms);
  EXPECT_EQ(bar_->current(), 0);
  clock.advance(1ms + NoticeBar::kTurn);
  EXPECT_EQ(bar_->current(), 1);
  EXPECT_EQ(xInPager(bar_->rows()[1]), 0);
  EXPECT_DOUBLE_EQ(bar_->dots()->widthOf(1), 14);
  EXPECT_DOUBLE_EQ(bar_->dots()->widthOf(0), 5);
  clock.advance(NoticeBar::kAdvanceEvery);
  EXPECT_EQ(bar_->current(), 0);
  EXPECT_EQ(xInPager(bar_->rows()[0]), 0);
}

// The dots follow the slide step by step instead of running a motion of
// their own beside it.
TEST_F(NoticeUiTest, TheDotsFollowTheSlide) {
  notices_.set({notice("One", "a"), notice("Two", "b")});
  settle();
  clock.advance(NoticeBar::kAdvanceEvery + NoticeBar::kTurn / 2);
  const qreal offset = bar_->pager()->offset();
  EXPECT_GT(offset, 0);
  EXPECT_LT(offset, 1);
  EXPECT_DOUBLE_EQ(bar_->dots()->selectionOf(1), offset);
  EXPECT_DOUBLE_EQ(bar_->dots()->selectionOf(0), 1 - offset);
}

// A turn slides pictures of the rows: no row repaints while it runs (each
// would repaint the effects around it), and the rows are back in place, the
// new one shown, when it ends.
TEST_F(NoticeUiTest, ATurnSlidesPicturesOfTheRows) {
  notices_.set({notice("One", "a"), notice("Two", "b")});
  settle();
  const QList<QWidget*> rows = bar_->rows();
  PaintCounter paints{rows[0], rows[1], bar_->pager()};
  // The pictures are taken as the turn starts.
  clock.advance(NoticeBar::kAdvanceEvery + MotionDriver::kFrame);
  paints.reset();
  clock.advance(NoticeBar::kTurn / 2);
  ASSERT_TRUE(bar_->pager()->turning());
  EXPECT_EQ(paints.of(rows[0]) + paints.of(rows[1]), 0);
  EXPECT_GT(paints.of(bar_->pager()), 0);
  clock.advance(NoticeBar::kTurn);
  EXPECT_FALSE(bar_->pager()->turning());
  EXPECT_TRUE(rows[1]->isVisible());
  EXPECT_EQ(xInPager(rows[1]), 0);
  EXPECT_EQ(xInPager(rows[0]), -bar_->pager()->width());
}

// A row looks the same from one turn to the next, so the next turn slides
// the pictures the last one took; new rows, a new width and a new palette
// take new ones.
TEST_F(NoticeUiTest, TheNextTurnSlidesTheLastTurnsPictures) {
  notices_.set({notice("One", "a"), notice("Two", "b")});
  settle();
  // Taking a row's picture paints it; a turn ends with the rows back in place.
  const auto picturesTaken = [&] {
    const QList<QWidget*> rows = bar_->rows();
    PaintCounter paints{rows[0], rows[1]};
    bar_->pager()->turnTo((bar_->current() + 1) % 2, NoticeBar::kTurn);
    EXPECT_TRUE(bar_->pager()->sliding());
    const int taken = paints.of(rows[0]) + paints.of(rows[1]);
    clock.advance(NoticeBar::kTurn + MotionDriver::kFrame);
    settle();
    EXPECT_FALSE(bar_->pager()->turning());
    return taken;
  };
  EXPECT_GT(picturesTaken(), 0);
  EXPECT_EQ(picturesTaken(), 0);
  EXPECT_EQ(picturesTaken(), 0);

  const AppPalette was = kPalette();
  paletteNotifier().set(was.id == nightPalette().id ? creamPalette() : nightPalette());
  settle();
  EXPECT_GT(picturesTaken(), 0);
  paletteNotifier().set(was);
  settle();
  EXPECT_GT(picturesTaken(), 0);

  stack_.resize(700, 600);
  settle();
  EXPECT_GT(picturesTaken(), 0);
  EXPECT_EQ(picturesTaken(), 0);

  notices_.set({notice("Three", "c"), notice("Four", "d")});
  settle();
  EXPECT_GT(picturesTaken(), 0);
}

// Each step of a turn is on screen, the dots with it, by the time the step
// is taken: one pass, with no repaint left waiting for the event loop. The
// rows wait out of sight rather than being hidden and shown, which would
// post a repaint for every widget in them.
TEST_F(NoticeUiTest, EachStepOfATurnPaintsOnceAndTheRowsPostNothing) {
  notices_.set({notice("One", "a"), notice("Two", "b")});
  settle();
  NoticePager* pager = bar_->pager();
  PaintCounter paints{pager, bar_->dots()};
  EventCounter posted(QEvent::UpdateLater, {qApp});
  // The dots repaint only with the steps; the pager also as the turn
  // starts.
  int steps = 0;
  int pagerAtFirst = 0;
  QObject::connect(pager, &NoticePager::offsetChanged, pager, [&] {
    if (!pager->sliding()) return;
    if (++steps == 1) pagerAtFirst = paints.of(pager);
    EXPECT_EQ(paints.of(bar_->dots()), steps);
    EXPECT_EQ(paints.of(pager), pagerAtFirst + steps - 1);
  });
  clock.advance(NoticeBar::kAdvanceEvery + NoticeBar::kTurn + MotionDriver::kFrame);
  settle();
  EXPECT_GT(steps, 10);
  EXPECT_EQ(bar_->current(), 1);
  EXPECT_EQ(posted.count(), 0);
  for (QWidget* row : bar_->rows()) EXPECT_TRUE(row->isVisible());
}

// The rows' shadows are clipped to the pager, so a turn changes nothing
// beside the bar: what lies within the shadows' reach is not repainted when
// the turn hides the rows for their pictures or shows them again.
TEST_F(NoticeUiTest, ATurnRepaintsNothingBesideTheBar) {
  auto* column = static_cast<QVBoxLayout*>(page_->layout());
  column->setSpacing(0);
  auto* below = new QWidget;
  below->setFixedHeight(40);
  column->insertWidget(1, below);
  notices_.set({notice("One", "a"), notice("Two", "b")});
  settle();
  ASSERT_EQ(below->y(), bar_->geometry().bottom() + 1);
  // What lies below looks the same whether the rows are shown or not.
  const QRect area(below->mapTo(&stack_, QPoint(0, 0)), below->size());
  const QImage withRows = stack_.grab().toImage().copy(area);
  for (QWidget* row : bar_->rows()) row->hide();
  EXPECT_EQ(stack_.grab().toImage().copy(area), withRows);
  for (QWidget* row : bar_->rows()) row->show();
  settle();
  PaintCounter paints{below, bar_->pager()};
  clock.advance(NoticeBar::kAdvanceEvery + NoticeBar::kTurn + MotionDriver::kFrame);
  settle();
  EXPECT_EQ(bar_->current(), 1);
  EXPECT_GT(paints.of(bar_->pager()), 0);
  EXPECT_EQ(paints.of(below), 0);
}

// A step of a turn repaints the bar alone: what lies under it (the page,
// a widget under the bar) is painted from a picture taken as the turn
// starts, the very pixels they gave at rest.
TEST_F(NoticeUiTest, AStepOfATurnPaintsNothingUnderTheBar) {
  class Striped : public QWidget {
   public:
    using QWidget::QWidget;

   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      for (int x = 0; x < width(); x += 7) {
        p.fillRect(x, 0, 7, height() * 3 / 4, QColor::fromHsv(x * 3 % 360, 200, 220));
      }
    }
  };
  notices_.set({notice("One", "a"), notice("Two", "b")});
  settle();
  auto* under = new Striped(page_);
  under->setGeometry(bar_->geometry().adjusted(-10, -10, 10, 10));
  under->lower();
  under->show();
  settle();
  const auto shown = [&] {
    const auto* image = dynamic_cast<const QImage*>(stack_.backingStore()->paintDevice());
    return image ? image->copy(QRect(bar_->mapTo(&stack_, QPoint(0, 0)), bar_->size()))
                 : QImage();
  };
  const QImage atRest = shown();
  ASSERT_FALSE(atRest.isNull());

  clock.advance(NoticeBar::kAdvanceEvery + MotionDriver::kFrame);
  ASSERT_TRUE(bar_->pager()->sliding());
  PaintCounter paints{page_, under, bar_->pager()};
  clock.advance(NoticeBar::kTurn / 2);
  ASSERT_TRUE(bar_->pager()->sliding());
  EXPECT_GT(paints.of(bar_->pager()), 0);
  EXPECT_EQ(paints.of(page_) + paints.of(under), 0);
  // Where no row and no dot is painted: the gap between the pages and the
  // dots, and the dots' line beside them; during the turn and after it.
  const auto besideTheRowsAsAtRest = [&] {
    const QImage now = shown();
    for (int y = NoticeBar::kPagerHeight; y < bar_->height(); ++y) {
      for (int x = 0; x < bar_->width(); ++x) {
        const bool dot = y >= bar_->dots()->y() && x >= bar_->dots()->x() - 1 &&
                         x <= bar_->dots()->geometry().right() + 1;
        if (!dot && now.pixel(x, y) != atRest.pixel(x, y)) return false;
      }
    }
    return true;
  };
  EXPECT_TRUE(besideTheRowsAsAtRest());
  clock.advance(NoticeBar::kTurn);
  settle();
  EXPECT_FALSE(bar_->pager()->turning());
  EXPECT_TRUE(besideTheRowsAsAtRest());

  // The next turn, with the bar where it was, paints from the same picture;
  // a new palette takes a new one.
  paints.reset();
  bar_->pager()->turnTo(0, NoticeBar::kTurn);
  clock.advance(NoticeBar::kTurn / 2);
  ASSERT_TRUE(bar_->pager()->sliding());
  EXPECT_GT(paints.of(bar_->pager()), 0);
  EXPECT_EQ(paints.of(page_) + paints.of(under), 0);
  clock.advance(NoticeBar::kTurn);
  settle();
  const AppPalette was = kPalette();
  paletteNotifier().set(was.id == nightPalette().id ? creamPalette() : nightPalette());
  settle();
  paletteNotifier().set(was);
  settle();
  paints.reset();
  bar_->pager()->turnTo(1, NoticeBar::kTurn);
  ASSERT_TRUE(bar_->pager()->sliding());
  EXPECT_GT(paints.of(under), 0);
}

// While a turn slides, the bar paints the pager's pictures and the dots in
// its own pass: the very pixels the pager and the dots paint themselves.
TEST_F(NoticeUiTest, AStepPaintedInTheBarsPassLooksAsThePagerAndTheDotsPaintIt) {
  notices_.set({notice("One", "a"), notice("Two", "b"), notice("Three", "c")});
  settle();
  const auto shown = [&] {
    bar_->repaint();
    const auto* image = dynamic_cast<const QImage*>(stack_.backingStore()->paintDevice());
    return image ? image->copy(QRect(bar_->mapTo(&stack_, QPoint(0, 0)), bar_->size()))
                 : QImage();
  };
  clock.advance(NoticeBar::kAdvanceEvery + NoticeBar::kTurn / 3);
  ASSERT_TRUE(bar_->pager()->sliding());
  ASSERT_TRUE(bar_->pager()->paintedByParent());
  ASSERT_TRUE(bar_->dots()->paintedByParent());
  const QImage inOnePass = shown();
  ASSERT_FALSE(inOnePass.isNull());
  bar_->pager()->setPaintedByParent(false);
  bar_->dots()->setPaintedByParent(false);
  EXPECT_EQ(shown(), inOnePass);
  // As the turn ends, the pager and the dots paint themselves again.
  clock.advance(NoticeBar::kTurn);
  settle();
  EXPECT_FALSE(bar_->pager()->paintedByParent());
  EXPECT_FALSE(bar_->dots()->paintedByParent());
}

TEST_F(NoticeUiTest, ADragByTheUserStopsTurningForTheLifeOfTheBar) {
  notices_.set({notice("One", "a"), notice("Two", "b"), notice("Three", "c")});
  settle();
  drag(bar_->pager(), -bar_->pager()->width() / 2);
  EXPECT_TRUE(bar_->userDragged());
  EXPECT_FALSE(bar_->autoAdvancing());
  EXPECT_EQ(bar_->current(), 1);
  clock.advance(30s);
  EXPECT_EQ(bar_->current(), 1);
  // A new list rebuilds the bar; the user's drag still holds.
  notices_.set({notice("One", "a"), notice("Two", "b")});
  settle();
  EXPECT_FALSE(bar_->autoAdvancing());
  clock.advance(30s);
  EXPECT_EQ(bar_->current(), 1);
  // A short drag springs back.
  drag(bar_->pager(), 20);
  EXPECT_EQ(bar_->current(), 1);
  EXPECT_TRUE(stack_.routes().isEmpty());
}

TEST_F(NoticeUiTest, ATapOpensTheShownNotice) {
  notices_.set({notice("One", "first"), notice("# Two", "**second**")});
  settle();
  clock.advance(NoticeBar::kAdvanceEvery + NoticeBar::kTurn);
  const QPoint centre = bar_->pager()->rect().center();
  mouse(bar_->pager(), QEvent::MouseButtonPress, centre);
  mouse(bar_->pager(), QEvent::MouseButtonRelease, centre);
  settle();
  GlassDialog* dialog = topDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->title()->text(), "Two");
  EXPECT_NE(dialog->findChild<NoticeMarkdownView*>(), nullptr);
}

TEST_F(NoticeUiTest, TheDialogShowsMarkupOnlyAsRenderedMarkdown) {
  struct Case {
    const char* name;
    Notice notice;
    QString title;
    bool markdown;
    QString text;  // the dialog text when not rendered
  };
  const Case cases[] = {
      {"markdown", notice("Hi", "**bold** and [link](https://example.com)"), "Hi", true, {}},
      {"HTML: its plain text", notice("<b>Hi</b>", "<p>A &amp; B</p><p>C</p>"), "<b>Hi</b>", false,
       "A & B\nC"},
      {"no body", notice("Empty", ""), "Empty", false, "meNoticeEmptyBody"},
      {"too long to render", notice("Long", QStringLiteral("a ").repeated(15001)), "Long", false,
       QStringLiteral("a ").repeated(15001).trimmed()},
      {"no title", notice("  ", "body"), "noticeTitle", true, {}},
  };
  for (const auto& c : cases) {
    OverlayRoute* route = stack_.push([&c](OverlayRoute* r) { return buildNoticeDialog(r, c.notice); });
    auto* dialog = qobject_cast<GlassDialog*>(route->content());
    ASSERT_NE(dialog, nullptr) << c.name;
    EXPECT_EQ(dialog->title()->text(), c.title) << c.name;
    auto* view = dialog->findChild<NoticeMarkdownView*>();
    EXPECT_EQ(view != nullptr, c.markdown) << c.name;
    if (!c.markdown) {
      auto* body = dialog->body()->widget()->findChild<TextLabel*>();
      if (!body) body = qobject_cast<TextLabel*>(dialog->body()->widget());
      ASSERT_NE(body, nullptr) << c.name;
      EXPECT_EQ(body->text(), c.text) << c.name;
    }
    route->remove();
  }
}

// Where the text `word` of the view's document is painted.
QPoint pointOf(NoticeMarkdownView* view, const QString& word) {
  QTextDocument* doc = view->document();
  doc->setTextWidth(view->width());
  const QTextCursor found = doc->find(word);
  const QTextBlock block = found.block();
  const int inBlock = found.selectionStart() - block.position() + 1;
  const QTextLine line = block.layout()->lineForTextPosition(inBlock);
  const QRectF box = doc->documentLayout()->blockBoundingRect(block);
  return QPointF(box.left() + line.cursorToX(inBlock) + 1, box.top() + line.y() + line.height() / 2)
      .toPoint();
}

TEST_F(NoticeUiTest, OnlyWebLinksWithAHostOpenAndImagesAreNeverLoaded) {
  QStringList opened;
  ScopedExternalOpener opener([&opened](const QUrl& url) {
    opened << url.toString();
    return true;
  });
  const Notice n = notice("Links", "[web](https://example.com/a) [script](javascript:alert(1)) "
                                   "[file](file:///etc/passwd) ![pic](https://img.example/x.png)");
  OverlayRoute* route = stack_.push([&n](OverlayRoute* r) { return buildNoticeDialog(r, n); });
  settle();
  auto* view = route->findChild<NoticeMarkdownView*>();
  ASSERT_NE(view, nullptr);
  for (const char* word : {"web", "script", "file"}) {
    const QPoint at = pointOf(view, QString::fromLatin1(word));
    EXPECT_FALSE(view->linkAt(at).isEmpty()) << word;
    mouse(view, QEvent::MouseButtonPress, at);
    mouse(view, QEvent::MouseButtonRelease, at);
    settle();
  }
  EXPECT_EQ(opened, QStringList({"https://example.com/a"}));
  EXPECT_FALSE(view->document()->toPlainText().contains("pic"));
  view->grab();
  EXPECT_EQ(view->document()->resourceRequests(), 0);
  route->remove();
}

// A long Markdown body scrolls to its last line with the kit's thin bar, at
// every window size, as a plain-text body does.
TEST_F(NoticeUiTest, ALongMarkdownBodyScrollsToItsEndWithTheThinBar) {
  stack_.setStyleSheet(appTheme(0xFFA8321F).styleSheet);
  QString body;
  for (int i = 0; i < 60; ++i) body += QStringLiteral("**Line %1** of the notes, `code` and more.\n\n").arg(i);
  body += QStringLiteral("The last line.");
  const Notice n = notice("Release notes", body);
  const QSize sizes[] = {{1000, 640}, {800, 600}, {600, 900}, {420, 300}, {1280, 1024}};
  for (const QSize size : sizes) {
    SCOPED_TRACE(::testing::Message() << size.width() << "x" << size.height());
    stack_.resize(size);
    OverlayRoute* route = stack_.push([&n](OverlayRoute* r) -> QWidget* { return buildNoticeDialog(r, n); });
    settle();
    auto* dialog = qobject_cast<GlassDialog*>(route->content());
    ASSERT_NE(dialog, nullptr);
    auto* view = dialog->findChild<NoticeMarkdownView*>();
    ASSERT_NE(view, nullptr);
    QScrollBar* bar = dialog->body()->verticalScrollBar();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->width(), kScrollBarWidth);
    EXPECT_GT(bar->maximum(), 0);
    // The view takes its whole height at its width, and the last line comes
    // into the viewport at the end of the range.
    EXPECT_EQ(view->height(), view->heightForWidth(view->width()));
    bar->setValue(bar->maximum());
    settle();
    const QWidget* viewport = dialog->body()->viewport();
    const QPoint last = view->mapTo(viewport, pointOf(view, QStringLiteral("last line")));
    EXPECT_TRUE(viewport->rect().contains(last)) << last.y() << " in " << viewport->height();
    route->remove();
    settle();
  }
  stack_.setStyleSheet({});
}

// Opening the dialog lays its body out once for each width it is given,
// whether it is rendered or shown as plain text, and a word far wider than
// the line wraps in it.
TEST_F(NoticeUiTest, TheDialogLaysItsBodyOutOncePerWidth) {
  // The theme as the application installs it, its thin bar known to every
  // scroll area from the start.
  qApp->setStyleSheet(appTheme(0xFFA8321F).styleSheet);
  const QString word = QStringLiteral("\u05d0\u05d1\u05d2\u05d3\u05d4").repeated(600);
  struct Case {
    const char* name;
    Notice notice;
    bool markdown;
  };
  const Case cases[] = {
      {"a long word", notice("Word", word), true},
      {"prose", notice("Prose", QStringLiteral("Plans renew as usual, and the nodes come back first.\n\n").repeated(80)), true},
      {"items", notice("Items", QStringLiteral("- a\n").repeated(400)), true},
      {"plain text", notice("Plain", QStringLiteral("<p>Plans renew as usual.</p>").repeated(80)), false},
      {"a long word as plain text", notice("Plain word", QStringLiteral("<p>") + word + QStringLiteral("</p>")), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OverlayRoute* route = stack_.push([&c](OverlayRoute* r) { return buildNoticeDialog(r, c.notice); });
    settle();
    auto* dialog = qobject_cast<GlassDialog*>(route->content());
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->body()->verticalScrollBar()->isVisible());
    if (c.markdown) {
      auto* view = dialog->findChild<NoticeMarkdownView*>();
      ASSERT_NE(view, nullptr);
      // Laid out for the body's width without the bar and with it, each
      // once, and for no width it is never shown at.
      const QList<int> widths = view->laidOutWidths();
      EXPECT_EQ(QSet<int>(widths.begin(), widths.end()).size(), widths.size());
      for (const int width : widths) {
        EXPECT_TRUE(width == view->width() || width == dialog->body()->width()) << width;
      }
      EXPECT_EQ(view->height(), view->heightForWidth(view->width()));
      EXPECT_GT(view->height(), 600);
    } else {
      auto* label = qobject_cast<TextLabel*>(dialog->body()->widget());
      ASSERT_NE(label, nullptr);
      EXPECT_LE(label->linesBroken(), 2);
      EXPECT_GT(label->shownLines().size(), 20);
    }
    route->remove();
    settle();
  }
  qApp->setStyleSheet({});
}

// A body far taller than its window is laid out once, beside the bar it
// is sure to need, not first at the width without it: a long word, or
// many short items.
TEST_F(NoticeUiTest, ABodyFarTallerThanItsWindowIsLaidOutOnce) {
  qApp->setStyleSheet(appTheme(0xFFA8321F).styleSheet);
  const Notice notices[] = {
      notice("Word", QStringLiteral("\u05d0\u05d1\u05d2\u05d3\u05d4").repeated(3000)),
      notice("Items", QStringLiteral("- a\n").repeated(2000)),
  };
  for (const Notice& n : notices) {
    SCOPED_TRACE(n.title.toStdString());
    OverlayRoute* route = stack_.push([&n](OverlayRoute* r) { return buildNoticeDialog(r, n); });
    settle();
    auto* dialog = qobject_cast<GlassDialog*>(route->content());
    ASSERT_NE(dialog, nullptr);
    auto* view = dialog->findChild<NoticeMarkdownView*>();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(dialog->body()->verticalScrollBar()->isVisible());
    EXPECT_EQ(view->laidOutWidths(), QList<int>{view->width()});
    EXPECT_EQ(view->height(), view->heightForWidth(view->width()));
    // The bar stays, and its end shows the body's end.
    QScrollBar* bar = dialog->body()->verticalScrollBar();
    EXPECT_EQ(bar->maximum(), view->height() - dialog->body()->viewport()->height());
    route->remove();
    settle();
  }
  qApp->setStyleSheet({});
}

// The view's height at each width is what a layout made at that width
// gives, whether it keeps the layout it has (a little narrower, as when a
// scroll bar takes its room, with every line fitting) or lays out anew.
TEST(NoticeMarkdownViewHeights, AreThoseOfALayoutAtThatWidth) {
  const QString shortLines = QStringLiteral("ab\n").repeated(40);
  const QString bodies[] = {
      shortLines,
      QStringLiteral("`c`\n> q\n|a|b|\n").repeated(20),
      QStringLiteral("Prose that wraps a little earlier at a narrower width. ").repeated(30),
      QStringLiteral("short\n\n```\ncode block\n```\n"),
      QStringLiteral("- item\n  - nested item with a few more words\n1. first\n").repeated(5),
      QStringLiteral("\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd\n").repeated(10),
  };
  for (const QString& body : bodies) {
    SCOPED_TRACE(body.left(40).toStdString());
    NoticeMarkdownView view(body);
    for (const int width : {376, 366, 360, 300, 376, 200, 366}) {
      NoticeDocument fresh;
      fresh.render(body);
      fresh.setTextWidth(width);
      EXPECT_EQ(view.heightForWidth(width), int(std::ceil(fresh.size().height()))) << width;
    }
  }
  // Short lines keep their layout when a bar narrows them, and so do short
  // code blocks, whose boxes then end at the narrower width as a layout
  // there draws them.
  NoticeMarkdownView view(shortLines);
  view.heightForWidth(376);
  view.heightForWidth(366);
  EXPECT_EQ(view.document()->textWidth(), 376);
  const QString code = QStringLiteral("a\n\n```\ncode\n```\n> ```\n> quoted\n> ```\n- b");
  NoticeMarkdownView kept(code);
  kept.heightForWidth(376);
  kept.resize(366, kept.heightForWidth(366));
  EXPECT_EQ(kept.document()->textWidth(), 376);
  NoticeMarkdownView fresh(code);
  fresh.resize(366, fresh.heightForWidth(366));
  EXPECT_EQ(fresh.document()->textWidth(), 366);
  EXPECT_EQ(kept.grab().toImage(), fresh.grab().toImage());
}

// A strip of the body painted alone (a scroll step exposes no more) looks
// as the whole body painted at once does there: the quote rules, code boxes,
// rules and markers of the blocks reaching into it are all drawn, wherever
// the strip starts (in a block, in the gap above one, in a code box's
// padding).
TEST(NoticeMarkdownViewPaint, AStripPaintedAloneLooksAsInTheWhole) {
  const QString body = QStringLiteral(
      "## Heading\n\n> quoted line\n> and another\n\n- item\n  - nested item\n"
      "1. first\n2. second\n\n```\ncode line\ncode line\n```\n\n---\n\n"
      "Prose that wraps at the view's width, long enough for two lines or three.\n\n");
  NoticeMarkdownView view(body.repeated(6));
  view.resize(300, view.heightForWidth(300));
  QImage whole(view.size(), QImage::Format_ARGB32_Premultiplied);
  whole.fill(Qt::transparent);
  view.render(&whole, {}, {}, QWidget::DrawChildren);
  constexpr int kStrip = 40;
  for (int top = 0; top + kStrip <= view.height(); top += 7) {
    const QRect strip(0, top, view.width(), kStrip);
    QImage part(view.size(), QImage::Format_ARGB32_Premultiplied);
    part.fill(Qt::transparent);
    view.render(&part, strip.topLeft(), QRegion(strip), QWidget::DrawChildren);
    ASSERT_EQ(part.copy(0, top, view.width(), kStrip), whole.copy(strip)) << "from " << top;
  }
}

TEST(NoticeFeed, LoadsOncePerRunAndKeepsWhatItFound) {
  VirtualScheduler clock;
  int fetches = 0;
  bool fail = false;
  QList<Notice> answer;
  NoticeFeed feed([&]() -> QCoro::Task<QList<Notice>> {
    ++fetches;
    co_await scheduler().sleep(1s);
    if (fail) throw std::runtime_error("offline");
    co_return answer;
  });
  answer = {notice("A", "a"), notice("B", "b")};
  auto first = feed.load();
  // A second call while the first one fetches returns at once.
  clock.runUntilDone(feed.load(), 1ms);
  EXPECT_TRUE(feed.loadStarted());
  EXPECT_FALSE(feed.loadEnded());
  clock.runUntilDone(std::move(first));
  EXPECT_TRUE(feed.loadEnded());
  EXPECT_EQ(fetches, 1);
  EXPECT_EQ(feed.notices().value().size(), 2);
  EXPECT_TRUE(loggedLines().contains("公告: 显示 2 条(顶部横幅)"));
  answer = {};
  clock.runUntilDone(feed.load());
  EXPECT_EQ(fetches, 1);
  EXPECT_EQ(feed.notices().value().size(), 2);

  // A failed first fetch is swallowed and not tried again.
  NoticeFeed failing([&]() -> QCoro::Task<QList<Notice>> {
    ++fetches;
    throw std::runtime_error("offline");
    co_return QList<Notice>{};
  });
  clock.runUntilDone(failing.load());
  EXPECT_TRUE(failing.loadEnded());
  clock.runUntilDone(failing.load());
  EXPECT_EQ(fetches, 2);
  EXPECT_TRUE(failing.notices().value().isEmpty());
}

}  // namespace
}  // namespace tarnwick::app
