// Announcements from the panel, read the way the notice dialog and the
// notice bar read them: the HTML test, the Markdown limits, the parse with
// the announcement syntaxes and the plain text of a title; then, for a text
// within the limits, the document the dialog builds from it, laid out and
// painted at the dialog's width.
//
// The parse hands its reader properly nested spans (only an open span ends,
// none stays open past its block), its work is linear in the text and the
// text it gives is bounded by the input. The HTML test answers as the
// regular expression of a tag would, without reading the text again for
// every "<". The document shows every character the parse gave outside
// images, in order, each in code type exactly when it came in code and
// linked exactly to the address of the link it came in, however the
// builder gathers runs, list items and code boxes; its list numbers start
// at 1, and it loads nothing.

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextList>
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include <md4c.h>

#include "app/screens/notices/notice_document.h"
#include "app/screens/notices/notice_markdown.h"
#include "app/ui/text_label.h"
#include "fuzz/fuzz_target.h"

// scripts/fuzz runs the target with inputs up to this size: past the
// 30,000 characters a notice may have to be rendered.
#define TARNWICK_FUZZ_MAX_LEN 32768

using namespace tarnwick::app;

namespace {

// What a visible character is shown as: the character, whether in code
// type, and the address it links to (none outside links).
struct Shown {
  QChar c;
  bool code = false;
  std::optional<QString> href;
  bool operator==(const Shown&) const = default;
};

// Blanks, and the zero-width spaces a long word is given as places to
// break, which show nothing.
bool showsNothing(QChar c) { return c.isSpace() || c == kZeroWidthSpace; }

class CheckingSink : public NoticeMarkdownSink {
 public:
  // No span holds a block or outlives its own.
  void enterBlock(int type, const void*) override {
    FUZZ_CHECK(open_.empty());
    if (type == MD_BLOCK_CODE) codeBlock_ = true;
  }
  void leaveBlock(int type) override {
    FUZZ_CHECK(open_.empty());
    if (type == MD_BLOCK_CODE) codeBlock_ = false;
  }
  void enterSpan(int type, const QString& href) override {
    open_.push_back({type, href});
    shown += href.size();
  }
  void leaveSpan(int type) override {
    const auto it = std::find_if(open_.rbegin(), open_.rend(),
                                 [type](const OpenSpan& s) { return s.type == type; });
    FUZZ_CHECK(it != open_.rend());
    open_.erase(std::next(it).base());
  }
  void text(int, const QString& text) override {
    shown += text.size();
    // Text inside an image is its alternative text, which the document
    // leaves out with the image.
    if (std::any_of(open_.begin(), open_.end(), [](const OpenSpan& s) { return s.type == MD_SPAN_IMG; })) {
      return;
    }
    Shown style;
    style.code = codeBlock_ || std::any_of(open_.begin(), open_.end(),
                                           [](const OpenSpan& s) { return s.type == MD_SPAN_CODE; });
    const auto link = std::find_if(open_.rbegin(), open_.rend(),
                                   [](const OpenSpan& s) { return s.type == MD_SPAN_A; });
    if (link != open_.rend()) style.href = link->href;
    for (const QChar c : text) {
      if (showsNothing(c)) continue;
      style.c = c;
      visible.push_back(style);
    }
  }

  qint64 shown = 0;
  std::vector<Shown> visible;  // the characters outside blanks, as shown

 private:
  struct OpenSpan {
    int type;
    QString href;
  };
  std::vector<OpenSpan> open_;
  bool codeBlock_ = false;
};

// The tag test as one regular expression, for texts without code.
bool htmlByPattern(const QString& text) {
  static const QRegularExpression tag(QStringLiteral(
      "<(?:/?[A-Za-z][A-Za-z0-9-]*(?:\\s+[^<>]*+)?/?>|!--|![A-Za-z\\[]|\\?)"));
  return tag.match(text).hasMatch();
}

// The characters outside blanks the document holds, as shown.
std::vector<Shown> shownBy(const QTextDocument& doc) {
  std::vector<Shown> out;
  for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      const QTextCharFormat format = fragment.charFormat();
      Shown style;
      style.code = format.fontStyleHint() == QFont::Monospace;
      if (format.isAnchor()) style.href = format.anchorHref();
      for (const QChar c : fragment.text()) {
        if (showsNothing(c)) continue;
        style.c = c;
        out.push_back(style);
      }
    }
  }
  return out;
}

// The blocks' list markers: a known style in a list, and numbers that
// start at 1.
void checkMarkers(const QTextDocument& doc) {
  for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
    const QTextBlockFormat format = block.blockFormat();
    if (!format.hasProperty(NoticeDocument::kListMarker)) continue;
    const int style = format.intProperty(NoticeDocument::kListMarker);
    FUZZ_CHECK(style == QTextListFormat::ListDisc || style == QTextListFormat::ListCircle ||
               style == QTextListFormat::ListSquare || style == QTextListFormat::ListDecimal);
    FUZZ_CHECK(format.indent() >= 1);
    if (style == QTextListFormat::ListDecimal) {
      FUZZ_CHECK(block.userState() >= 1);
      if (format.boolProperty(NoticeDocument::kListStart)) FUZZ_CHECK(block.userState() == 1);
    }
  }
}

// Lays the document out at the dialog's width and paints its top as the
// dialog does: the code boxes, the text, then the list markers.
void paint(NoticeDocument& doc) {
  constexpr int kWidth = 376;
  doc.setTextWidth(kWidth);
  FUZZ_CHECK(doc.size().height() >= 0);
  static QImage canvas(kWidth, 400, QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::white);
  QPainter painter(&canvas);
  QAbstractTextDocumentLayout::PaintContext context;
  context.clip = QRectF(0, 0, kWidth, canvas.height());
  const QBrush ink(Qt::black);
  for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
    NoticeDocument::drawCodeBox(&painter, block, kWidth);
  }
  doc.documentLayout()->draw(&painter, context);
  for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
    NoticeDocument::drawListMarker(&painter, block, ink);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // The document lays out text, which takes a GUI application; one for
  // the whole run, left to the end of the process.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static QGuiApplication* app = new QGuiApplication(*argc, *argv);
  return app ? 0 : 1;
}

TARNWICK_FUZZ_ENTRY {
  const QString text = prepareNoticeMarkdown(tarnwick::fuzz::textOf(data, size));
  NoticeParseCost htmlCost;
  const bool html = isHtmlNotice(text, &htmlCost);
  FUZZ_CHECK(htmlCost.steps <= 6 * (text.size() + 1));
  if (!text.contains(u'`') && !text.contains(u'~') && text.size() <= 4096) {
    FUZZ_CHECK(html == htmlByPattern(text));
  }
  const QString title = noticePlainText(text);
  FUZZ_CHECK(title.size() <= 2 * 2000);

  // The dialog's limits, then the render's parse.
  const bool safe = noticeMarkdownSafe(text);
  CheckingSink sink;
  NoticeParseCost cost;
  parseNoticeMarkdown(text, sink, &cost);
  FUZZ_CHECK(cost.steps <= 8 * (text.size() + 1));
  FUZZ_CHECK(sink.shown <= 4 * (text.size() + 1));
  if (!safe) return 0;

  // The document the dialog shows for it.
  NoticeDocument doc;
  NoticeParseCost renderCost;
  FUZZ_CHECK(doc.render(text, &renderCost));
  FUZZ_CHECK(renderCost.steps == cost.steps);
  FUZZ_CHECK(shownBy(doc) == sink.visible);
  checkMarkers(doc);
  paint(doc);
  FUZZ_CHECK(doc.resourceRequests() == 0);
  return 0;
}
