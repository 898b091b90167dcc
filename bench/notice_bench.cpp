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

#include <benchmark/benchmark.h>

#include <QApplication>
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
};

QString bodyOf(const Shape& shape, int length) {
  const QString piece = QString::fromLatin1(shape.piece);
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

  // The dialog built, laid out and painted once.
  void open(const QString& body) {
    app::Notice notice;
    notice.title = QStringLiteral("Maintenance");
    notice.content = body;
    notice.text = body;
    route_ = stack_.push([&notice](app::OverlayRoute* r) -> QWidget* {
      return app::buildNoticeDialog(r, notice);
    });
    QApplication::processEvents();
    stack_.repaint();
  }

  bool rendered() const { return route_ && route_->findChild<app::NoticeMarkdownView*>(); }

  void close() {
    if (route_) route_->remove();
    route_ = nullptr;
    QApplication::processEvents();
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
  for (int shape = 1; shape < int(std::size(kShapes)); ++shape) {
    bench->Args({shape, 0});
    bench->Args({shape, 1});
  }
  bench->Args({0, 1});
}

BENCHMARK(BM_NoticeDialog)->Apply(Shapes)->Unit(benchmark::kMillisecond);

std::vector<Figure> Figures() {
  std::vector<Figure> figures;
  for (int shape = 1; shape < int(std::size(kShapes)); ++shape) {
    const std::string name = "BM_NoticeDialog/" + std::to_string(shape);
    figures.push_back(InTurns(name + "/0", 3, std::string(kShapes[shape].name) + " beside prose"));
    figures.push_back(InTurns(name + "/1", 10, std::string(kShapes[shape].name) + " beside 3,750"));
  }
  figures.push_back(InTurns("BM_NoticeDialog/0/1", 10, "prose beside 3,750"));
  return figures;
}

}  // namespace
}  // namespace tarnwick::bench

int main(int argc, char** argv) {
  return tarnwick::bench::RunWidgetBench(argc, argv, tarnwick::bench::Figures());
}
