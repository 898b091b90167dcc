#include "app/ui/diagnostics_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QMouseEvent>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTest>
#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string_view>

#include "app/async/installed.h"
#include "app/connection/vpn_bridge.h"
#include "app/testing/fake_vpn_host.h"
#include "app/testing/key_echo_catalogue.h"
#include "app/testing/store_test_fixture.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/overlay_routes.h"
#include "app/ui/seal_logo.h"
#include "app/ui/system_look.h"
#include "app/ui/text_label.h"
#include "app/ui/toasts.h"
#include "bridge/engine.h"
#include "testing/run_task.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using tarnwick::testing::TaskRecord;
using A = ScriptedAnswer;

class DiagnosticsDialogTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    SystemLook::setSource(std::make_unique<FixedLookSource>(SystemLookState{false, true}));
    stack_.resize(800, 600);
    page_ = new QWidget;
    stack_.setPage(page_);
    stack_.show();
  }
  void TearDown() override {
    // The dialogs go while everything their steps touch is still there.
    for (OverlayRoute* route : stack_.routes()) route->remove();
    settle();
    SystemLook::setSource(std::make_unique<FixedLookSource>(SystemLookState{false, false}));
    StoreFixture::TearDown();
  }

  // Starts showing the dialog over the page and lets the report come in.
  std::shared_ptr<TaskRecord<void>> open(ClipboardWrite clipboard, QWidget* context = nullptr) {
    auto record = std::make_shared<TaskRecord<void>>();
    TaskRecord<void>::start(
        DiagnosticsDialog::show(context ? context : page_.data(), vpn_, std::move(clipboard)),
        record);
    settle();
    return record;
  }
  void settle() {
    for (int i = 0; i < 20; ++i) {
      QApplication::processEvents();
      clock_.advance(0ms);
    }
  }
  // Pushes the dialog of `report`, whose copies go to `copied`; its view.
  QPlainTextEdit* push(const QString& report, QStringList* copied) {
    stack_.push([&](OverlayRoute* route) {
      return DiagnosticsDialog::build(route, report, [copied](const QString& text) {
        *copied << text;
        return true;
      });
    });
    return part<QPlainTextEdit>(DiagnosticsDialog::kReportName);
  }
  template <typename T = QWidget>
  T* part(const char* name) const {
    return stack_.top() ? stack_.top()->findChild<T*>(QString::fromLatin1(name)) : nullptr;
  }
  QString notice() const {
    auto* host = stack_.findChild<SnackBarHost*>();
    return host ? host->shownText() : QString();
  }

  KeyEchoCatalogue catalogue_{KeyEchoCatalogue::en};
  bridge::Engine engine_;
  FakeVpnHost runner_{engine_};
  VpnBridge vpn_{engine_.appMessenger()};
  RootPageStack stack_;
  QPointer<QWidget> page_;
};

TEST_F(DiagnosticsDialogTest, ShowsTheScrubbedReportAndCopiesWhatItShows) {
  DiagLog::add("下载 https://panel.example.net/api/v1/client/subscribe?token=9f8e7d6c5b4a3210fedc");
  runner_.script("neLog", A::value("controller secret: cTrL-s3cret-Value\n"
                                   "vmess://eyJhZGQiOiIxLjIuMy40In0="));
  QStringList copied;
  const auto record = open([&copied](const QString& text) {
    copied << text;
    return true;
  });
  ASSERT_NE(stack_.top(), nullptr);
  auto* dialog = qobject_cast<GlassDialog*>(stack_.top()->content());
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->title()->text(), "homeDiagTitle");
  EXPECT_EQ(part<TextLabel>(DiagnosticsDialog::kScrubbedName)->text(), "homeDiagScrubbed");
  auto* report = part<QPlainTextEdit>(DiagnosticsDialog::kReportName);
  ASSERT_NE(report, nullptr);
  const QString shown = report->toPlainText();
  EXPECT_TRUE(report->isReadOnly());
  EXPECT_TRUE(report->textInteractionFlags() & Qt::TextSelectableByMouse);
  for (const char* secret : {"9f8e7d6c5b4a3210fedc", "panel.example.net", "cTrL-s3cret-Value",
                             "eyJhZGQiOiIxLjIuMy40In0="}) {
    EXPECT_THAT(shown.toStdString(), Not(HasSubstr(secret)));
  }
  EXPECT_THAT(shown.toStdString(), HasSubstr("<节点链接已隐去>"));

  // Copy twice: the same text each time, the notice each time, still open.
  auto* copy = part<GlassDialogAction>(DiagnosticsDialog::kCopyName);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->text(), "homeDiagCopyAll");
  copy->click();
  EXPECT_EQ(notice(), "homeDiagCopied");
  copy->click();
  EXPECT_EQ(copied, QStringList({shown, shown}));
  EXPECT_EQ(notice(), "homeDiagCopied");
  EXPECT_FALSE(record->finished);
  ASSERT_EQ(stack_.routes().size(), 1);

  auto* close = part<GlassDialogAction>(DiagnosticsDialog::kCloseName);
  EXPECT_EQ(close->text(), "homeDiagClose");
  close->click();
  settle();
  EXPECT_TRUE(stack_.routes().isEmpty());
  EXPECT_TRUE(record->finished);
}

// Half a megabyte of report goes into the view a piece at a time, so the
// dialog shows at once; the view then holds all of it, as copied.
TEST_F(DiagnosticsDialogTest, ALongReportFillsTheViewAPieceAtATime) {
  QString report;
  for (int i = 0; report.size() < 524'288; ++i) {
    report += QString("line %1 level=info 内核 😀\n").arg(i);
  }
  QStringList copied;
  auto* view = push(report, &copied);
  ASSERT_NE(view, nullptr);
  EXPECT_LT(view->document()->characterCount(), report.size() / 4);
  part<GlassDialogAction>(DiagnosticsDialog::kCopyName)->click();
  EXPECT_EQ(copied, QStringList{report}) << "the whole report, before it is all in view";

  settle();
  QPlainTextEdit whole;
  whole.setPlainText(report);
  EXPECT_EQ(view->toPlainText(), whole.toPlainText());
}

// A line of half a megabyte (a log whose end a power loss left as NUL
// bytes, a dump with no line breaks) shows as lines of at most
// kLongestShownLine characters and kMostMarksInAShownLine marks, a run of
// NULs as its name and length; the view's blocks are bounded too, and no
// more than their bounds make necessary however many lines the report
// has. The rest of what the view holds is the report's text in
// order, and a copy takes it as it is.
TEST_F(DiagnosticsDialogTest, AnOverlongLineShowsInBoundedLinesAndCopiesWhole) {
  constexpr qsizetype kLine = 524'288;
  constexpr qsizetype kLongest = DiagnosticsDialog::kLongestShownLine;
  constexpr qsizetype kMostMarks = DiagnosticsDialog::kMostMarksInAShownLine;
  constexpr qsizetype kMostLines = DiagnosticsDialog::kMostLinesInABlock;
  const auto marksIn = [](const QString& text) {
    return std::count_if(text.begin(), text.end(),
                         [](QChar c) { return c.isMark() || c.category() == QChar::Other_Format; });
  };
  const auto line = [](const QString& piece) {
    return piece.repeated(kLine / piece.size() + 1).left(kLine);
  };
  QString lines;
  for (int i = 0; i < 40; ++i) lines += QString("[12-17 03:%1] 测速完成 香港 %1 ms\n").arg(i);
  const QString nuls(262'144, QChar(0));
  const QString tail = "\n\n==== 完整日志文件 ====\n/home/u/.local/share/Tarnwick/logs/app.log";
  struct Case {
    const char* name;
    QString line;
    QString shown;  // what the view shows of the line, when not the line itself
  };
  const Case cases[] = {
      {"equals signs", line("="), {}},
      {"letters", line("x"), {}},
      {"Hebrew letters", line("\u05d0\u05d1\u05d2\u05d3\u05d4"), {}},
      // One letter first, so that a cut at the limit would fall inside a
      // pair or between a letter and its mark.
      {"Hebrew with marks", "x" + line("\u05d0\u05b8"), {}},
      {"emoji", "x" + line("😀"), {}},
      {"zero-width spaces", line("\u200b"), {}},
      {"letters under marks", line("a\u0301\u0302\u0303\u0304"), {}},
      {"words", line("Zq7Wv2 node=香港 "), {}},
      {"empty lines", QString(kLine, u'\n'), {}},
      {"short lines", line("x\n"), {}},
      {"NUL bytes", "last line before the power loss" + nuls,
       "last line before the power loss[NUL×262144]"},
      {"a mix", line("x").left(9000) + QChar(0) + lines + nuls + line("=").left(9000) + " end",
       line("x").left(9000) + "[NUL]" + lines + "[NUL×262144]" + line("=").left(9000) + " end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString report = lines + c.line + tail;
    QStringList copied;
    auto* view = push(report, &copied);
    ASSERT_NE(view, nullptr);
    for (int i = 0; i < 64; ++i) QApplication::processEvents();

    // Every block but the last holds kLongestShownLine characters,
    // kMostMarksInAShownLine marks or kMostLinesInABlock lines, and never
    // twice as many.
    int blocks = 0;
    int overlongBlocks = 0;
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
      ++blocks;
      const QString text = block.text();
      if (text.size() > 2 * kLongest || marksIn(text) > 2 * kMostMarks ||
          text.count(QChar::LineSeparator) >= kMostLines) {
        ++overlongBlocks;
      }
    }
    EXPECT_EQ(overlongBlocks, 0);
    // Without the isolates that keep a line's direction its own: none of
    // the report's lines holds one.
    const QString text = view->toPlainText().remove(QChar(0x2068)).remove(QChar(0x2069));
    EXPECT_LE(blocks, text.size() / kLongest + marksIn(text) / kMostMarks +
                          (text.count(u'\n') + 1) / kMostLines + 1);
    // The lines shown: the document's text parts them with line breaks.
    const QStringList shownLines = text.split(u'\n');
    int overlong = 0;
    int broken = 0;
    for (const QString& shownLine : shownLines) {
      if (shownLine.size() > kLongest || marksIn(shownLine) > kMostMarks) ++overlong;
      if (!shownLine.isEmpty() &&
          (shownLine.back().isHighSurrogate() || shownLine.front().isMark())) {
        ++broken;
      }
    }
    EXPECT_EQ(overlong, 0);
    EXPECT_EQ(broken, 0) << "a pair or a letter and its mark shown apart";
    const QString shown = lines + (c.shown.isNull() ? c.line : c.shown) + tail;
    EXPECT_TRUE(QString(text).remove(u'\n') == QString(shown).remove(u'\n'))
        << "the view holds the report's text, line breaks aside";
    if (std::string_view(c.name) == "words") {
      const QStringList words = shownLines.filter("Zq7Wv2");
      EXPECT_GT(words.size(), 100);
      int cutInWords = 0;
      for (const QString& shownLine : words.first(words.size() - 1)) {
        if (!shownLine.endsWith(u' ') ||
            !(shownLine.startsWith("Zq7") || shownLine.startsWith("node"))) {
          ++cutInWords;
        }
      }
      EXPECT_EQ(cutInWords, 0) << "a long line of words ends on screen after a blank";
    }

    part<GlassDialogAction>(DiagnosticsDialog::kCopyName)->click();
    EXPECT_TRUE(copied == QStringList{report}) << "Copy all takes the report as collected";
    stack_.top()->remove();
    settle();
  }
}

// A line's direction stays on that line: a direction control left open
// (a node's name may hold one) or a line's right-to-left letters order no
// other line's characters, though the lines of a block are one paragraph to
// the bidirectional algorithm. The line itself still reads as its controls
// and letters say. Copy all takes the report byte for byte.
TEST_F(DiagnosticsDialogTest, ALinesDirectionStaysOnThatLine) {
  const QString probe = "after: ABC 123 DEF 456:";
  struct Case {
    const char* name;
    QString line;
    QString reversed;  // a word of the line that reads right to left, if any
  };
  const Case cases[] = {
      {"an override", "[12-18 09:50:23] 节点 x \u202E 香港 over", "over"},
      {"an embedding", "[12-18 09:50:24] 节点 \u202B node", {}},
      {"an isolate left open", "[12-18 09:50:25] 节点 \u2067 node", {}},
      {"an isolate left open in a right-to-left line", "\u05d0\u05d1 \u2067 node", {}},
      {"a pop that closes nothing, then an override", "节点 \u2069\u202E popped", "popped"},
      {"Hebrew letters first", "\u05d0\u05d1\u05d2 \u05d3\u05d4\u05d5 node:", "\u05d3\u05d4\u05d5"},
  };
  // Where the probe line shows in the view of `report` each time it is
  // there, and whether `reversed` reads right to left.
  const auto show = [&](const QString& report, const QString& reversed) {
    QStringList copied;
    auto* view = push(report, &copied);
    settle();
    auto* layout = qobject_cast<QPlainTextDocumentLayout*>(view->document()->documentLayout());
    // Where the cursor shows before each of the `length` characters at
    // `at` in `block`.
    const auto placesOf = [&](const QTextBlock& block, qsizetype at, qsizetype length) {
      layout->ensureBlockLayout(block);
      const QTextLine line = block.layout()->lineForTextPosition(int(at));
      QList<int> places;
      for (qsizetype i = at; i < at + length; ++i) places << qRound(line.cursorToX(int(i)));
      return places;
    };
    QList<QList<int>> probes;
    bool readsBack = false;
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
      const QString text = block.text();
      for (qsizetype at = text.indexOf(probe); at >= 0; at = text.indexOf(probe, at + 1)) {
        probes << placesOf(block, at, probe.size());
      }
      if (const qsizetype at = reversed.isEmpty() ? -1 : text.indexOf(reversed); at >= 0) {
        const QList<int> places = placesOf(block, at, reversed.size());
        readsBack = std::is_sorted(places.rbegin(), places.rend());
      }
    }
    part<GlassDialogAction>(DiagnosticsDialog::kCopyName)->click();
    EXPECT_TRUE(copied == QStringList{report}) << "Copy all takes the report as collected";
    stack_.top()->remove();
    settle();
    return std::pair(probes, readsBack);
  };
  const QList<int> plain = show(probe, {}).first.value(0);
  ASSERT_EQ(plain.size(), probe.size());
  ASSERT_TRUE(std::is_sorted(plain.begin(), plain.end()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The line first in its block (where its letters could set the
    // block's direction), two probe lines after it in the same block.
    const auto [probes, readsBack] =
        show(c.line + "\n" + probe + "\n" + probe + "\n", c.reversed);
    EXPECT_EQ(probes, QList<QList<int>>({plain, plain}));
    EXPECT_EQ(readsBack, !c.reversed.isEmpty()) << "the line keeps its own direction";
  }
}

TEST_F(DiagnosticsDialogTest, AFailingClipboardSaysSoInsteadOfCopied) {
  int tries = 0;
  open([&tries](const QString&) {
    ++tries;
    return false;
  });
  part<GlassDialogAction>(DiagnosticsDialog::kCopyName)->click();
  EXPECT_EQ(tries, 1);
  EXPECT_EQ(notice(), "homeDiagCopyFailed");
  EXPECT_EQ(stack_.routes().size(), 1) << "the report stays there to copy by hand";
}

TEST_F(DiagnosticsDialogTest, TheSystemClipboardTakesTheReport) {
  ASSERT_TRUE(writeSystemClipboard("诊断 report"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "诊断 report");
}

TEST_F(DiagnosticsDialogTest, NoDialogWhenTheContextWentWhileCollecting) {
  runner_.script("neLog", A::value("late").after(2s));
  auto* context = new QWidget(page_);
  const auto record = open([](const QString&) { return true; }, context);
  delete context;
  clock_.advance(2s);
  settle();
  EXPECT_TRUE(record->finished);
  EXPECT_TRUE(stack_.routes().isEmpty());
}

// Presses on the mark, then holds, moves or lets go.
TEST_F(DiagnosticsDialogTest, TheBrandMarkOpensTheReportOnALongPressOnly) {
  struct Case {
    const char* name;
    std::chrono::milliseconds held;
    QPoint moveTo;  // (0, 0): stays
    bool release;
    bool opens;
  };
  const Case cases[] = {
      {"held", 500ms, {}, false, true},
      {"let go early", 499ms, {}, true, false},
      {"moved away", 500ms, {25, 12}, false, false},
      {"moved a little", 500ms, {12, 12}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrandMark mark(30, page_);
    mark.show();
    int opened = 0;
    mark.setOnLongPress([&opened] { ++opened; });
    QTest::mousePress(&mark, Qt::LeftButton, {}, QPoint(2, 2));
    if (!c.moveTo.isNull()) {
      QMouseEvent move(QEvent::MouseMove, QPointF(2, 2) + c.moveTo, mark.mapToGlobal(QPointF()),
                       Qt::NoButton, Qt::LeftButton, {});
      QApplication::sendEvent(&mark, &move);
    }
    clock_.advance(c.release ? c.held : c.held - 1ms);
    if (c.release) QTest::mouseRelease(&mark, Qt::LeftButton, {}, QPoint(2, 2));
    clock_.advance(c.release ? 1s : 1ms);
    EXPECT_EQ(opened, c.opens ? 1 : 0);
    QTest::mouseRelease(&mark, Qt::LeftButton, {}, QPoint(2, 2));
  }
}

TEST_F(DiagnosticsDialogTest, TheBrandMarkOpensItThroughTheInstalledChannel) {
  Installed<VpnBridge>::Scope installed(vpn_);
  auto* mark = new BrandMark(30, page_);
  mark->show();
  QTest::mousePress(mark, Qt::LeftButton, {}, QPoint(4, 4));
  clock_.advance(BrandMark::kLongPress);
  settle();
  ASSERT_EQ(stack_.routes().size(), 1);
  EXPECT_NE(part(DiagnosticsDialog::kReportName), nullptr);
  EXPECT_EQ(runner_.count("neLog"), 1);
}

}  // namespace
}  // namespace tarnwick::app
