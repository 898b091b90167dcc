// Announcements from the panel, read the way the notice dialog and the
// notice bar read them: the HTML test, the Markdown limits, the parse with
// the announcement syntaxes and the plain text of a title.
//
// The parse hands its reader properly nested spans (only an open span ends,
// none stays open past its block), its work is linear in the text and the
// text it gives is bounded by the input. The HTML test answers as the
// regular expression of a tag would, without reading the text again for
// every "<".

#include <QRegularExpression>
#include <algorithm>
#include <vector>

#include "app/screens/notices/notice_markdown.h"
#include "fuzz/fuzz_target.h"

using namespace tarnwick::app;

namespace {

class CheckingSink : public NoticeMarkdownSink {
 public:
  // No span holds a block or outlives its own.
  void enterBlock(int, const void*) override { FUZZ_CHECK(open_.empty()); }
  void leaveBlock(int) override { FUZZ_CHECK(open_.empty()); }
  void enterSpan(int type, const QString& href) override {
    open_.push_back(type);
    shown += href.size();
  }
  void leaveSpan(int type) override {
    const auto it = std::find(open_.rbegin(), open_.rend(), type);
    FUZZ_CHECK(it != open_.rend());
    open_.erase(std::next(it).base());
  }
  void text(int, const QString& text) override { shown += text.size(); }

  qint64 shown = 0;

 private:
  std::vector<int> open_;
};

// The tag test as one regular expression, for texts without code.
bool htmlByPattern(const QString& text) {
  static const QRegularExpression tag(QStringLiteral(
      "<(?:/?[A-Za-z][A-Za-z0-9-]*(?:\\s+[^<>]*+)?/?>|!--|![A-Za-z\\[]|\\?)"));
  return tag.match(text).hasMatch();
}

}  // namespace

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

  // The dialog's limits, then the render's parse (taken whole here, as the
  // fuzzer's inputs are small next to the 30,000 characters allowed).
  noticeMarkdownSafe(text);
  CheckingSink sink;
  NoticeParseCost cost;
  parseNoticeMarkdown(text, sink, &cost);
  FUZZ_CHECK(cost.steps <= 8 * (text.size() + 1));
  FUZZ_CHECK(sink.shown <= 4 * (text.size() + 1));
  return 0;
}
