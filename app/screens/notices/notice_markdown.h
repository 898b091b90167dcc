#pragma once

// Announcement text: the checks that decide whether a body is rendered as
// Markdown, and the one parse every announcement text goes through.
//
// Bodies are written by the service's staff as HTML or as Markdown. A body
// is rendered as Markdown only when it is small and flat enough for the
// parser to stay quick (noticeMarkdownSafe) and does not look like HTML
// (isHtmlNotice); raw HTML is never rendered, and images are never loaded.
// Titles are always shown as plain text (noticePlainText).
//
// Every parse uses the same syntaxes: the standard ones, fenced code,
// strikethrough and the announcement autolink (a bare "http://" or
// "https://" address in running text, see noticeAutolinkAt), with raw HTML
// taken as text.

#include <QString>
#include <QStringView>
#include <optional>

namespace tarnwick::app {

// Replaces "\r\n", then any other "\r", by "\n".
QString prepareNoticeMarkdown(const QString& text);

// The limits under which `text` may be rendered as Markdown: at most 30,000
// characters, no run of more than 1000 printable ASCII characters without a
// space, bracket depth at most 32, at most 4000 of "*[]_~", block nesting
// at the start of every line at most 12, and a parse that completes.
bool noticeMarkdownSafe(const QString& text);

// The same limits but the parse: a caller that parses `text` anyway takes
// the parse's own result for the last one, and parses once.
bool noticeMarkdownWithinLimits(const QString& text);

inline constexpr int kNoticeMaxLength = 30000;
inline constexpr int kNoticeMaxRun = 1000;
inline constexpr int kNoticeMaxBracketDepth = 32;
inline constexpr int kNoticeMaxMarkup = 4000;
inline constexpr int kNoticeMaxNesting = 12;

// The block nesting at the start of `line`: quote markers, bullets and
// ordered-list markers, with more than 48 spaces or tabs counting as 13.
int noticeLineNesting(QStringView line);

struct NoticeParseCost;

// True when `text`, code spans and fenced code blocks left out, holds an
// HTML tag, comment, declaration or processing instruction. Reads the text
// a bounded number of times (`cost`, when given, counts the characters).
bool isHtmlNotice(const QString& text, NoticeParseCost* cost = nullptr);

// `text` (cut to 2000 characters) as one line of plain text: the Markdown's
// text with images as their alternative text, or the text itself when it
// is not safe to parse; white space runs as one space, trimmed.
QString noticePlainText(const QString& text);

// The announcement autolink at `pos` of `text` (where "http://" or
// "https://" begins, in any case), given whether an unclosed "[" comes
// before it in the block. The address, trailing punctuation and
// unbalanced closing brackets trimmed; none when it does not apply or the
// result has no host. When the address does not parse, `scanned` (when
// given) is set to where it ended: the parse goes on from there.
std::optional<QString> noticeAutolinkAt(QStringView text, qsizetype pos, bool bracketOpen,
                                        qsizetype* scanned = nullptr);

// Whether a tapped link may be opened: http or https with a host, after
// trimming.
bool noticeLinkAllowed(const QString& target);

// What a parse did, for the checks that it stays linear: the characters
// and parser events the announcement code handled.
struct NoticeParseCost {
  qint64 steps = 0;
};

// The parser's events, as the announcement syntaxes see them: autolinks
// come as links, entities decoded, images with their alternative text as
// their content. Blocks and spans are md4c's.
class NoticeMarkdownSink {
 public:
  virtual ~NoticeMarkdownSink() = default;
  virtual void enterBlock(int type, const void* detail) = 0;
  virtual void leaveBlock(int type) = 0;
  virtual void enterSpan(int type, const QString& href) = 0;
  virtual void leaveSpan(int type) = 0;
  // `kind`: the md4c text type (normal, code, break, soft break ...).
  virtual void text(int kind, const QString& text) = 0;
};

// Parses `text` (already prepared) with the announcement syntaxes into
// `sink`; false when the parser failed.
bool parseNoticeMarkdown(const QString& text, NoticeMarkdownSink& sink,
                         NoticeParseCost* cost = nullptr);

}  // namespace tarnwick::app
