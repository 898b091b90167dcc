#include "app/screens/notices/notice_document.h"

#include <md4c.h>

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QPainter>
#include <QTextLayout>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include "app/ui/fonts.h"
#include "app/ui/text_label.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {
namespace {

// `base` in the code face: 13 px, ink.
QTextCharFormat codeFormat(QTextCharFormat base) {
  base.setFontFamilies(
      QStringList{QStringLiteral("Menlo"), QStringLiteral("Consolas"), QStringLiteral("monospace")});
  base.setFontStyleHint(QFont::Monospace);
  base.setProperty(QTextFormat::FontPixelSize, 13);
  base.setForeground(kInk());
  return base;
}

constexpr qreal kHeadingPx[] = {18, 16.5, 15, 14.5, 14, 14};

// Builds the document from the parser's events. Blocks are opened when
// their first text arrives, so containers (quotes, lists) only shape the
// blocks inside them.
class DocumentSink : public NoticeMarkdownSink {
 public:
  explicit DocumentSink(QTextDocument* doc) : cursor_(doc) {
    // The body's face is the document's default font: a format that names
    // none takes it, and Qt reads a format's properties one by one, for
    // every block, at each of its many lookups.
    QTextCharFormat base;
    base.setForeground(kInkSoft());
    blockFormats_.push_back(base);
  }

  // Whatever text is still gathered goes into the document.
  void finish() { flushText(); }
  // Whether an item of a numbered list is in the document.
  bool numbered() const { return numbered_; }

  void enterBlock(int type, const void* detail) override {
    blockSpans_.push_back(spans_.size());
    switch (type) {
      case MD_BLOCK_QUOTE:
        ++quoteDepth_;
        blockOpen_ = false;
        break;
      case MD_BLOCK_UL:
      case MD_BLOCK_OL: {
        static const QTextListFormat::Style kBullets[] = {
            QTextListFormat::ListDisc, QTextListFormat::ListCircle, QTextListFormat::ListSquare};
        ListLevel level;
        level.style = type == MD_BLOCK_OL ? QTextListFormat::ListDecimal
                                          : kBullets[lists_.size() % std::size(kBullets)];
        lists_.push_back(level);
        blockOpen_ = false;
        break;
      }
      case MD_BLOCK_LI:
        itemPending_ = true;
        blockOpen_ = false;
        break;
      case MD_BLOCK_H: {
        heading_ = qBound(1, int(static_cast<const MD_BLOCK_H_DETAIL*>(detail)->level), 6);
        // One style per level, shared by its headings (compared by
        // identity when their text goes in).
        std::optional<QTextCharFormat>& style = headingStyles_[size_t(heading_ - 1)];
        if (!style) {
          style = blockFormats_.back();
          style->setFont(appFont(TextStyle{kHeadingPx[heading_ - 1], 800}),
                         QTextCharFormat::FontPropertiesAll);
          style->setForeground(kInk());
        }
        blockFormats_.push_back(*style);
        blockOpen_ = false;
        break;
      }
      case MD_BLOCK_CODE:
        inCode_ = true;
        code_.clear();
        break;
      case MD_BLOCK_HR: {
        flushText();
        startBlock(blockFormats_.front());
        QTextBlockFormat f = cursor_.blockFormat();
        f.setProperty(NoticeDocument::kRule, true);
        f.setLineHeight(9, QTextBlockFormat::FixedHeight);
        cursor_.setBlockFormat(f);
        blockOpen_ = false;
        break;
      }
      default:  // the document, paragraphs, raw HTML taken as text
        blockOpen_ = false;
        break;
    }
  }

  void leaveBlock(int type) override {
    // A span the parser left open ends with its block.
    if (!blockSpans_.empty()) {
      closeSpansFrom(blockSpans_.back());
      blockSpans_.pop_back();
    }
    switch (type) {
      case MD_BLOCK_QUOTE: --quoteDepth_; break;
      case MD_BLOCK_UL:
      case MD_BLOCK_OL:
        if (!lists_.empty()) lists_.pop_back();
        break;
      case MD_BLOCK_LI: itemPending_ = false; break;
      case MD_BLOCK_H:
        heading_ = 0;
        if (blockFormats_.size() > 1) blockFormats_.pop_back();
        break;
      case MD_BLOCK_CODE:
        inCode_ = false;
        insertCodeBlock();
        break;
      default: break;
    }
    blockOpen_ = false;
  }

  void enterSpan(int type, const QString& href) override {
    spans_.push_back(Span{type, href, styledSpan(type, href, current())});
    if (type == MD_SPAN_IMG) ++image_;
  }

  // The parser may leave a span it never entered, or leave spans in
  // another order than it entered them: only a span of that type that is
  // open ends, the innermost one, and the spans inside it keep their own
  // styles.
  void leaveSpan(int type) override {
    size_t at = spans_.size();
    while (at > blockBase() && spans_[at - 1].type != type) --at;
    if (at == blockBase()) return;
    --at;
    if (type == MD_SPAN_IMG) --image_;
    spans_.erase(spans_.begin() + static_cast<std::ptrdiff_t>(at));
    for (size_t i = at; i < spans_.size(); ++i) {
      spans_[i].format = spanFormat(spans_[i].type, spans_[i].href,
                                    i == 0 ? blockFormats_.back() : spans_[i - 1].format);
    }
  }

  void text(int kind, const QString& text) override {
    if (image_ > 0) return;  // images are an empty box: no alternative text either
    if (inCode_) {
      code_ += text;
      return;
    }
    startBlock(current());
    // Runs of one style go in as one piece: a paragraph of many short
    // pieces (code spans, line breaks) costs one insertion per change of
    // style, not one per piece. A line break shows nothing: it takes the
    // style of the text before it.
    if (kind == MD_TEXT_BR || kind == MD_TEXT_SOFTBR) {
      if (pendingText_.isEmpty()) pendingFormat_ = current();
      pendingText_ += QChar::LineSeparator;
      return;
    }
    const QTextCharFormat& format = current();
    if (!pendingText_.isEmpty() && pendingFormat_ != format) flushText();
    if (pendingText_.isEmpty()) pendingFormat_ = format;
    pendingText_ += text;
  }

 private:
  struct ListLevel {
    QTextListFormat::Style style = QTextListFormat::ListDisc;
    bool numbered = false;  // an item of it was numbered (from 1: Qt 6.4's lists set no other start)
  };

  struct Span {
    int type = 0;
    QString href;
    QTextCharFormat format;  // the span's style over the ones around it
  };

  // spanFormat, the last answer kept: a paragraph of many spans of one kind
  // shares one style, which the text runs then compare cheaply.
  QTextCharFormat styledSpan(int type, const QString& href, const QTextCharFormat& outer) {
    if (!lastSpan_ || lastSpan_->type != type || lastSpan_->href != href ||
        lastSpan_->outer != outer) {
      lastSpan_ = LastSpan{type, href, outer, spanFormat(type, href, outer)};
    }
    return lastSpan_->format;
  }

  static QTextCharFormat spanFormat(int type, const QString& href, QTextCharFormat f) {
    switch (type) {
      case MD_SPAN_STRONG:
        f.setFontWeight(drawnWeight(700));
        f.setForeground(kInk());
        break;
      case MD_SPAN_EM: f.setFontItalic(true); break;
      case MD_SPAN_DEL: f.setFontStrikeOut(true); break;
      case MD_SPAN_CODE:
        f = codeFormat(f);
        f.setBackground(withAlpha(kInk(), 0.07));
        break;
      case MD_SPAN_A:
        f.setAnchor(true);
        f.setAnchorHref(href);
        f.setForeground(kAccent());
        f.setFontUnderline(true);
        f.setUnderlineColor(withAlpha(kAccent(), 0.55));
        break;
      default: break;
    }
    return f;
  }

  const QTextCharFormat& current() const {
    return spans_.empty() ? blockFormats_.back() : spans_.back().format;
  }

  // The first span of the innermost open block.
  size_t blockBase() const { return blockSpans_.empty() ? 0 : blockSpans_.back(); }

  void closeSpansFrom(size_t from) {
    while (spans_.size() > from) {
      if (spans_.back().type == MD_SPAN_IMG) --image_;
      spans_.pop_back();
    }
  }

  QTextBlockFormat blockFormat() const {
    QTextBlockFormat f;
    int gap = first_ ? 0 : NoticeDocument::kBlockGap;
    if (heading_ >= 1 && heading_ <= 3 && !first_) gap += 2;
    f.setTopMargin(gap);
    f.setLeftMargin(quoteDepth_ * NoticeDocument::kQuoteIndent);
    // Line heights are multiples of the type size, as in the style.
    const qreal px = heading_ > 0 ? kHeadingPx[heading_ - 1] : 14;
    f.setLineHeight(std::round(px * (heading_ > 0 ? 1.4 : 1.55)), QTextBlockFormat::FixedHeight);
    if (quoteDepth_ > 0) f.setProperty(NoticeDocument::kQuoteDepth, quoteDepth_);
    if (!lists_.empty()) f.setIndent(int(lists_.size()));
    return f;
  }

  // The format of a block opened now, with its item's marker: the last one
  // made while nothing it depends on changed, so that blocks in a row share
  // one format (compared and indexed by identity).
  QTextBlockFormat nextBlockFormat(int marker, bool start) {
    const BlockKey key{first_, start, heading_, quoteDepth_, int(lists_.size()), marker};
    if (!lastBlock_ || !(lastBlock_->first == key)) {
      QTextBlockFormat f = blockFormat();
      if (marker != 0) f.setProperty(NoticeDocument::kListMarker, marker);
      if (start) f.setProperty(NoticeDocument::kListStart, true);
      lastBlock_.emplace(key, f);
    }
    return lastBlock_->second;
  }

  void flushText() {
    if (pendingText_.isEmpty()) return;
    QList<BrokenWord> broken;
    const QString text = withBreaksInLongWords(pendingText_, &broken);
    pendingText_.clear();
    // A long word in a script the body's face lacks goes in with the
    // faces that draw it (see wordsInOtherFaces).
    qsizetype done = 0;
    for (const BrokenWord& word :
         wordsInOtherFaces(text, broken, cursor_.document()->defaultFont())) {
      cursor_.insertText(text.mid(done, word.start - done), pendingFormat_);
      QTextCharFormat otherFaces = pendingFormat_;
      otherFaces.setFontFamilies(fontFallbacks());
      cursor_.insertText(text.mid(word.start, word.length), otherFaces);
      done = word.start + word.length;
    }
    cursor_.insertText(done == 0 ? text : text.mid(done), pendingFormat_);
  }

  // An item's first block carries its marker. The items join no QTextList:
  // a list marks every block it holds dirty whenever one joins, so a list
  // of n items built one by one costs n * n; the view paints the markers.
  // A block of the same format as the one before, whose text starts in the
  // style that one's ends in, goes into the same insertion: a body of many
  // short blocks (headings, items, quotes) costs an insertion per change.
  // Such a block takes that style as its block style too, which shows only
  // in an item's marker: an item whose text starts in another style than
  // the body's starts an insertion of its own.
  void startBlock(const QTextCharFormat& textFormat) {
    if (blockOpen_) return;
    int marker = 0;
    bool start = false;
    if (itemPending_ && !lists_.empty()) {
      ListLevel& level = lists_.back();
      marker = level.style;
      if (level.style == QTextListFormat::ListDecimal) {
        start = !level.numbered;
        level.numbered = numbered_ = true;
      }
      itemPending_ = false;
    }
    const QTextBlockFormat f = nextBlockFormat(marker, start);
    if (first_ || reuseBlock_) {
      flushText();
      cursor_.setBlockFormat(f);
      cursor_.setBlockCharFormat(blockFormats_.front());
    } else if (!pendingText_.isEmpty() && pendingFormat_ == textFormat && f == runBlock_ &&
               (textFormat == blockFormats_.front() || !f.hasProperty(NoticeDocument::kListMarker))) {
      pendingText_ += QChar::ParagraphSeparator;
    } else {
      flushText();
      cursor_.insertBlock(f, blockFormats_.front());
    }
    runBlock_ = f;
    first_ = reuseBlock_ = false;
    blockOpen_ = true;
  }

  // A code block is one block inset by its box's border and padding (the
  // view paints the box), followed by an empty block of no style, which
  // the next block takes over. Not a frame of its own: each frame inserted
  // looks through all the frames before it, so n code blocks would cost
  // n * n.
  void insertCodeBlock() {
    flushText();
    QString text = code_;
    if (text.endsWith(u'\n')) text.chop(1);
    text.replace(u'\n', QChar::LineSeparator);
    QTextBlockFormat b;
    b.setProperty(NoticeDocument::kCodeBlock, true);
    constexpr int inset = NoticeDocument::kCodeInset;
    b.setTopMargin((first_ ? 0 : NoticeDocument::kBlockGap) + inset);
    b.setBottomMargin(inset);
    b.setLeftMargin(quoteDepth_ * NoticeDocument::kQuoteIndent +
                    int(lists_.size()) * NoticeDocument::kListIndent + inset);
    b.setRightMargin(inset);
    b.setLineHeight(std::round(13 * 1.5), QTextBlockFormat::FixedHeight);
    if (first_) {
      // The box follows the document's first block, which stays empty.
      cursor_.setBlockFormat(blockFormat());
      first_ = false;
    }
    cursor_.insertBlock(b, QTextCharFormat());
    cursor_.insertText(withBreaksInLongWords(text), codeFormat(blockFormats_.front()));
    cursor_.insertBlock(QTextBlockFormat(), QTextCharFormat());
    reuseBlock_ = true;
    blockOpen_ = false;
  }
  QTextCursor cursor_;
  std::vector<QTextCharFormat> blockFormats_;  // the document's, then a heading's
  std::vector<Span> spans_;                    // open spans, outermost first
  std::vector<size_t> blockSpans_;             // per open block: its first span
  std::vector<ListLevel> lists_;
  int quoteDepth_ = 0;
  int heading_ = 0;
  int image_ = 0;
  bool first_ = true;
  bool reuseBlock_ = false;
  bool numbered_ = false;
  bool blockOpen_ = false;
  bool itemPending_ = false;
  bool inCode_ = false;
  QString code_;
  struct LastSpan {
    int type;
    QString href;
    QTextCharFormat outer, format;
  };
  std::optional<LastSpan> lastSpan_;
  QString pendingText_;  // text not yet inserted, all in pendingFormat_
  QTextBlockFormat runBlock_;  // the format of the blocks pendingText_ goes into
  struct BlockKey {
    bool first, start;
    int heading, quoteDepth, lists, marker;
    bool operator==(const BlockKey&) const = default;
  };
  std::optional<std::pair<BlockKey, QTextBlockFormat>> lastBlock_;
  std::array<std::optional<QTextCharFormat>, 6> headingStyles_;
  QTextCharFormat pendingFormat_;
};

}  // namespace

NoticeDocument::NoticeDocument(QObject* parent) : QTextDocument(parent) {
  setDocumentMargin(0);
  setIndentWidth(kListIndent);
  setUndoRedoEnabled(false);
}

bool NoticeDocument::render(const QString& prepared, NoticeParseCost* cost) {
  clear();
  setDefaultFont(appFont(TextStyle{14, 400}));
  DocumentSink sink(this);
  // One edit: the layout follows once at the end rather than after every
  // insertion into the growing block.
  QTextCursor edit(this);
  edit.beginEditBlock();
  const bool parsed = parseNoticeMarkdown(prepared, sink, cost);
  sink.finish();
  edit.endEditBlock();
  // The items of numbered lists counted in one pass, each list from its
  // first item on at its depth (a list nested in an item ends before the
  // item's list goes on).
  if (sink.numbered()) {
    std::vector<int> counts;
    for (QTextBlock block = begin(); block.isValid(); block = block.next()) {
      const QTextBlockFormat format = block.blockFormat();
      if (format.intProperty(kListMarker) != QTextListFormat::ListDecimal) continue;
      const size_t depth = size_t(format.indent());
      if (counts.size() <= depth) counts.resize(depth + 1);
      counts[depth] = format.boolProperty(kListStart) ? 1 : counts[depth] + 1;
      block.setUserState(counts[depth]);
    }
  }
  return parsed;
}

void NoticeDocument::drawListMarker(QPainter* painter, const QTextBlock& block, const QBrush& text) {
  const QTextBlockFormat format = block.blockFormat();
  if (!format.hasProperty(kListMarker)) return;
  const QTextLayout* layout = block.layout();
  if (!layout || layout->lineCount() == 0) return;
  // Placed, sized and drawn as Qt's document layout draws a QTextList's
  // markers: left of the first line's text by a space (right of it in
  // right-to-left text), in the block's own font.
  QPaintDevice* device = block.document()->documentLayout()->paintDevice();
  const QTextCharFormat charFormat = block.charFormat();
  QFont font = charFormat.font();
  if (device) font = QFont(font, device);
  const QFontMetrics metrics(font);
  const auto style = QTextListFormat::Style(format.intProperty(kListMarker));
  const Qt::LayoutDirection direction = block.textDirection();
  QPointF pos = layout->position().toPoint();
  const QRectF firstLine = layout->lineAt(0).naturalTextRect();
  pos += firstLine.topLeft().toPoint();
  if (direction == Qt::RightToLeft) pos.rx() += firstLine.width();

  QString number;
  QSizeF size;
  if (style == QTextListFormat::ListDecimal) {
    const QString digits = QString::number(block.userState());
    number = direction == Qt::RightToLeft ? u'.' + digits : digits + u'.';
    size = QSizeF(metrics.horizontalAdvance(number), metrics.height());
  } else {
    const int side = metrics.lineSpacing() / 3;
    size = QSizeF(side, side);
  }
  QRectF box(pos, size);
  qreal dx = metrics.horizontalAdvance(u' ');
  if (direction == Qt::LeftToRight) dx = -dx - size.width();
  box.translate(dx, (metrics.height() / 2) - (size.height() / 2));

  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  QBrush ink = charFormat.foreground();
  if (ink == Qt::NoBrush) ink = text;
  painter->setPen(QPen(ink, 0));
  switch (style) {
    case QTextListFormat::ListDecimal: {
      QTextLayout line(number, font, device);
      line.setCacheEnabled(true);
      QTextOption option(Qt::AlignLeft | Qt::AlignAbsolute);
      option.setTextDirection(direction);
      line.setTextOption(option);
      line.beginLayout();
      QTextLine first = line.createLine();
      if (first.isValid()) first.setLeadingIncluded(true);
      line.endLayout();
      line.draw(painter, QPointF(box.left(), pos.y()));
      break;
    }
    case QTextListFormat::ListSquare: painter->fillRect(box, text); break;
    case QTextListFormat::ListCircle:
      painter->setPen(QPen(text, 0));
      painter->setBrush(Qt::NoBrush);
      painter->drawEllipse(box.translated(0.5, 0.5));
      break;
    default:
      painter->setBrush(text);
      painter->setPen(Qt::NoPen);
      painter->drawEllipse(box);
      break;
  }
  painter->restore();
}

void NoticeDocument::drawCodeBox(QPainter* painter, const QTextBlock& block, qreal right) {
  const QTextBlockFormat format = block.blockFormat();
  if (!format.boolProperty(kCodeBlock)) return;
  const QTextLayout* layout = block.layout();
  if (!layout || layout->lineCount() == 0) return;
  // The box spans the width from the block's left inset to `right`, from
  // its padding above the first line to its padding below the last; drawn
  // as Qt draws a frame's background and solid border.
  constexpr qreal inset = kCodeInset;
  const qreal left = format.leftMargin() - inset;
  const qreal top = layout->position().y() - inset;
  const qreal width = right - left;
  const qreal height = layout->lineCount() * format.lineHeight() + 2 * inset;
  const qreal border = kCodeBorder;
  const qreal w = width - 2 * border;
  const qreal h = height - 2 * border;
  painter->save();
  const QRectF ground(left + border, top + border, w, h);
  painter->setBrushOrigin(ground.topLeft());
  painter->fillRect(ground, withAlpha(kInk(), 0.05));
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(Qt::NoPen);
  painter->setBrush(kGlassStroke());
  const qreal inner = left + w + border;
  const qreal bottom = top + h + border;
  painter->drawRect(QRectF(left, top, border, bottom + border - top));
  painter->drawRect(QRectF(left + border, top, inner - left, border));
  painter->drawRect(QRectF(inner, top + border, border, bottom - top - border));
  painter->drawRect(QRectF(left + border, bottom, inner - left, border));
  painter->restore();
}

QVariant NoticeDocument::loadResource(int, const QUrl&) {
  ++resourceRequests_;
  return {};
}

}  // namespace tarnwick::app
