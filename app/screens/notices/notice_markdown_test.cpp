#include "app/screens/notices/notice_markdown.h"

#include <md4c.h>

#include <QImage>
#include <QPainter>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QAbstractTextDocumentLayout>
#include <QSignalSpy>
#include <QTextCursor>
#include <QTextFrame>
#include <QTextList>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>
#include <gtest/gtest.h>

#include "app/screens/notices/notice_document.h"
#include "app/ui/fonts.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {
namespace {

QString repeat(const QString& piece, int times) { return piece.repeated(times); }

struct SafeCase {
  const char* name;
  QString text;
  bool safe;
};

TEST(NoticeMarkdownSafe, HoldsItsLimitsAtTheirEdges) {
  const SafeCase cases[] = {
      {"30,000 characters", repeat(QStringLiteral("a "), 15000), true},
      {"30,001 characters", repeat(QStringLiteral("a "), 15000) + u'a', false},
      {"a run of 1000 printable characters", repeat(QStringLiteral("x"), 1000), true},
      {"a run of 1001", repeat(QStringLiteral("x"), 1001), false},
      {"a run broken by a space", repeat(QStringLiteral("x"), 900) + u' ' + repeat("x", 900), true},
      {"32 nested [", repeat(QStringLiteral("[ "), 32), true},
      {"33 nested [", repeat(QStringLiteral("[ "), 33), false},
      {"closed brackets do not add up", repeat(QStringLiteral("[a] "), 200), true},
      {"4000 markup characters", repeat(QStringLiteral("_ "), 4000), true},
      {"4001 markup characters", repeat(QStringLiteral("_ "), 4001), false},
      {"12 nested quotes", repeat(QStringLiteral("> "), 12) + "x", true},
      {"13 nested quotes", repeat(QStringLiteral("> "), 13) + "x", false},
      {"13 nested bullets", repeat(QStringLiteral("- "), 13) + "x", false},
      {"13 ordered markers", repeat(QStringLiteral("1. "), 13) + "x", false},
      {"mixed markers, 12", QStringLiteral("> - 1) * + > - 2. > > - >x"), true},
      {"48 leading spaces", repeat(QStringLiteral(" "), 48) + "x", true},
      {"49 leading spaces", repeat(QStringLiteral(" "), 49) + "x", false},
      {"a deep line among shallow ones", "a\n\nb\n" + repeat(QStringLiteral("> "), 13), false},
      {"ten digits are no list marker", repeat(QStringLiteral("1234567890. "), 20), true},
      {"a bullet needs a space", repeat(QStringLiteral("-"), 20) + "x", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(noticeMarkdownSafe(c.text), c.safe) << c.name;
  }
}

TEST(NoticeMarkdownSafe, CountsLineNesting) {
  EXPECT_EQ(noticeLineNesting(u"> > - 1. text"), 4);
  EXPECT_EQ(noticeLineNesting(u"-"), 1);
  EXPECT_EQ(noticeLineNesting(u"-x"), 0);
  EXPECT_EQ(noticeLineNesting(u"1.x"), 0);
  EXPECT_EQ(noticeLineNesting(u"123456789) a"), 1);
  EXPECT_EQ(noticeLineNesting(u"\t\t>"), 1);
}

TEST(IsHtmlNotice, FindsTagsOutsideCodeOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"<p>Hello</p>", true},
      {"line<br/>break", true},
      {"<a href=\"https://x.org\">x</a>", true},
      {"text </div >", true},
      {"<!-- note -->", true},
      {"<!DOCTYPE html>", true},
      {"<![CDATA[x]]>", true},
      {"<?xml version=\"1.0\"?>", true},
      {"a < b and c > d", false},
      {"1<2>3", false},
      {"`<b>` in a code span", false},
      {"``a `<b>` c`` in a double span", false},
      {"an unmatched ` <b> stays", true},
      {"```\n<div>inside</div>\n```\nafter", false},
      {"  ~~~~\n<div>\n  ~~~~\n<p>outside</p>", true},
      {"```\n<div>never closed", false},
      {"plain **markdown** with [a link](https://x.org)", false},
      {"<a\n  href=\"x\">tag over two lines</a>", true},
      {"</a/> closing and self-closing", true},
      {"<a/x> a slash inside a name", false},
      {"<a   x no end", false},
      {"<a x <b>", true},
  };
  for (const auto& [text, html] : cases) {
    EXPECT_EQ(isHtmlNotice(QString::fromUtf8(text)), html) << text;
  }
}

TEST(IsHtmlNotice, ReadsAMegabyteOfLongUnfinishedTagsWithinASmallBudget) {
  // Each shape once made the test read the rest of the text again for
  // every blank: 100,000 blanks took seconds.
  const int n = 100'000;
  const QString bodies[] = {
      "<a" + QString(n, u' ') + "x",
      "<a " + QString(n, u'=') + "x",
      "<a\t" + QString(n, u'\t') + "<",
      "x <b" + QString(n, u'\n') + "y",
      QStringLiteral("<a ").repeated(n / 3),
      QStringLiteral("<").repeated(n),
      "<" + QString(n, u'a'),
      "</" + QString(n, u'a') + "/",
      "<!" + QString(n, u' '),
      "`<a" + QString(n, u' ') + "`x",
  };
  QElapsedTimer timer;
  timer.start();
  for (const QString& body : bodies) {
    EXPECT_FALSE(isHtmlNotice(body));
    ASSERT_LT(timer.elapsed(), 2000) << "a body of " << body.size() << " characters";
  }
}

// Collects the links of a parse: (target, text).
class LinkSink : public NoticeMarkdownSink {
 public:
  void enterBlock(int, const void*) override {}
  void leaveBlock(int) override {}
  void enterSpan(int type, const QString& href) override {
    if (type == MD_SPAN_A) {
      links.append({href, QString()});
      inLink = true;
    }
  }
  void leaveSpan(int type) override {
    if (type == MD_SPAN_A) inLink = false;
  }
  void text(int, const QString& text) override {
    if (inLink) links.back().second += text;
  }
  QList<std::pair<QString, QString>> links;
  bool inLink = false;
};

QStringList linksOf(const QString& markdown) {
  LinkSink sink;
  EXPECT_TRUE(parseNoticeMarkdown(markdown, sink));
  QStringList out;
  for (const auto& [href, text] : sink.links) out << href + " | " + text;
  return out;
}

TEST(NoticeAutolink, TrimsAndRefusesAsTheAnnouncementsNeed) {
  const std::pair<const char*, QStringList> cases[] = {
      {"See https://example.com/a).", {"https://example.com/a | https://example.com/a"}},
      {"(see https://example.com/a)", {"https://example.com/a | https://example.com/a"}},
      {"https://en.wikipedia.org/wiki/Foo_(bar)",
       {"https://en.wikipedia.org/wiki/Foo_(bar) | https://en.wikipedia.org/wiki/Foo_(bar)"}},
      {"Ask? https://example.com/?q=1!?", {"https://example.com/?q=1 | https://example.com/?q=1"}},
      {"HTTP://EXAMPLE.COM/X", {"HTTP://EXAMPLE.COM/X | HTTP://EXAMPLE.COM/X"}},
      {"xhttps://example.com", {}},
      {"9https://example.com", {}},
      {"访问https://example.com/路径", {"https://example.com/ | https://example.com/"}},
      {"https://example.com，谢谢", {"https://example.com | https://example.com"}},
      {"[see https://example.com](https://other.org)", {"https://other.org | see https://example.com"}},
      {"[unclosed https://example.com", {}},
      {"[a] https://example.com", {"https://example.com | https://example.com"}},
      {"https://example.com/x]y", {"https://example.com/x | https://example.com/x"}},
      {"https://example.com/[x]", {"https://example.com/[x] | https://example.com/[x]"}},
      {"`https://example.com`", {}},
      {"https://", {}},
      {"https://...", {}},
      {"<https://example.com>", {"https://example.com | https://example.com"}},
      {"a https://one.org and http://two.org.", {"https://one.org | https://one.org",
                                                  "http://two.org | http://two.org"}},
  };
  for (const auto& [text, links] : cases) {
    EXPECT_EQ(linksOf(QString::fromUtf8(text)), links) << text;
  }
}

TEST(NoticeAutolink, NeverTrimsIntoTheScheme) {
  EXPECT_EQ(noticeAutolinkAt(u"https://a.b...", 0, false), QStringLiteral("https://a.b"));
  EXPECT_EQ(noticeAutolinkAt(u"http://", 0, false), std::nullopt);
  EXPECT_EQ(noticeAutolinkAt(u"https://a.b", 0, true), std::nullopt);
}

TEST(NoticeLinks, OnlyWebAddressesWithAHostOpen) {
  EXPECT_TRUE(noticeLinkAllowed(QStringLiteral("  https://example.com/x ")));
  EXPECT_TRUE(noticeLinkAllowed(QStringLiteral("HTTP://example.com")));
  for (const char* refused : {"javascript:alert(1)", "file:///etc/passwd", "mailto:a@b.c",
                              "https://", "https:///path", "/relative", "", "ftp://x.org"}) {
    EXPECT_FALSE(noticeLinkAllowed(QString::fromUtf8(refused))) << refused;
  }
}

TEST(NoticePlainText, IsTheMarkdownsTextOnOneLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"**Maintenance** _tonight_", "Maintenance tonight"},
      {"# Title\n\nFirst para\nsecond line", "Title First para second line"},
      {"- one\n- two", "one two"},
      {"![new servers](https://img.example.com/x.png) added", "new servers added"},
      {"a\r\nb\rc", "a b c"},
      {"Fish &amp; chips &#x4E2D;", "Fish & chips 中"},
      {"line  \nbreak", "line break"},
      {"   \n\t ", ""},
      {"", ""},
      {"`code` and\n```\nblock\n```", "code and block"},
      {"a **\xef\xbb\xbf" "b** [\xef\xbb\xbf" "c](https://x.example.com)", "a \xef\xbb\xbf" "b \xef\xbb\xbf" "c"},
  };
  for (const auto& [text, plain] : cases) {
    EXPECT_EQ(noticePlainText(QString::fromUtf8(text)), QString::fromUtf8(plain)) << text;
  }
  // Text that is not safe to parse is used as it is, white space squeezed.
  const QString deep = repeat(QStringLiteral("["), 40) + "  **x**";
  EXPECT_EQ(noticePlainText(deep), repeat(QStringLiteral("["), 40) + " **x**");
  // Titles are cut to 2000 characters before anything else.
  EXPECT_EQ(noticePlainText(repeat(QStringLiteral("ab "), 1000)).size(), 2000);
}

// Random announcements from pieces that stress the parser and our scans.
QString generatedNotice(QRandomGenerator& random) {
  static const QStringList pieces = {
      "*", "**", "_", "~~", "[", "]", "(", ")", "`", "```\n", "~~~\n", "> ", "- ", "1. ", "\n",
      "\n\n", " ", "  ", "\t", "word", "公告", "한국", "https://", "http://ex.org/a_(b)",
      "https://example.com/x).", "[link](https://example.com)", "![img](http://img.example/x.png)",
      "<img src=\"http://img.example/y.png\">", "<b>", "</p>", "<!--", "&amp;", "&#x4e2d;", "&bogus;",
      "\\*", "# ", "---\n", "    code\n", "|a|b|\n", "<https://a.b>", "\r\n", "[[[", "]]]",
  };
  const int count = int(random.bounded(1, 400));
  QString out;
  for (int i = 0; i < count; ++i) out += pieces[int(random.bounded(qsizetype(pieces.size())))];
  return out;
}

TEST(NoticeRendering, StaysLinearAndNeverLoadsAResource) {
  QRandomGenerator random(20261215);
  QImage canvas(420, 600, QImage::Format_ARGB32_Premultiplied);
  qint64 worst = 0;
  int rendered = 0;
  for (int i = 0; i < 3000; ++i) {
    const QString prepared = prepareNoticeMarkdown(generatedNotice(random));
    // What the dialog and the row do with any text must end.
    (void)isHtmlNotice(prepared);
    (void)noticePlainText(prepared);
    if (!noticeMarkdownSafe(prepared)) continue;
    NoticeDocument doc;
    NoticeParseCost cost;
    EXPECT_TRUE(doc.render(prepared, &cost)) << prepared.toStdString();
    ++rendered;
    worst = std::max(worst, cost.steps / (prepared.size() + 1));
    EXPECT_LE(cost.steps, 8 * (prepared.size() + 1)) << prepared.toStdString();
    doc.setTextWidth(420);
    (void)doc.size();
    if (i % 25 == 0) {
      QPainter painter(&canvas);
      doc.documentLayout()->draw(&painter, {});
    }
    ASSERT_EQ(doc.resourceRequests(), 0) << prepared.toStdString();
  }
  RecordProperty("worstStepsPerCharacter", int(worst));
  // Most generated notices are within the limits and were rendered.
  EXPECT_GT(rendered, 1500);
}

TEST(NoticeRendering, SpansTheParserLeavesUnbalancedNeverBreakTheDocument) {
  // md4c ends a strikethrough it never started, or leaves one open, when a
  // "~" inside a link address meets a later "~".
  const std::pair<QString, QString> cases[] = {
      {"[](~)~a", "a"},
      {"Home: [page](https://example.com/~team/) and 10~20 GB", "10"},
      {"**[x](~)~a** b\n\nnext", "next"},
      {"# [](~)~a\n\n> [](~)~b ~c~", "b"},
      {"- [](~)~a\n- ~~b~~ [c](~)~", "c"},
  };
  for (const auto& [markdown, shown] : cases) {
    NoticeDocument doc;
    doc.render(markdown);
    // A palette change lays the same text out again.
    doc.render(markdown);
    EXPECT_TRUE(doc.toPlainText().contains(shown)) << markdown.toStdString();
    doc.setTextWidth(300);
    EXPECT_GT(doc.size().height(), 0) << markdown.toStdString();
  }
}

// A body of many small pieces in one paragraph (code spans, short lines,
// quote lines, table-like rows) goes into the document as one edit, so the
// layout follows once rather than after every piece; a palette change,
// which builds it again at the width it was laid out at, too.
TEST(NoticeRendering, ABodyOfManySmallPiecesIsOneEdit) {
  for (const char* piece : {"`c`\n", "ab\n", "> q\n", "|a|b|\n|-|-|\n", "**b** `c` _e_\n"}) {
    SCOPED_TRACE(piece);
    // The edits of a build, laid out at a width as the view does.
    const auto editsFor = [piece](int characters) {
      const QString text = repeat(QString::fromLatin1(piece), characters / int(strlen(piece)));
      NoticeDocument doc;
      doc.render(text);
      doc.setTextWidth(376);
      (void)doc.size();
      QSignalSpy edits(&doc, &QTextDocument::contentsChange);
      doc.render(text);
      EXPECT_GT(doc.characterCount(), text.size() / 3);
      return edits.count();
    };
    const qsizetype few = editsFor(300);
    EXPECT_LE(few, 3);
    EXPECT_EQ(editsFor(3000), few);
  }
}

// Runs of one style go in together and keep their styles: a line break
// takes the style of the text before it and shows nothing.
TEST(NoticeRendering, PiecesGatheredIntoRunsKeepTheirStyles) {
  NoticeDocument doc;
  doc.render(QStringLiteral("a `c`\n**b** d\ne"));
  const QString shown = doc.toRawText();
  EXPECT_EQ(shown, QStringLiteral("a c\u2028b d\u2028e"));
  const auto formatAt = [&doc, &shown](QStringView piece) {
    QTextCursor cursor(&doc);
    cursor.setPosition(int(shown.indexOf(piece)) + 1);
    return cursor.charFormat();
  };
  EXPECT_TRUE(formatAt(u"c").fontFamilies().toStringList().contains("monospace"));
  EXPECT_FALSE(formatAt(u"a").fontFamilies().toStringList().contains("monospace"));
  EXPECT_EQ(formatAt(u"b").fontWeight(), drawnWeight(700));
  EXPECT_NE(formatAt(u" d").fontWeight(), drawnWeight(700));
  EXPECT_EQ(formatAt(u"e").foreground(), formatAt(u"a").foreground());
}

// A document laid out at `width` and painted on white as the view paints
// it: the text alone, or with the code boxes under it, or the list markers.
enum class Drawn { text, codeBoxes, markers };
QImage painted(QTextDocument& doc, int width, Drawn drawn) {
  doc.setTextWidth(width);
  QImage image(width, int(std::ceil(doc.size().height())), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  QAbstractTextDocumentLayout::PaintContext context;
  context.palette.setColor(QPalette::Text, QColor(0x40, 0x30, 0x20));
  for (QTextBlock block = doc.begin(); drawn == Drawn::codeBoxes && block.isValid(); block = block.next()) {
    NoticeDocument::drawCodeBox(&painter, block, width);
  }
  doc.documentLayout()->draw(&painter, context);
  for (QTextBlock block = doc.begin(); drawn == Drawn::markers && block.isValid(); block = block.next()) {
    NoticeDocument::drawListMarker(&painter, block, context.palette.brush(QPalette::Text));
  }
  return image;
}

// The first block of each list item carries its marker: the bullet of its
// depth, or its number in its own list. No block joins a QTextList, which
// touches every block it holds whenever one more joins (a list of n items
// would cost n * n to build).
TEST(NoticeRendering, ListItemsCarryTheirMarkersOutsideAnyTextList) {
  struct Item {
    const char* text;
    int style;  // 0: no marker
    int number;
  };
  constexpr int disc = QTextListFormat::ListDisc, circle = QTextListFormat::ListCircle,
                square = QTextListFormat::ListSquare, decimal = QTextListFormat::ListDecimal;
  const std::pair<const char*, std::vector<Item>> cases[] = {
      {"- a\n  - b\n    - c\n      - d\n- e",
       {{"a", disc, 0}, {"b", circle, 0}, {"c", square, 0}, {"d", disc, 0}, {"e", disc, 0}}},
      {"1. a\n2. b\n   1. c\n   2. d\n3. e\n\npara\n\n7. f",
       {{"a", decimal, 1}, {"b", decimal, 2}, {"c", decimal, 1}, {"d", decimal, 2},
        {"e", decimal, 3}, {"para", 0, 0}, {"f", decimal, 1}}},
      {"- a\n\n  more\n- b\n\n1. c", {{"a", disc, 0}, {"more", 0, 0}, {"b", disc, 0}, {"c", decimal, 1}}},
      {"> 1. a\n> 2. b\n\n- # c", {{"a", decimal, 1}, {"b", decimal, 2}, {"c", disc, 0}}},
  };
  for (const auto& [markdown, items] : cases) {
    SCOPED_TRACE(markdown);
    NoticeDocument doc;
    ASSERT_TRUE(doc.render(QString::fromUtf8(markdown)));
    std::vector<Item> shown;
    std::vector<QString> texts;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
      EXPECT_EQ(block.textList(), nullptr) << block.text().toStdString();
      const QTextBlockFormat format = block.blockFormat();
      texts.push_back(block.text());
      shown.push_back({nullptr, format.intProperty(NoticeDocument::kListMarker),
                       qMax(block.userState(), 0)});
    }
    ASSERT_EQ(shown.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(texts[i], QString::fromUtf8(items[i].text));
      EXPECT_EQ(shown[i].style, items[i].style) << items[i].text;
      EXPECT_EQ(shown[i].number, items[i].number) << items[i].text;
    }
  }
}

// The markers are painted where and as Qt paints the markers of a
// QTextList holding the same items: bullets of every depth, numbers of one
// and two digits, in left-to-right and right-to-left text.
TEST(NoticeRendering, ListMarkersArePaintedAsATextListPaintsThem) {
  const QString markdown = QStringLiteral(
      "- a\n  - b\n    - c\n- **d** `e`\n\n1. a\n2. b\n3. c\n4. d\n5. e\n6. f\n7. g\n8. h\n"
      "9. i\n10. j\n11. k\n   1. l\n\n> - q\n\n- \u05e9\u05dc\u05d5\u05dd\n\n"
      "1. \u05e9\u05dc\u05d5\u05dd\n2. \u05e2\u05d5\u05dc\u05dd\n\n- # h\n- # i\n");
  NoticeDocument ours;
  ours.render(markdown);
  // The same document with its items in real lists, one per run of
  // numbers at each depth, a list's indent in place of the block's.
  NoticeDocument lists;
  lists.render(markdown);
  std::map<int, QTextList*> numbered;
  int items = 0;
  for (QTextBlock block = lists.begin(); block.isValid(); block = block.next()) {
    QTextBlockFormat format = block.blockFormat();
    if (!format.hasProperty(NoticeDocument::kListMarker)) continue;
    ++items;
    const int depth = format.indent();
    const auto style = QTextListFormat::Style(format.intProperty(NoticeDocument::kListMarker));
    const int number = block.userState();
    format.clearProperty(NoticeDocument::kListMarker);
    format.setIndent(0);
    QTextCursor cursor(block);
    cursor.setBlockFormat(format);
    if (number > 1) {
      numbered.at(depth)->add(block);
      continue;
    }
    QTextListFormat list;
    list.setStyle(style);
    list.setIndent(depth);
    numbered[depth] = cursor.createList(list);
  }
  EXPECT_EQ(items, 22);
  const QImage withMarkers = painted(ours, 300, Drawn::markers);
  EXPECT_EQ(withMarkers, painted(lists, 300, Drawn::text));
  // Without the markers the pictures differ: the markers are in them.
  EXPECT_NE(painted(ours, 300, Drawn::text), withMarkers);
}

// Each code block is one block with its box's inset, never a frame: every
// frame inserted looks through all the frames before it.
TEST(NoticeRendering, CodeBlocksAreBlocksNotFrames) {
  NoticeDocument doc;
  ASSERT_TRUE(doc.render(QStringLiteral("a\n\n```\none\ntwo\n```\n> ```\n> q\n> ```\n\n- b\n\n  ```\n  c\n  ```")));
  EXPECT_TRUE(doc.rootFrame()->childFrames().isEmpty());
  QStringList code;
  for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
    if (block.blockFormat().boolProperty(NoticeDocument::kCodeBlock)) code << block.text();
  }
  EXPECT_EQ(code, QStringList({QStringLiteral("one\u2028two"), "q", "c"}));
}

// Code blocks are painted as the frames they stand for: a document rebuilt
// with each code block in a frame of the box's margin, border and padding
// (and the empty block a frame leaves after it) paints the same picture.
TEST(NoticeRendering, CodeBoxesArePaintedAsFramesPaintThem) {
  const QString bodies[] = {
      QStringLiteral("```\nfirst\n```\nafter"),
      QStringLiteral("# Heading\n```\nc1\n```\n```\nc2\n```\n## Next"),
      QStringLiteral("> quote\n>\n> ```\n> q1\n> ```\n\n- item\n\n  ```\n  x\n  ```\n1. n\n"
                     "   ```\n   y\n   ```"),
      QStringLiteral("text\n\n```\na long line of code that wraps in the box, well past its width\nand "
                     "two\n```\n---\n```\n```"),
  };
  for (const QString& body : bodies) {
    SCOPED_TRACE(body.toStdString());
    NoticeDocument ours;
    ASSERT_TRUE(ours.render(body));
    QTextDocument framed;
    framed.setDocumentMargin(ours.documentMargin());
    framed.setIndentWidth(ours.indentWidth());
    framed.setDefaultFont(ours.defaultFont());
    QTextCursor cursor(&framed);
    bool reuse = true;  // the first block
    for (QTextBlock block = ours.begin(); block.isValid(); block = block.next()) {
      QTextBlockFormat format = block.blockFormat();
      const bool code = format.boolProperty(NoticeDocument::kCodeBlock);
      if (code) {
        constexpr int inset = NoticeDocument::kCodeInset;
        QTextFrameFormat frame;
        frame.setPadding(NoticeDocument::kCodePadding);
        frame.setBorder(NoticeDocument::kCodeBorder);
        frame.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        frame.setBorderBrush(kGlassStroke());
        frame.setBackground(QColor::fromRgbF(kInk().redF(), kInk().greenF(), kInk().blueF(), 0.05));
        frame.setTopMargin(format.topMargin() - inset);
        frame.setLeftMargin(format.leftMargin() - inset);
        cursor.insertFrame(frame);
        QTextBlockFormat lines;
        lines.setLineHeight(format.lineHeight(), QTextBlockFormat::FixedHeight);
        cursor.setBlockFormat(lines);
      } else if (reuse) {
        cursor.setBlockFormat(format);
        cursor.setBlockCharFormat(block.charFormat());
      } else {
        cursor.insertBlock(format, block.charFormat());
      }
      for (auto piece = block.begin(); !piece.atEnd(); ++piece) {
        cursor.insertText(piece.fragment().text(), piece.fragment().charFormat());
      }
      // The block after the box is the one a frame leaves after it.
      if (code) cursor.movePosition(QTextCursor::End);
      reuse = code;
    }
    ASSERT_FALSE(framed.rootFrame()->childFrames().isEmpty());
    EXPECT_EQ(painted(ours, 260, Drawn::codeBoxes), painted(framed, 260, Drawn::text));
  }
}

// A word far wider than a line, in a script the body's face lacks, draws
// each line from the one face that draws its letters (its breaks too),
// whatever style it is in, and keeps the text around it in the body's face.
TEST(NoticeRendering, ALongWordInAnotherScriptIsShapedAWholeLineAtATime) {
  installFonts();
  const QString word = repeat(QStringLiteral("\u05d0\u05d1\u05d2\u05d3\u05d4"), 100);
  for (const QString& body : {word, QStringLiteral("Before ") + word + QStringLiteral(" after."),
                              QStringLiteral("**") + word + QStringLiteral("**")}) {
    SCOPED_TRACE(body.left(10).toStdString());
    NoticeDocument doc;
    ASSERT_TRUE(doc.render(body));
    doc.setTextWidth(300);
    (void)doc.size();
    QTextLayout* layout = doc.begin().layout();
    ASSERT_GT(layout->lineCount(), 3);
    for (int i = 1; i + 1 < layout->lineCount(); ++i) {
      const QTextLine line = layout->lineAt(i);
      EXPECT_EQ(layout->glyphRuns(line.textStart(), line.textLength()).size(), 1) << i;
    }
    if (body.startsWith(u'B')) {
      EXPECT_EQ(layout->glyphRuns(0, 6).value(0).rawFont().familyName(), QStringLiteral("TarnSerif"));
    }
  }
}

TEST(NoticeRendering, LongStretchesOfBrokenAddressesCostOneScan) {
  // Addresses that never parse, back to back without a space: each is
  // scanned once, not once per address inside it.
  const QString text = repeat(QStringLiteral("https://%%é"), 2500);
  NoticeDocument doc;
  NoticeParseCost cost;
  doc.render(text, &cost);
  EXPECT_LE(cost.steps, 8 * (text.size() + 1));
}

}  // namespace
}  // namespace tarnwick::app
