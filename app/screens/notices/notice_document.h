#pragma once

// Announcement Markdown laid out as a text document in the announcement
// style: body text 14 px in inkSoft with line height 1.55, strong text in
// ink, links in the accent colour with a faint accent underline, headings
// 18 to 14 px, code on a faint ink ground, code blocks in a box, quotes
// with an accent rule and list markers (the box, rules and markers painted
// by the view), list indent 22 px, 8 px between blocks.
//
// The document is built with a text cursor from the parser's events, never
// from HTML, and loads nothing: images are left out (an empty box), and a
// resource request is refused and counted.

#include <QBrush>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFormat>

#include "app/screens/notices/notice_markdown.h"

namespace tarnwick::app {

class NoticeDocument : public QTextDocument {
  Q_OBJECT

 public:
  explicit NoticeDocument(QObject* parent = nullptr);

  // Lays out `prepared` (prepared Markdown within the limits) in the
  // current palette, replacing what the document held; false when the
  // parser failed (the document then holds what it built until then).
  // `cost`, when given, counts what the parse did.
  bool render(const QString& prepared, NoticeParseCost* cost = nullptr);

  // How many resources the layout asked for (all refused).
  int resourceRequests() const { return resourceRequests_; }

  // Block properties the view paints: the quote depth of a block, a
  // horizontal rule, and the marker of a list item's first block (its
  // QTextListFormat::Style; in a numbered list, whether it is the list's
  // first item, and its number as the block's user state).
  static constexpr int kQuoteDepth = QTextFormat::UserProperty + 1;
  static constexpr int kRule = QTextFormat::UserProperty + 2;
  static constexpr int kListMarker = QTextFormat::UserProperty + 3;
  static constexpr int kListStart = QTextFormat::UserProperty + 4;
  // A code block: one block inset by its box's border and padding.
  static constexpr int kCodeBlock = QTextFormat::UserProperty + 5;

  // Draws the marker of a list item's first block, laid out, where and as
  // Qt draws a QTextList's markers; `text` is the text colour of the paint
  // context. Other blocks draw nothing.
  static void drawListMarker(QPainter* painter, const QTextBlock& block, const QBrush& text);
  // Draws the box of a code block, laid out, under its text, its right
  // edge at `right` (the width of the text); other blocks draw nothing.
  static void drawCodeBox(QPainter* painter, const QTextBlock& block, qreal right);

  static constexpr int kListIndent = 22;
  static constexpr int kQuoteIndent = 14;
  static constexpr int kBlockGap = 8;
  static constexpr int kCodePadding = 10;
  static constexpr int kCodeBorder = 1;
  // How far a code block's text stands inside its box's outer edge.
  static constexpr int kCodeInset = kCodeBorder + kCodePadding;

 protected:
  QVariant loadResource(int type, const QUrl& name) override;

 private:
  int resourceRequests_ = 0;
};

}  // namespace tarnwick::app
