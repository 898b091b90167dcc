/*
 * Turns announcement Markdown into events for a sink and decides beforehand whether a text may
 * take that way. The limit and HTML checks read the UTF-16 text directly, while parsing converts
 * it to UTF-8 and lets md4c call back into a Walker. The Walker gathers adjacent plain text as a
 * byte range and hands it over, with bare addresses turned into links, before the next event
 * reaches the sink. It keeps its own stack of open spans, so a sink is told to leave a span only
 * when it has entered it. Apart from the title path, which normalises its own input, callers pass
 * text whose line ends are already "\n".
 */
#include "app/screens/notices/notice_markdown.h"

#include <md4c.h>

#include <QByteArray>
#include <QStringList>
#include <QStringTokenizer>
#include <QUrl>
#include <algorithm>
#include <array>
#include <unordered_map>
#include <vector>

#include "app/base/json_text.h"

namespace tarnwick::app {
namespace {

// Applied before line ends are normalised, so a "\r\n" uses up two of these characters.
constexpr int kTitleCut = 2000;
// Counted over the whole marker prefix of a line, not per gap between markers.
constexpr int kMaxBlanks = 48;
// md4c's own permissive autolinks stay off: bare addresses are found in Walker::flush() by
// noticeAutolinkAt(), and a second set of rules would link text that function refuses.
constexpr unsigned kNoticeFlags = MD_FLAG_STRIKETHROUGH | MD_FLAG_NOHTML;

bool asciiAlnum(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}
bool asciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }
bool blank(QChar c) { return c == u' ' || c == u'\t'; }

// Where an autolink ends: control characters and space, <, >, ", `, and the
// CJK, Hangul, compatibility and full-width ranges and the ideographic space.
bool endsAutolink(char16_t c) {
  // Single UTF-16 units are tested. Surrogates lie in none of these ranges, so a character beyond
  // U+FFFF does not end an address.
  return c < 33 || c == u'<' || c == u'>' || c == u'"' || c == u'`' ||
         (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
         (c >= 0xFF00 && c <= 0xFFEF) || c == 0x3000;
}

// Characters dropped from the end of an address whatever precedes them. Closing brackets are not
// among them, because they go only when unbalanced.
bool trailingPunctuation(char16_t c) {
  return c == u'?' || c == u'!' || c == u'.' || c == u',' || c == u':' || c == u'*' ||
         c == u'_' || c == u'~' || c == u'\'' || c == u'"';
}

// Bytes a UTF-16 unit takes in UTF-8 (a surrogate pair: 4 on its first half).
int utf8Bytes(char16_t c) {
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  // The pair is counted whole on its first half, so the sum over complete characters is their
  // UTF-8 length and Walker::flush() can keep a byte offset beside a UTF-16 index.
  if (QChar::isHighSurrogate(c)) return 4;
  if (QChar::isLowSurrogate(c)) return 0;
  return 3;
}

// An entity as md4c hands it over ("&amp;", "&#123;", "&#x1F600;").
QString decodeEntity(QStringView entity) {
  // The size test asks for at least one character between "&#" and ";". "&#123;" has size 6, so
  // mid(2, 3) gives "123"; "&#x4E2D;" has size 8, so mid(3, 4) gives "4E2D".
  if (entity.startsWith(u"&#") && entity.endsWith(u';') && entity.size() > 3) {
    const bool hex = entity[2] == u'x' || entity[2] == u'X';
    bool ok = false;
    const uint code = entity.mid(hex ? 3 : 2, entity.size() - (hex ? 4 : 3)).toUInt(&ok, hex ? 16 : 10);
    // Digits that do not parse or overflow, zero, surrogate halves and values past U+10FFFF become
    // U+FFFD, so the result holds valid UTF-16.
    if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return QString(QChar(QChar::ReplacementCharacter));
    }
    const char32_t c = code;
    return QString::fromUcs4(&c, 1);
  }
  // Names match exactly, case included. An entity not in this table is shown as it was typed, as
  // "&bogus;" is.
  static const std::pair<const char16_t*, const char16_t*> kNamed[] = {
      {u"&amp;", u"&"},    {u"&lt;", u"<"},     {u"&gt;", u">"},       {u"&quot;", u"\""},
      {u"&apos;", u"'"},   {u"&nbsp;", u"\u00a0"}, {u"&mdash;", u"\u2014"}, {u"&ndash;", u"\u2013"},
      {u"&hellip;", u"\u2026"}, {u"&copy;", u"\u00a9"}, {u"&reg;", u"\u00ae"}, {u"&middot;", u"\u00b7"},
  };
  for (const auto& [name, character] : kNamed) {
    if (entity == QStringView(name)) return QString::fromUtf16(character);
  }
  return entity.toString();
}

// md4c cuts an attribute into typed pieces. The offsets hold one entry more than the types, equal
// to the size, which ends the loop and makes reading i + 1 valid. For "a&amp;b" the offsets are 0,
// 1, 6, 7 and the result is "a&b".
QString attributeText(const MD_ATTRIBUTE& attribute) {
  QString out;
  if (attribute.size == 0 || !attribute.substr_offsets) return out;
  for (int i = 0; attribute.substr_offsets[i] < attribute.size; ++i) {
    const MD_OFFSET begin = attribute.substr_offsets[i];
    const MD_OFFSET end = attribute.substr_offsets[i + 1];
    const QString piece = json_text::qstr(QByteArrayView(attribute.text + begin, end - begin));
    switch (attribute.substr_types[i]) {
      case MD_TEXT_ENTITY: out += decodeEntity(piece); break;
      case MD_TEXT_NULLCHAR: out += QChar(QChar::ReplacementCharacter); break;
      default: out += piece; break;
    }
  }
  return out;
}

// Runs md4c over the UTF-8 source and hands its events to the sink, with
// plain text of running paragraphs searched for announcement autolinks.
class Walker {
 public:
  // Keeps references to the source and the sink, so both must outlive run(). The stacks and
  // counters are never reset, so a walker serves one parse.
  Walker(const QByteArray& source, NoticeMarkdownSink& sink, NoticeParseCost* cost)
      : src_(source), sink_(sink), cost_(cost) {}

  bool run() {
    MD_PARSER parser{};
    parser.abi_version = 0;
    parser.flags = kNoticeFlags;
    // The callbacks capture nothing, as md4c takes plain C function pointers; the walker comes
    // back through the last argument. They all return 0, so they never stop the parse themselves.
    parser.enter_block = [](MD_BLOCKTYPE type, void* detail, void* self) {
      return static_cast<Walker*>(self)->enterBlock(type, detail);
    };
    parser.leave_block = [](MD_BLOCKTYPE type, void*, void* self) {
      return static_cast<Walker*>(self)->leaveBlock(type);
    };
    parser.enter_span = [](MD_SPANTYPE type, void* detail, void* self) {
      return static_cast<Walker*>(self)->enterSpan(type, detail);
    };
    parser.leave_span = [](MD_SPANTYPE type, void*, void* self) {
      return static_cast<Walker*>(self)->leaveSpan(type);
    };
    parser.text = [](MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* self) {
      return static_cast<Walker*>(self)->text(type, text, size);
    };
    const int failed = md_parse(src_.constData(), static_cast<MD_SIZE>(src_.size()), &parser, this);
    // Text still gathered when md4c stops early would otherwise be lost.
    flush();
    return failed == 0;
  }

 private:
  void step(qint64 n = 1) {
    if (cost_) cost_->steps += n;
  }

  int enterBlock(MD_BLOCKTYPE type, void* detail) {
    // Each callback flushes first: the gathered text came before this event and must reach the
    // sink before it.
    flush();
    step();
    // The next text from the source marks the new block's start, which restarts the bracket scan.
    blockStart_ = -1;
    // A span never holds a block: one still open ends here.
    closeSpansOfBlock();
    // Spans of this block sit from this index up; closeSpansOfBlock() and leaveSpan() do not go
    // below it.
    blockSpans_.push_back(openSpans_.size());
    sink_.enterBlock(type, detail);
    return 0;
  }
  int leaveBlock(MD_BLOCKTYPE type) {
    flush();
    step();
    blockStart_ = -1;
    // A span md4c left open ends with its block.
    closeSpansOfBlock();
    // Popped only after the spans are closed, because closeSpansOfBlock() reads this entry to know
    // where to stop.
    if (!blockSpans_.empty()) blockSpans_.pop_back();
    sink_.leaveBlock(type);
    return 0;
  }
  // Ends the spans opened in the innermost open block.
  void closeSpansOfBlock() {
    // Spans are left innermost first, and the type count and autolink counter go down with each,
    // so neither carries over into the next block.
    const size_t base = blockSpans_.empty() ? 0 : blockSpans_.back();
    while (openSpans_.size() > base) {
      step();
      const MD_SPANTYPE open = openSpans_.back();
      openSpans_.pop_back();
      --openCount(open);
      if (blocksAutolinks(open)) --noAutolink_;
      sink_.leaveSpan(open);
    }
  }
  // Spans whose text must not gain a link: a link already is one, an image holds its alternative
  // text and code is shown as typed. They can nest, so noAutolink_ is a count rather than a flag.
  static bool blocksAutolinks(MD_SPANTYPE type) {
    return type == MD_SPAN_A || type == MD_SPAN_IMG || type == MD_SPAN_CODE;
  }
  int enterSpan(MD_SPANTYPE type, void* detail) {
    flush();
    step();
    QString href;
    // Only a link's detail is read. Every other span, images included, reaches the sink with an
    // empty address.
    if (type == MD_SPAN_A) href = attributeText(static_cast<MD_SPAN_A_DETAIL*>(detail)->href);
    if (blocksAutolinks(type)) ++noAutolink_;
    openSpans_.push_back(type);
    ++openCount(type);
    sink_.enterSpan(type, href);
    return 0;
  }
  int leaveSpan(MD_SPANTYPE type) {
    flush();
    step();
    // md4c may end a span it never started ("[](~)~a" ends a strikethrough):
    // only a span that is open ends, the innermost of its type.
    if (openCount(type) == 0) return 0;
    const size_t base = blockSpans_.empty() ? 0 : blockSpans_.back();
    size_t at = openSpans_.size();
    while (at > base && openSpans_[at - 1] != type) {
      step();
      --at;
    }
    // The type may be open only outside this block's range, or share its count slot with another
    // type; then nothing is left.
    if (at == base) return 0;
    // Only the matching entry goes, and spans opened after it stay open. With emphasis and then
    // strikethrough open, leaving emphasis keeps the strikethrough, so a sink must accept spans
    // that overlap.
    openSpans_.erase(openSpans_.begin() + static_cast<std::ptrdiff_t>(at - 1));
    --openCount(type);
    if (blocksAutolinks(type)) --noAutolink_;
    sink_.leaveSpan(type);
    return 0;
  }
  int text(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size) {
    step();
    // md4c may pass text of its own, such as the "\n" of a line break, instead of a pointer into
    // the source. Only text inside the source has a usable offset.
    const qsizetype offset = text - src_.constData();
    const bool inSource = offset >= 0 && offset + qsizetype(size) <= src_.size();
    if (inSource && blockStart_ < 0) {
      blockStart_ = bracketScan_ = offset;
      lastOpen_ = lastClose_ = -1;
    }
    if (type == MD_TEXT_NORMAL && noAutolink_ == 0 && inSource) {
      // Only touching pieces are joined. In "a\*b" the "a" ends at byte 1 and the "*" starts at
      // byte 2, so the gap hands over "a" first and the range never takes in the backslash.
      if (pendingEnd_ != offset) flush();
      if (pendingStart_ < 0) pendingStart_ = offset;
      pendingEnd_ = offset + size;
      return 0;
    }
    flush();
    const QString piece = json_text::qstr(QByteArrayView(text, size));
    step(piece.size());
    switch (type) {
      // Entities go out decoded as normal text, so a sink never sees the entity kind. They also
      // end the gathered range, so an address stops before one.
      case MD_TEXT_ENTITY: sink_.text(MD_TEXT_NORMAL, decodeEntity(piece)); break;
      case MD_TEXT_NULLCHAR: sink_.text(MD_TEXT_NORMAL, QString(QChar(QChar::ReplacementCharacter))); break;
      default: sink_.text(type, piece); break;
    }
    return 0;
  }

  // Whether an unclosed "[" comes before byte `offset` of the block.
  bool bracketOpenBefore(qsizetype offset) {
    // The scan position only moves forward within a block, so asking for every address still reads
    // each byte once. The last "[" is compared with the last "]": "[a] [b" counts as open, "[[a]
    // b" does not. Comparing bytes works because UTF-8 never uses ASCII values inside a longer
    // character.
    for (; bracketScan_ < offset; ++bracketScan_) {
      step();
      const char c = src_[bracketScan_];
      if (c == '[') lastOpen_ = bracketScan_;
      if (c == ']') lastClose_ = bracketScan_;
    }
    return lastOpen_ > lastClose_;
  }

  // Hands the gathered plain text over, its autolinks as links.
  void flush() {
    if (pendingStart_ < 0) return;
    const qsizetype start = pendingStart_;
    const QString s = json_text::qstr(QByteArrayView(src_.constData() + start, pendingEnd_ - start));
    pendingStart_ = pendingEnd_ = -1;
    step(s.size());
    qsizetype emitted = 0;
    qsizetype bytes = start;  // the source offset of s[i]
    for (qsizetype i = 0; i < s.size();) {
      const char16_t c = s[i].unicode();
      // At i == 0 the preceding character lies outside s and is looked up in the source; later
      // positions are checked by noticeAutolinkAt(). Testing for the block's start first avoids
      // reading before the first byte.
      if ((c == u'h' || c == u'H') && (i > 0 || start == blockStart_ || !asciiAlnum(src_[start - 1]))) {
        qsizetype scanned = i;
        const std::optional<QString> link =
            noticeAutolinkAt(s, i, bracketOpenBefore(bytes), &scanned);
        // `scanned` moves past i only for an address that failed to parse; the other refusals
        // leave it and fall through to a single step. The skipped text is not lost: `emitted`
        // stays behind, so it goes out with the next plain text.
        if (!link && scanned > i) {
          // An address that does not parse: the addresses it holds are
          // not looked at again, so a long stretch costs one scan.
          step(scanned - i);
          for (; i < scanned; ++i) bytes += utf8Bytes(s[i].unicode());
          continue;
        }
        if (link) {
          step(link->size());
          if (i > emitted) sink_.text(MD_TEXT_NORMAL, s.mid(emitted, i - emitted));
          // The address is both target and shown text. This span opens and closes here, so it
          // never enters openSpans_.
          sink_.enterSpan(MD_SPAN_A, *link);
          sink_.text(MD_TEXT_NORMAL, *link);
          sink_.leaveSpan(MD_SPAN_A);
          for (qsizetype k = 0; k < link->size(); ++k) bytes += utf8Bytes(s[i + k].unicode());
          i += link->size();
          emitted = i;
          continue;
        }
      }
      bytes += utf8Bytes(c);
      ++i;
    }
    if (emitted < s.size()) sink_.text(MD_TEXT_NORMAL, s.mid(emitted));
  }

  const QByteArray& src_;
  NoticeMarkdownSink& sink_;
  NoticeParseCost* cost_;
  int noAutolink_ = 0;
  std::vector<MD_SPANTYPE> openSpans_;  // spans md4c entered and has not left
  std::vector<size_t> blockSpans_;      // per open block: its first span
  // Lets leaveSpan() test for an open type at once. Types that share the last slot are still told
  // apart, since the stack search compares the exact type.
  std::array<int, 16> openCounts_{};    // open spans per type (the last slot: any other)
  int& openCount(MD_SPANTYPE type) {
    const auto index = static_cast<size_t>(type);
    return openCounts_[std::min(index, openCounts_.size() - 1)];
  }
  // Byte range of the gathered text in src_, the end exclusive; -1 when nothing is gathered.
  qsizetype pendingStart_ = -1, pendingEnd_ = -1;
  // Byte offsets too. blockStart_ is -1 until the block's first source text, which also resets the
  // other three.
  qsizetype blockStart_ = -1, bracketScan_ = 0, lastOpen_ = -1, lastClose_ = -1;
};

// Lets noticeMarkdownSafe() run a parse for its result alone.
class NullSink : public NoticeMarkdownSink {
 public:
  void enterBlock(int, const void*) override {}
  void leaveBlock(int) override {}
  void enterSpan(int, const QString&) override {}
  void leaveSpan(int) override {}
  void text(int, const QString&) override {}
};

// The text of every node depth-first; a space for a line break and after
// the blocks that end a line.
class PlainTextSink : public NoticeMarkdownSink {
 public:
  void enterBlock(int, const void*) override {}
  void leaveBlock(int type) override {
    switch (type) {
      // Nested blocks add a space each: "- one\n- two" gives "one two" followed by two spaces.
      // noticePlainText() squeezes them.
      case MD_BLOCK_P: case MD_BLOCK_H: case MD_BLOCK_LI: case MD_BLOCK_UL: case MD_BLOCK_OL:
      case MD_BLOCK_QUOTE: case MD_BLOCK_CODE: case MD_BLOCK_HR: case MD_BLOCK_TABLE:
      case MD_BLOCK_TR:
        out += u' ';
        break;
      default: break;
    }
  }
  void enterSpan(int, const QString&) override {}
  void leaveSpan(int) override {}
  void text(int kind, const QString& text) override {
    if (kind == MD_TEXT_BR || kind == MD_TEXT_SOFTBR) {
      out += u' ';
    } else {
      out += text;
    }
  }
  QString out;
};

// The line with inline code spans (a backtick run, the shortest text, a run
// of the same length) removed; unmatched runs stay as they are. Each run is
// looked at a bounded number of times.
QString withoutCodeSpans(QStringView line) {
  // A run of backticks. In "a `b` c" the runs start at 2 and 4; the text before the first is kept,
  // copying resumes at 5, and the result is "a  c".
  struct Run {
    qsizetype start, length;
  };
  std::vector<Run> runs;
  for (qsizetype i = 0; i < line.size();) {
    if (line[i] != u'`') {
      ++i;
      continue;
    }
    qsizetype j = i;
    while (j < line.size() && line[j] == u'`') ++j;
    runs.push_back({i, j - i});
    i = j;
  }
  if (runs.empty()) return line.toString();
  // Run indices by length, in ascending order. Together with a cursor per length that only moves
  // forward, this finds each closing run without searching the line again.
  std::unordered_map<qsizetype, std::vector<size_t>> byLength;
  for (size_t r = 0; r < runs.size(); ++r) byLength[runs[r].length].push_back(r);
  std::unordered_map<qsizetype, size_t> next;  // first unused entry per length
  QString out;
  qsizetype copied = 0;
  for (size_t r = 0; r < runs.size();) {
    const qsizetype length = runs[r].length;
    const auto& same = byLength[length];
    size_t& at = next[length];
    while (at < same.size() && same[at] <= r) ++at;
    // No later run has this length, so the run stays as text and is copied with what follows.
    if (at == same.size()) {
      ++r;
      continue;
    }
    const size_t closer = same[at];
    out += line.mid(copied, runs[r].start - copied);
    copied = runs[closer].start + runs[closer].length;
    // Runs inside the removed span are skipped: in "``a `<b>` c``" the outer pair takes the single
    // backticks with it.
    r = closer + 1;
  }
  out += line.mid(copied);
  return out;
}

bool asciiLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool tagSpace(QChar c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v';
}

// Whether the "<" at `i` starts a tag (a letter, then letters, digits or
// "-", optionally white space and attributes without "<" or ">", then
// "/>" or ">", also after "</"), a comment, a declaration or a processing
// instruction. Never reads past the next "<".
bool htmlMarkupAt(QStringView t, qsizetype i, qsizetype* read) {
  const qsizetype n = t.size();
  qsizetype j = i + 1;
  const auto answer = [&](bool found) {
    *read = j - i;
    return found;
  };
  if (j < n && t[j] == u'!') {
    return answer(t.mid(j).startsWith(u"!--") ||
                  (j + 1 < n && (asciiLetter(t[j + 1]) || t[j + 1] == u'[')));
  }
  if (j < n && t[j] == u'?') return answer(true);
  if (j < n && t[j] == u'/') ++j;
  // A letter must follow at once, which keeps "a < b" and "1<2" from counting as tags.
  if (j >= n || !asciiLetter(t[j])) return answer(false);
  while (j < n && (asciiLetter(t[j]) || asciiDigit(t[j]) || t[j] == u'-')) ++j;
  // Attributes are not parsed: after the white space, whatever comes first of "<" and ">" decides.
  // In "<a x <b>" the first "<" fails and the second is found by the caller's next round.
  if (j < n && tagSpace(t[j])) {
    while (j < n && t[j] != u'<' && t[j] != u'>') ++j;
    return answer(j < n && t[j] == u'>');
  }
  // After the slash only ">" will do, so "<a/>" counts and "<a/x>" does not.
  if (j < n && t[j] == u'/') ++j;
  return answer(j < n && t[j] == u'>');
}

// The text without fenced code blocks and inline code spans.
QString withoutCode(const QString& text) {
  QString out;
  // The opening run while inside a fenced block, empty outside. A block that is never closed drops
  // everything to the end of the text.
  QString fence;
  for (const QStringView line : QStringView(text).split(u'\n')) {
    qsizetype lead = 0;
    while (lead < line.size() && line[lead].isSpace()) ++lead;
    const QStringView rest = line.mid(lead);
    if (!fence.isEmpty()) {
      // A longer run closes the block too, a shorter one or the other character does not: "~~~~"
      // is not closed by "~~~".
      if (rest.startsWith(fence)) fence.clear();
      continue;
    }
    if (!rest.isEmpty() && (rest[0] == u'`' || rest[0] == u'~')) {
      qsizetype run = 0;
      while (run < rest.size() && rest[run] == rest[0]) ++run;
      // One or two marks, as in "~~x~~", do not open a fence, and the line is treated as running
      // text.
      if (run >= 3) {
        fence = rest.left(run).toString();
        continue;
      }
    }
    out += withoutCodeSpans(line);
    // The line end is put back so that a tag spread over two lines is still found.
    out += u'\n';
  }
  return out;
}

}  // namespace

QString prepareNoticeMarkdown(const QString& text) {
  QString out = text;
  // The pair goes first; replacing lone "\r" before it would turn each "\r\n" into two line ends
  // and so into a paragraph break.
  out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  out.replace(u'\r', u'\n');
  return out;
}

int noticeLineNesting(QStringView line) {
  int nesting = 0;
  int blanks = 0;
  qsizetype i = 0;
  const qsizetype n = line.size();
  while (i < n) {
    const QChar c = line[i];
    if (blank(c)) {
      // The early return is one above the limit, so such a line is refused whatever its markers.
      if (++blanks > kMaxBlanks) return kNoticeMaxNesting + 1;
      ++i;
      continue;
    }
    // A quote marker needs no blank after it: ">>>" counts 3.
    if (c == u'>') {
      ++nesting;
      ++i;
      continue;
    }
    if (c == u'-' || c == u'*' || c == u'+') {
      // A bullet counts before a blank or at the end of the line, so "-" gives 1 and "-x" gives 0.
      if (i + 1 == n || blank(line[i + 1])) {
        ++nesting;
        ++i;
        continue;
      }
      break;
    }
    if (asciiDigit(c)) {
      // Reads up to ten digits so that a tenth shows the number is too long; a list number has at
      // most nine.
      qsizetype j = i;
      while (j < n && j - i < 10 && asciiDigit(line[j])) ++j;
      const qsizetype digits = j - i;
      if (digits <= 9 && j < n && (line[j] == u'.' || line[j] == u')') &&
          (j + 1 == n || line[j + 1].isSpace())) {
        ++nesting;
        i = j + 1;
        continue;
      }
    }
    break;
  }
  return nesting;
}

bool noticeMarkdownWithinLimits(const QString& text) {
  if (text.size() > kNoticeMaxLength) return false;
  int run = 0;
  for (const QChar c : text) {
    // Spaces, line ends and non-ASCII characters lie outside this range and start the count again.
    if (c >= u'!' && c <= u'~') {
      if (++run > kNoticeMaxRun) return false;
    } else {
      run = 0;
    }
  }
  int depth = 0;
  for (const QChar c : text) {
    if (c == u'[') {
      // A "]" with nothing open is ignored rather than taking the depth below zero, so it cannot
      // make room for more "[" later.
      if (++depth > kNoticeMaxBracketDepth) return false;
    } else if (c == u']' && depth > 0) {
      --depth;
    }
  }
  int markup = 0;
  for (const QChar c : text) {
    if (c == u'*' || c == u'[' || c == u']' || c == u'_' || c == u'~') ++markup;
  }
  if (markup > kNoticeMaxMarkup) return false;
  // Line by line without a list of them: a body of many short lines would
  // first fill a list as long.
  for (const QStringView line : qTokenize(QStringView(text), u'\n')) {
    if (noticeLineNesting(line) > kNoticeMaxNesting) return false;
  }
  return true;
}

bool noticeMarkdownSafe(const QString& text) {
  // The limits come first, so md4c only runs on text within them.
  if (!noticeMarkdownWithinLimits(text)) return false;
  NullSink sink;
  return parseNoticeMarkdown(text, sink);
}

bool isHtmlNotice(const QString& text, NoticeParseCost* cost) {
  if (cost) cost->steps += text.size();
  // No markup is possible without a "<", which spares building the copy without code.
  if (!text.contains(u'<')) return false;
  const QString rest = withoutCode(text);
  const QStringView t(rest);
  const qsizetype n = t.size();
  if (cost) cost->steps += n;
  // Each "<" is read up to the next "<" at most, so the whole text is read
  // a bounded number of times.
  for (qsizetype i = t.indexOf(u'<'); i >= 0 && i + 1 < n; i = t.indexOf(u'<', i + 1)) {
    qsizetype read = 0;
    const bool found = htmlMarkupAt(t, i, &read);
    if (cost) cost->steps += read;
    if (found) return true;
  }
  return false;
}

QString noticePlainText(const QString& text) {
  const QString prepared = prepareNoticeMarkdown(text.left(kTitleCut));
  if (prepared.trimmed().isEmpty()) return {};
  // The fallback when the limits or the parse refuse the text: a title then shows its Markdown
  // signs.
  QString out = prepared;
  if (noticeMarkdownWithinLimits(prepared)) {
    PlainTextSink sink;
    if (parseNoticeMarkdown(prepared, sink)) out = sink.out;
  }
  return out.simplified();
}

std::optional<QString> noticeAutolinkAt(QStringView text, qsizetype pos, bool bracketOpen,
                                        qsizetype* scanned) {
  if (bracketOpen) return std::nullopt;
  if (pos > 0 && asciiAlnum(text[pos - 1].unicode())) return std::nullopt;
  const QStringView from = text.mid(pos);
  qsizetype scheme = 0;
  if (from.startsWith(u"https://", Qt::CaseInsensitive)) {
    scheme = 8;
  } else if (from.startsWith(u"http://", Qt::CaseInsensitive)) {
    scheme = 7;
  } else {
    return std::nullopt;
  }
  qsizetype end = 0;
  int openSquare = 0;
  int counts[4] = {0, 0, 0, 0};  // ( ) [ ]
  for (; end < from.size(); ++end) {
    const char16_t c = from[end].unicode();
    if (endsAutolink(c)) break;
    if (c == u'[') {
      ++openSquare;
    } else if (c == u']') {
      if (openSquare == 0) break;
      --openSquare;
    }
    if (c == u'(') ++counts[0];
    if (c == u')') ++counts[1];
    if (c == u'[') ++counts[2];
    if (c == u']') ++counts[3];
  }
  while (end > scheme) {
    const char16_t c = from[end - 1].unicode();
    if (trailingPunctuation(c)) {
      --end;
    } else if (c == u')' && counts[1] > counts[0]) {
      --counts[1];
      --end;
    } else if (c == u']' && counts[3] > counts[2]) {
      --counts[3];
      --end;
    } else {
      break;
    }
  }
  const QString link = from.left(end).toString();
  const QUrl url(link, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) {
    // Set only here, after trimming, so a caller sets it to `pos` beforehand to tell this refusal
    // from the others.
    if (scanned) *scanned = pos + link.size();
    return std::nullopt;
  }
  return link;
}

bool noticeLinkAllowed(const QString& target) {
  // Only the copy checked here is trimmed; `target` keeps its white space.
  const QUrl url(target.trimmed(), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  return scheme == u"http" || scheme == u"https";
}

bool parseNoticeMarkdown(const QString& text, NoticeMarkdownSink& sink, NoticeParseCost* cost) {
  // Must live until run() returns: the walker refers to it, and its offsets count bytes of this
  // array.
  const QByteArray source = text.toUtf8();
  if (cost) cost->steps += text.size();
  return Walker(source, sink, cost).run();
}

}  // namespace tarnwick::app
