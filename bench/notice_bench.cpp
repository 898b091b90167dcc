// The announcement dialog opened on a 600x900 window with a long Markdown
// body: the document built, laid out in the dialog and the first frame
// painted (closing it again is not timed). Each shape is timed in turns
// with its floor:
//
// - 30,000 characters of each shape that packs many small pieces into one
//   paragraph (code spans, short lines, quote lines, table-like rows) or
//   into many short blocks (list items, fenced code blocks, headings,
//   quotes apart), beside 30,000 characters of plain prose. Goal: at most 3x.
// - 30,000 characters of each shape beside 3,750 of the same: eight times
//   the text takes at most ten times as long (linear).
// - a word of 30,000 letters without a break (Hebrew, which the Markdown
//   limits let through) beside 30,000 characters of prose. Goal: at most 4x.
// - a word of 30,000 Latin letters (beyond the Markdown limits: shown as
//   plain text) beside prose of that length shown as plain text. Goal: 4x.
//
// And a scroll step (a wheel notch, 60 px) of an announcement shown as
// plain text, 10,000 lines long (as much as the dialog shows), scrolled to
// its middle, beside one of 40 lines. Goal: at most 2x.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollBar>
#include <memory>
#include <string>
#include <vector>

#include "app/screens/notices/notice_dialog.h"
#include "app/ui/fonts.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/overlay_routes.h"
#include "app/ui/theme.h"
#include "bench/widget_bench_main.h"

namespace tarnwick::bench {
namespace {

constexpr int kLong = 30000;
constexpr int kShort = 3750;

struct Shape {
  const char* name;
  const char* piece;
};

const Shape kShapes[] = {
    {"prose",
     "The service will be down for maintenance on Sunday night, and the "
     "nodes in Tokyo and Singapore come back first. Plans renew as usual. "
     "Thank you for your patience while we move the servers.\n\n"},
    {"code", "`c`\n"},
    {"ab", "ab\n"},
    {"quote", "> q\n"},
    {"table", "|a|b|\n|-|-|\n"},
    {"- a", "- a\n"},
    {"1. a", "1. a\n"},
    {"- item", "- item\n"},
    {"fenced", "```\nc\n```\n"},
    {"# h", "# h\n"},
    {"setext", "h\n=\n"},
    {"> q, blank", "> q\n\n"},
    {"a Hebrew word", "\u05d0\u05d1\u05d2\u05d3\u05d4\u05d5\u05d6\u05d7\u05d8\u05d9"},
};
constexpr int kWord = int(std::size(kShapes)) - 1;

const Shape kLatinWord{"a Latin word", "abcdefghij"};

QString bodyOf(const Shape& shape, int length) {
  const QString piece = QString::fromUtf8(shape.piece);
  return piece.repeated(length / int(piece.size()) + 1).left(length);
}

// A window of 600x900 with the announcement dialog opened and closed on it.
class DialogWindow {
 public:
  DialogWindow() {
    // The application's faces and theme (its thin scroll bar), as it runs.
    static const bool styled = [] {
      app::installFonts();
      app::installTheme(0xFFA8321F);
      return true;
    }();
    (void)styled;
    stack_.resize(600, 900);
    stack_.setPage(new QWidget);
    stack_.show();
    QApplication::processEvents();
  }

  // The dialog built, laid out and painted once; `plain`: its body shown
  // as plain text (the content is HTML).
  void open(const QString& body, bool plain = false) {
    app::Notice notice;
    notice.title = QStringLiteral("Maintenance");
    notice.content = plain ? QStringLiteral("<p>Maintenance</p>") : body;
    notice.text = body;
    route_ = stack_.push([&notice](app::OverlayRoute* r) -> QWidget* {
      return app::buildNoticeDialog(r, notice);
    });
    QApplication::processEvents();
    stack_.repaint();
  }

  bool rendered() const { return route_ && route_->findChild<app::NoticeMarkdownView*>(); }
  QScrollArea* body() const {
    const auto* dialog = route_ ? route_->findChild<app::GlassDialog*>() : nullptr;
    return dialog ? dialog->body() : nullptr;
  }

  void close() {
    if (route_) route_->remove();
    route_ = nullptr;
    QApplication::processEvents();
    // A closed route deletes itself once control is back in the event loop,
    // which processEvents() is not: delivered here as the running program's
    // loop delivers it, so that a closed dialog's memory is free again for
    // the next open instead of piling up over a whole run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

 private:
  app::RootPageStack stack_;
  app::OverlayRoute* route_ = nullptr;
};

// range(0): the shape; range(1): 0 beside prose, 1 beside its own shorter
// text.
void BM_NoticeDialog(benchmark::State& state) {
  const Shape& shape = kShapes[state.range(0)];
  const bool besideShort = state.range(1) == 1;
  const QString ours = bodyOf(shape, kLong);
  const QString floor = besideShort ? bodyOf(shape, kShort) : bodyOf(kShapes[0], kLong);
  DialogWindow window;
  window.open(ours);
  if (!window.rendered()) {
    state.SkipWithError("the body was not rendered as Markdown");
    return;
  }
  window.close();
  TimeInTurns(
      state, [&] { window.open(ours); }, [&] { window.open(floor); }, [&] { window.close(); });
  state.SetLabel(std::string(shape.name) + (besideShort ? " beside 3750" : " beside prose"));
}

void Shapes(benchmark::internal::Benchmark* bench) {
  for (int shape = 1; shape < kWord; ++shape) {
    bench->Args({shape, 0});
    bench->Args({shape, 1});
  }
  bench->Args({kWord, 0});
  bench->Args({0, 1});
}

BENCHMARK(BM_NoticeDialog)->Apply(Shapes)->Unit(benchmark::kMillisecond);

// A word of Latin letters shown as plain text, beside prose of its length
// shown as plain text.
void BM_NoticePlainWord(benchmark::State& state) {
  const QString ours = bodyOf(kLatinWord, kLong);
  const QString floor = bodyOf(kShapes[0], kLong);
  DialogWindow window;
  TimeInTurns(
      state, [&] { window.open(ours, true); }, [&] { window.open(floor, true); },
      [&] { window.close(); });
}

BENCHMARK(BM_NoticePlainWord)->Unit(benchmark::kMillisecond);

// `lines` lines of plain text of two digits each: 10,000 of them are as
// much as the dialog's text shows (30,000 characters).
QString linesOf(int lines) {
  QStringList out;
  for (int i = 0; i < lines; ++i) out << QStringLiteral("%1").arg(i % 100, 2, 10, QLatin1Char('0'));
  return out.join(QLatin1Char('\n'));
}

// A dialog showing `body` as plain text, scrolled to `from` (a share of its
// scroll range); step() scrolls a wheel notch down and the next one back.
class ScrolledDialog {
 public:
  ScrolledDialog(const QString& body, double from) {
    window_.open(body, true);
    bar_ = window_.body() ? window_.body()->verticalScrollBar() : nullptr;
    if (bar_ == nullptr) return;
    start_ = int(bar_->maximum() * from);
    bar_->setValue(start_);
    QApplication::processEvents();
  }
  bool scrolls() const { return bar_ != nullptr && bar_->maximum() >= start_ + kNotch; }
  void step() {
    down_ = !down_;
    bar_->setValue(down_ ? start_ + kNotch : start_);
    QApplication::processEvents();
  }

 private:
  static constexpr int kNotch = 60;
  DialogWindow window_;
  QScrollBar* bar_ = nullptr;
  int start_ = 0;
  bool down_ = false;
};

void BM_NoticePlainScroll(benchmark::State& state) {
  ScrolledDialog ours(linesOf(10000), 0.5);
  ScrolledDialog floor(linesOf(40), 0);
  if (!ours.scrolls() || !floor.scrolls()) {
    state.SkipWithError("a dialog's body does not scroll a notch");
    return;
  }
  TimeInTurns(state, [&] { ours.step(); }, [&] { floor.step(); });
}

BENCHMARK(BM_NoticePlainScroll)->Unit(benchmark::kMicrosecond);

std::vector<Figure> Figures() {
  std::vector<Figure> figures;
  for (int shape = 1; shape < kWord; ++shape) {
    const std::string name = "BM_NoticeDialog/" + std::to_string(shape);
    figures.push_back(InTurns(name + "/0", 3, std::string(kShapes[shape].name) + " beside prose"));
    figures.push_back(InTurns(name + "/1", 10, std::string(kShapes[shape].name) + " beside 3,750"));
  }
  figures.push_back(InTurns("BM_NoticeDialog/" + std::to_string(kWord) + "/0", 4,
                            std::string(kShapes[kWord].name) + " beside prose"));
  figures.push_back(InTurns("BM_NoticeDialog/0/1", 10, "prose beside 3,750"));
  figures.push_back(InTurns("BM_NoticePlainWord", 4, "plain text, beside plain prose"));
  figures.push_back(
      InTurns("BM_NoticePlainScroll", 2, "a step of 10,000 plain lines beside one of 40"));
  return figures;
}

}  // namespace
}  // namespace tarnwick::bench

int main(int argc, char** argv) {
  return tarnwick::bench::RunWidgetBench(argc, argv, tarnwick::bench::Figures());
}
