#include "app/base/scrubbed_head.h"

#include <re2/re2.h>

#include <QtGlobal>
#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/scrub_diagnostics.h"

namespace tarnwick::app {
namespace {

// At most `size` characters of `text`, without half a surrogate pair.
qsizetype wholeCharsIn(const QString& text, qsizetype size) {
  if (size <= 0) return 0;
  if (size >= text.size()) return text.size();
  return text[size - 1].isHighSurrogate() ? size - 1 : size;
}

// --- Where a value that the read cut left open starts. ---
//
// The scrubber masks some values only once it sees where they end: a quoted
// value at its closing quote, an address's user and password at the "@",
// an e-mail address at its domain, a domain name at its last label, a UUID
// or an IPv6 address once whole. Values given after a key and a separator
// it masks as far as they go, so one that runs to the cut is masked as if it
// ended there: its last characters show. The patterns below name each such
// value that runs to the end of the scrubbed text, in the scrubbed text
// (masks the scrubber made on the way stand in it as "***"), so that what
// is kept ends before it.

// White space as the scrubber means it: the vertical tab too.
#define TARNWICK_HEAD_BLANK "\\t\\n\\x0B\\f\\r "
#define TARNWICK_HEAD_S "[" TARNWICK_HEAD_BLANK "]"
// A key whose value is a secret's, as the scrubber's patterns name one:
// ending in one of its words, alone or with "key" after it.
#define TARNWICK_HEAD_WORDS "token|password|passwd|passphrase|pwd|secret|auth_data"
#define TARNWICK_HEAD_KEY \
  "[A-Za-z0-9_\\-]*(?:" TARNWICK_HEAD_WORDS "|authorization|cookie)(?:[_\\-]?key)?"
// A masked value that ran into a key of its own: the mask keeps at most
// the key's last two characters.
#define TARNWICK_HEAD_MASKED_KEY "\\*\\*\\*[^" TARNWICK_HEAD_BLANK "*=:\"'\\\\<>&;,]{0,2}"
// A quote as a logged text writes it, escaped once or more.
#define TARNWICK_HEAD_QUOTE "(?:\\\\{0,7}[\"'])"

std::unique_ptr<RE2> compileHeadPattern(const std::string& pattern, bool longest) {
  RE2::Options options;
  options.set_case_sensitive(false);
  options.set_longest_match(longest);
  options.set_log_errors(false);
  auto re = std::make_unique<RE2>(pattern, options);
  if (!re->ok()) qFatal("scrubbed head pattern does not compile: %s", re->error().c_str());
  return re;
}

// A value that runs to the end of the text, after what names it (a key and
// its separator, "Bearer", "://"); nothing names the bare ones.
struct OpenValue {
  std::unique_ptr<RE2> named;  // the name and the value, to the end
  std::unique_ptr<RE2> name;   // the name alone, as long as it goes
};

OpenValue openValue(const std::string& name, const std::string& value) {
  return {compileHeadPattern("(?:" + name + ")(?:" + value + ")\\z", false),
          compileHeadPattern(name.empty() ? std::string("") : "(?:" + name + ")", true)};
}

const std::vector<OpenValue>& openValues() {
  static const std::vector<OpenValue> list = [] {
    std::vector<OpenValue> values;
    // A key's value, the key bare or quoted, the value too ("token=…",
    // "new_password: …", "api_secret\": …"), or a chain of keys, separators
    // and values after a value that ran into a key ("…***en=…:\"…").
    const std::string link =
        TARNWICK_HEAD_QUOTE "?" TARNWICK_HEAD_S "*[=:]" TARNWICK_HEAD_S "*" TARNWICK_HEAD_QUOTE
                            "?[^" TARNWICK_HEAD_BLANK "&;,\"'<>]*";
    values.push_back(
        openValue("(?:" TARNWICK_HEAD_KEY "\\b|\\b(?:uuid|id)\\b|" TARNWICK_HEAD_MASKED_KEY
                  ")" TARNWICK_HEAD_QUOTE "?" TARNWICK_HEAD_S "*[=:]" TARNWICK_HEAD_S "*",
                  TARNWICK_HEAD_QUOTE "?[^" TARNWICK_HEAD_BLANK "&;,\"'<>]*(?:" + link + ")*"));
    // The same percent-encoded ("password%3D…", "%22token%22%3A%22…").
    values.push_back(openValue(TARNWICK_HEAD_KEY
                               "(?:%2[27])?(?:[\\t ]|\\+|%20)*%3[AD](?:[\\t ]|\\+|%20)*(?:%2[27])?",
                               "[^" TARNWICK_HEAD_BLANK "&;,\"'<>]*"));
    // The Authorization and Cookie headers' values, blanks and all.
    values.push_back(
        openValue("[A-Za-z0-9_\\-]*authorization[\\t ]*[=:][\\t ]*", "[^\\r\\n\"'&<>]*"));
    values.push_back(openValue("[A-Za-z0-9_\\-]*cookie2?[\\t ]*[:=][\\t ]*", "[^\\r\\n\"'<>]*"));
    values.push_back(openValue("\\bbearer[\\t\\x0B\\f ]+", "[^" TARNWICK_HEAD_BLANK "\"'&<>,;]*"));
    // An address's user and password before its "@", and its host.
    values.push_back(openValue("://", "[^" TARNWICK_HEAD_BLANK "/?#@\"'<>]*"));
    // An IPv6 address's first groups.
    values.push_back(openValue("", "(?:[0-9a-f]{0,4}:){2,}[0-9a-f]{0,4}"));
    return values;
  }();
  return list;
}

// Where the value `open` names starts in `text`, or the text's size when
// none runs to its end.
std::size_t openValueStart(const OpenValue& open, std::string_view text) {
  const re2::StringPiece subject(text.data(), text.size());
  re2::StringPiece match;
  if (!open.named->Match(subject, 0, text.size(), RE2::UNANCHORED, &match, 1)) return text.size();
  const auto start = static_cast<std::size_t>(match.data() - text.data());
  re2::StringPiece name;
  if (!open.name->Match(subject, start, text.size(), RE2::ANCHOR_START, &name, 1)) return start;
  return start + name.size();
}

// Where the end of a word at the end of `text` starts that may be the start
// of an e-mail address (its user, or its user, "@" and its domain's first
// label), of a domain name's last label, an IPv4 address, a UUID, a URL's
// path segment or a masked value. None of these is longer than `kWordTail`
// characters where it is a real one (an e-mail address's user has at most
// 64, a domain's label 63), so a longer word keeps its start: a line that is
// one long word still shows how it starts.
constexpr std::size_t kWordTail = 128;

std::size_t openWordTailStart(std::string_view text) {
  static const std::unique_ptr<RE2> word = compileHeadPattern("[A-Za-z0-9._%+*@\\-]*\\z", false);
  re2::StringPiece match;
  word->Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED, &match,
              1);
  const auto wordStart = static_cast<std::size_t>(match.data() - text.data());
  std::size_t start = text.size();
  for (std::size_t characters = 0; start > wordStart && characters < kWordTail;) {
    --start;
    // UTF-8 lead bytes only: the scrubber's caseless patterns take the
    // Kelvin sign and the long s for letters.
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) ++characters;
  }
  return start;
}

// Whether a quoted value that opens at `end` (its quote and the backslashes
// before it) is a secret's the scrubber masks once closed: after a
// secret's key (or a masked value that ran into one) and its separator,
// with quoted keys between ("secret:\"token\":…"), or the subscription key.
bool namesQuotedSecret(std::string_view text, std::size_t end) {
  static const std::unique_ptr<RE2> key = compileHeadPattern(
      "(?:(?:" TARNWICK_HEAD_KEY "|" TARNWICK_HEAD_MASKED_KEY ")" TARNWICK_HEAD_QUOTE
      "?" TARNWICK_HEAD_S "*[=:]" TARNWICK_HEAD_S "*(?:[\"']" TARNWICK_HEAD_KEY
      "[\"']" TARNWICK_HEAD_S "*[=:]" TARNWICK_HEAD_S "*)*|" TARNWICK_HEAD_QUOTE
      "key" TARNWICK_HEAD_QUOTE TARNWICK_HEAD_S "*:" TARNWICK_HEAD_S "*)\\z",
      false);
  return key->Match(re2::StringPiece(text.data(), end), 0, end, RE2::UNANCHORED, nullptr, 0);
}

bool isQuote(char c) { return c == '"' || c == '\''; }

// A quoted value written into a text escaped `depth` times opens with 0
// (depth 0), 1 or 2 (1), 3 to 6 (2) or 7 (3) backslashes before its
// quote; -1 for more. Within it, a quote with `run` backslashes before it
// is its closing quote when the backslashes, read as escaped backslashes,
// leave the quote unescaped at its depth.
int quotedDepth(std::size_t backslashes) {
  if (backslashes == 0) return 0;
  if (backslashes <= 2) return 1;
  if (backslashes <= 6) return 2;
  return backslashes == 7 ? 3 : -1;
}

bool closesAtDepth(std::size_t run, int depth) {
  return run % (std::size_t{2} << depth) < (std::size_t{1} << depth);
}

std::size_t backslashesFrom(std::string_view text, std::size_t at) {
  std::size_t run = 0;
  while (at + run < text.size() && text[at + run] == '\\') ++run;
  return run;
}

// Where a secret's quoted value that is still open at the end of `text`
// starts (its opening quote and the backslashes before it), or the text's
// size. A mask keeps only the last two characters of what it masked, so a
// quote right after a mask and at most two backslashes may have had more
// before it: such a quote does not end a value here, unless the mask is
// the value's own ("***" alone between the quotes).
std::size_t openQuotedValueStart(std::string_view text) {
  const std::size_t lastBreak = text.find_last_of("\n\r");
  const std::size_t lineStart = lastBreak == std::string_view::npos ? 0 : lastBreak + 1;
  // The last quote, of each depth and each quote character, that closes a
  // value.
  std::array<std::array<std::size_t, 2>, 4> lastClosing{};
  for (auto& depth : lastClosing) depth.fill(lineStart);
  std::size_t run = 0;
  for (std::size_t i = lineStart; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++run;
      continue;
    }
    const bool afterMask =
        run <= 2 && i >= lineStart + run + 3 && text.substr(i - run - 3, 3) == "***";
    if (isQuote(text[i]) && !afterMask) {
      for (int depth = 0; depth < 4; ++depth) {
        if (closesAtDepth(run, depth)) lastClosing[depth][text[i] == '\''] = i;
      }
    }
    run = 0;
  }
  // The first opening quote with no closing one after it, of a secret's
  // value. Past this many openings of no secret's value, the next one is
  // taken for one: a bound on the cost that only ever keeps less.
  int unnamed = 0;
  run = 0;
  for (std::size_t i = lineStart; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++run;
      continue;
    }
    const int depth = quotedDepth(run);
    if (isQuote(text[i]) && depth >= 0 && lastClosing[depth][text[i] == '\''] <= i) {
      const std::size_t afterOwnMask = i + 4;
      const std::size_t closing = afterOwnMask + backslashesFrom(text, afterOwnMask);
      const bool ownMask = text.substr(i + 1, 3) == "***" && closing < text.size() &&
                           text[closing] == text[i] && closesAtDepth(closing - afterOwnMask, depth);
      if (!ownMask) {
        if (unnamed == 64 || namesQuotedSecret(text, i - run)) return i - run;
        ++unnamed;
      }
    }
    run = 0;
  }
  return text.size();
}

#undef TARNWICK_HEAD_QUOTE
#undef TARNWICK_HEAD_MASKED_KEY
#undef TARNWICK_HEAD_KEY
#undef TARNWICK_HEAD_WORDS
#undef TARNWICK_HEAD_S
#undef TARNWICK_HEAD_BLANK

// `scrubbed` up to the first value still open at its end.
QString beforeOpenValue(const QString& scrubbed) {
  const std::string text = scrubbed.toStdString();
  std::size_t end = std::min(openQuotedValueStart(text), openWordTailStart(text));
  for (const OpenValue& open : openValues()) end = std::min(end, openValueStart(open, text));
  if (end == text.size()) return scrubbed;
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(end));
}

}  // namespace

ScrubbedHead scrubbedHead(const QString& text, qsizetype keep) {
  if (text.size() <= keep) return {scrubDiagnostics(text), false};
  // Scrubbed with as much again after it, so that what is kept is whole
  // even where masks made the text shorter.
  const qsizetype read = 2 * keep;
  const bool readCut = text.size() > read;
  QString scrubbed = scrubDiagnostics(readCut ? text.left(wholeCharsIn(text, read)) : text);
  if (readCut) scrubbed = beforeOpenValue(scrubbed);
  const qsizetype kept = wholeCharsIn(scrubbed, keep);
  const bool cut = readCut || kept < scrubbed.size();
  scrubbed.truncate(kept);
  return {scrubbed, cut};
}

}  // namespace tarnwick::app
