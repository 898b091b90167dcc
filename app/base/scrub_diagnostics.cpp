#include "app/base/scrub_diagnostics.h"

#include <re2/re2.h>

#include <QtGlobal>
#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::app {
namespace {

// The groups of one match, the whole match first. A group that took no part
// in the match has no data.
using Groups = std::vector<re2::StringPiece>;

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// How many bytes at the start and at the end `was` and `with` share, in
// whole characters and without overlapping.
std::pair<std::size_t, std::size_t> sharedEnds(std::string_view was, std::string_view with) {
  const std::size_t shorter = std::min(was.size(), with.size());
  std::size_t head = 0;
  while (head < shorter && was[head] == with[head]) ++head;
  std::size_t tail = 0;
  while (tail < shorter - head && was[was.size() - 1 - tail] == with[with.size() - 1 - tail]) ++tail;
  while (head > 0 && ((head < was.size() && isContinuationByte(was[head])) ||
                      (head < with.size() && isContinuationByte(with[head])))) {
    --head;
  }
  while (tail > 0 && isContinuationByte(was[was.size() - tail])) --tail;
  return {head, tail};
}

// What replaces one match: its text, and which stretches of the match it
// keeps as they are; the rest of the match is what it replaces.
class Rewrite {
 public:
  struct Kept {
    std::size_t inMatch;
    std::size_t inText;
    std::size_t size;
  };

  // Without `traced` the rewrite keeps its text alone.
  Rewrite(std::string_view match, bool traced) : match_(match), traced_(traced) {}

  // Appends `part`, a stretch of the match, as it is.
  void keep(std::string_view part) {
    if (!traced_) {
      text_ += part;
      return;
    }
    if (part.empty()) return;
    const auto at = static_cast<std::size_t>(part.data() - match_.data());
    const std::size_t keptTo = kept_.empty() ? 0 : kept_.back().inMatch + kept_.back().size;
    if (at < keptTo) {
      // Before what is kept already: new text, as far as the stretches go.
      text_ += part;
      return;
    }
    if (!kept_.empty() && at == keptTo && kept_.back().inText + kept_.back().size == text_.size()) {
      kept_.back().size += part.size();
    } else {
      kept_.push_back({at, text_.size(), part.size()});
    }
    text_ += part;
  }
  void keep(char c) = delete;

  // Appends new text.
  void add(std::string_view text) { text_ += text; }

  // Appends `with` for `part`, a stretch of the match: what they share at
  // their ends is kept.
  void replace(std::string_view part, std::string_view with) {
    const auto [head, tail] = sharedEnds(part, with);
    keep(part.substr(0, head));
    add(with.substr(head, with.size() - head - tail));
    keep(part.substr(part.size() - tail));
  }

  const std::string& text() const { return text_; }
  std::string takeText() { return std::move(text_); }
  const std::vector<Kept>& kept() const { return kept_; }

 private:
  std::string_view match_;
  bool traced_;
  std::string text_;
  std::vector<Kept> kept_;
};

// What replaces a match, worked out from the match alone, and how many of
// the match's groups (the whole match first) it reads: RE2 finds where a
// match starts and ends much faster than where its groups do.
struct Replace {
  int groups;
  std::function<void(const Groups&, Rewrite&)> write;
};

// One pattern and what replaces each of its matches.
struct Replacement {
  std::unique_ptr<RE2> re;
  Replace replace;
};

// White space as the patterns mean "\s": space, tab, line feed, vertical
// tab, form feed and carriage return. RE2's own "\s" leaves out the
// vertical tab, so the patterns are written with "\s" and "\S" and these
// are spelled out before they are compiled.
constexpr std::string_view kWhiteSpace = "\\t\\n\\x0B\\f\\r ";

std::string spellWhiteSpace(std::string_view pattern) {
  std::string out;
  bool inClass = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      const char next = pattern[++i];
      if (next == 's') {
        out += inClass ? std::string(kWhiteSpace) : "[" + std::string(kWhiteSpace) + "]";
      } else if (next == 'S' && !inClass) {
        out += "[^" + std::string(kWhiteSpace) + "]";
      } else {
        out += c;
        out += next;
      }
      continue;
    }
    // No class of these patterns starts with "]" or "^]".
    if (c == '[') inClass = true;
    if (c == ']') inClass = false;
    out += c;
  }
  return out;
}

enum class Case { kKept, kIgnored };

std::unique_ptr<RE2> compile(std::string_view pattern, Case letterCase) {
  RE2::Options options;
  options.set_case_sensitive(letterCase == Case::kKept);
  options.set_log_errors(false);
  // Room for the cached matching states of the longer patterns, so the
  // search keeps to its fastest form on a large text.
  options.set_max_mem(32 << 20);
  auto re = std::make_unique<RE2>(spellWhiteSpace(pattern), options);
  if (!re->ok()) qFatal("scrub pattern does not compile: %s", re->error().c_str());
  return re;
}

// Calls `onMatch(start, end, rewrite)` for every match of `replacement` in
// `text`, left to right: the match is text [start, end) and `rewrite` what
// replaces it.
template <typename OnMatch>
void forEachMatch(const std::string& text, const Replacement& replacement, bool traced,
                  OnMatch&& onMatch) {
  const int count = replacement.replace.groups;
  Groups groups(static_cast<std::size_t>(count));
  const re2::StringPiece subject(text);
  std::size_t from = 0;
  while (from <= text.size() &&
         replacement.re->Match(subject, from, text.size(), RE2::UNANCHORED, groups.data(), count)) {
    const auto start = static_cast<std::size_t>(groups[0].data() - text.data());
    const std::size_t end = start + groups[0].size();
    Rewrite rewrite(std::string_view(groups[0].data(), groups[0].size()), traced);
    replacement.replace.write(groups, rewrite);
    onMatch(start, end, rewrite);
    // No pattern here matches empty text; were one to, the search steps on.
    from = end > start ? end : end + 1;
  }
}

// `text` with every match of `replacement` replaced, left to right.
std::string replaceAll(const std::string& text, const Replacement& replacement) {
  std::string out;
  bool replaced = false;
  std::size_t copied = 0;
  forEachMatch(text, replacement, false, [&](std::size_t start, std::size_t end, Rewrite& with) {
    out.append(text, copied, start - copied);
    out += with.text();
    replaced = true;
    copied = end;
  });
  if (!replaced) return text;
  out.append(text, copied, std::string::npos);
  return out;
}

bool isAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Edits a stretch of a match into a rewrite of it.
using Edit = std::function<void(std::string_view, Rewrite&)>;

void mask(std::string_view value, Rewrite& out) {
  // Most values are ASCII, where a character is a byte.
  if (isAscii(value)) {
    if (value.size() <= 4) {
      out.add("***");
      return;
    }
    out.keep(value.substr(0, 2));
    out.add("***");
    out.keep(value.substr(value.size() - 2));
    return;
  }
  out.replace(value, maskDiagnosticValue(QString::fromUtf8(value.data(),
                                                           static_cast<qsizetype>(value.size())))
                         .toStdString());
}

// The match with each of the listed groups that took part edited by `edit`;
// the groups follow one another in the text.
Replace editGroups(std::vector<int> which, Edit edit) {
  const int last = *std::max_element(which.begin(), which.end());
  return {last + 1, [which = std::move(which), edit = std::move(edit)](const Groups& groups,
                                                                       Rewrite& out) {
    const re2::StringPiece whole = groups[0];
    const char* at = whole.data();
    for (const int i : which) {
      const re2::StringPiece group = groups[static_cast<std::size_t>(i)];
      if (group.data() == nullptr) continue;
      out.keep(std::string_view(at, static_cast<std::size_t>(group.data() - at)));
      edit(std::string_view(group.data(), group.size()), out);
      at = group.data() + group.size();
    }
    out.keep(std::string_view(at, static_cast<std::size_t>(whole.data() + whole.size() - at)));
  }};
}

Replace maskGroups(std::vector<int> which) { return editGroups(std::move(which), mask); }

// A replacement that reads the whole match alone.
Replace wholeMatch(Edit edit) {
  return {1, [edit = std::move(edit)](const Groups& groups, Rewrite& out) {
            edit(std::string_view(groups[0].data(), groups[0].size()), out);
          }};
}

Replace fixed(std::string text) {
  return {1, [text = std::move(text)](const Groups& groups, Rewrite& out) {
            out.replace(std::string_view(groups[0].data(), groups[0].size()), text);
          }};
}

bool isWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Every run of characters outside `delimiters` and white space masked.
void maskRuns(std::string_view text, std::string_view delimiters, Rewrite& out) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = i;
    while (j < text.size() && !isWhiteSpace(text[j]) &&
           delimiters.find(text[j]) == std::string_view::npos) {
      ++j;
    }
    if (j > i) {
      mask(text.substr(i, j - i), out);
      i = j;
    } else {
      out.keep(text.substr(i++, 1));
    }
  }
}

// --- What the replacements of the log's own rules do with a match. ---

// A key, its separator and its value, with the value masked: the value
// starts after the first "=" or ":" and the white space after it, since the
// key holds neither.
void maskValueAfterSeparator(std::string_view credential, Rewrite& out) {
  std::size_t value = credential.find_first_of("=:") + 1;
  while (value < credential.size() && isWhiteSpace(credential[value])) ++value;
  out.keep(credential.substr(0, value));
  mask(credential.substr(value), out);
}

bool isSegmentChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// A URL: scheme and host stay; after the first "/" behind "://", a run of
// 16 or more letters, digits, "_" or "-" that directly follows a "/" and
// ends at a character outside that set is masked.
void scrubUrl(std::string_view url, Rewrite& out) {
  const std::size_t scheme = url.find("://");
  const std::size_t slash = url.find('/', scheme + 3);
  if (slash == std::string_view::npos) {
    out.keep(url);
    return;
  }
  out.keep(url.substr(0, slash));
  std::size_t i = slash;
  while (i < url.size()) {
    out.keep(url.substr(i, 1));
    if (url[i++] != '/') continue;
    std::size_t end = i;
    while (end < url.size() && isSegmentChar(url[end])) ++end;
    if (end - i >= 16) {
      mask(url.substr(i, end - i), out);
    } else {
      out.keep(url.substr(i, end - i));
    }
    i = end;
  }
}

bool isPrivateOrSpecialIpv4(int a, int b) {
  return a == 10 || a == 127 || a == 0 || (a == 192 && b == 168) ||
         (a == 172 && b >= 16 && b <= 31) || (a == 169 && b == 254) ||
         (a == 198 && (b == 18 || b == 19));
}

// An IPv4 address (four numbers of 1 to 3 digits joined by dots) stays
// when a number exceeds 255 or the address is private or special; otherwise
// its last two numbers are hidden.
void scrubIpv4(std::string_view address, Rewrite& out) {
  int numbers[4] = {0, 0, 0, 0};
  std::size_t secondDot = 0;
  int at = 0;
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (address[i] == '.') {
      if (++at == 2) secondDot = i;
    } else {
      numbers[at] = numbers[at] * 10 + (address[i] - '0');
    }
  }
  const bool hidden = std::all_of(std::begin(numbers), std::end(numbers),
                                  [](int number) { return number <= 255; }) &&
                      !isPrivateOrSpecialIpv4(numbers[0], numbers[1]);
  if (!hidden) {
    out.keep(address);
    return;
  }
  out.keep(address.substr(0, secondDot));
  out.replace(address.substr(secondDot), ".*.*");
}

// Domains whose names may stay readable in a report: public sites and
// services whose mention says nothing about the user or the service.
const std::vector<std::string>& allowedDomains() {
  static const std::vector<std::string> list = {
      "localhost",     "google.com",     "gstatic.com",
      "bing.com",      "cloudflare.com", "jsdelivr.net",
      "microsoft.com", "github.com",     "githubusercontent.com",
      "openai.com",    "chatgpt.com",    "claude.ai",
  };
  return list;
}

// The names of our own log files, which the report lists and heads its
// sections with: the core's and the helper's in the machine-wide logs
// folder, fast mode's core log, and the app's file log (its rotated copy
// "app.log.1" reads as "app.log" and a number).
constexpr std::string_view kOwnLogFileNames[] = {"kavo-core.log", "helper.log", "core.log",
                                                 "app.log"};

// A domain name stays when it is an allowed domain, a name under one, a
// program's name ("kavo-core.exe") or the name of one of our own log files;
// otherwise only its last label, after its last dot, shows.
bool endsWithCaseless(std::string_view text, std::string_view lowerEnding) {
  if (text.size() < lowerEnding.size()) return false;
  const std::string_view end = text.substr(text.size() - lowerEnding.size());
  for (std::size_t i = 0; i < end.size(); ++i) {
    const char c = end[i] >= 'A' && end[i] <= 'Z' ? static_cast<char>(end[i] - 'A' + 'a') : end[i];
    if (c != lowerEnding[i]) return false;
  }
  return true;
}

void scrubDomain(std::string_view name, Rewrite& out) {
  std::string_view compared = name;
  std::string lower;
  if (!isAscii(name)) {
    // Letters a caseless match took for ASCII ones (the Kelvin sign).
    lower = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toLower().toStdString();
    compared = lower;
  }
  bool keep = endsWithCaseless(compared, ".exe") ||
              std::find(std::begin(kOwnLogFileNames), std::end(kOwnLogFileNames), name) !=
                  std::end(kOwnLogFileNames);
  for (const std::string& entry : allowedDomains()) {
    keep = keep || (endsWithCaseless(compared, entry) &&
                    (compared.size() == entry.size() ||
                     compared[compared.size() - entry.size() - 1] == '.'));
  }
  if (keep) {
    out.keep(name);
    return;
  }
  const std::size_t lastDot = name.rfind('.');
  out.replace(name.substr(0, lastDot), "***");
  out.keep(name.substr(lastDot));
}

// --- What the project's further patterns do with a match. ---

// Cookies ("a=…; b=…"): each one's value, the attributes' too
// ("session=ab***yz; Path=***").
void maskCookies(std::string_view cookies, Rewrite& out) {
  std::size_t start = 0;
  while (start <= cookies.size()) {
    std::size_t end = cookies.find(';', start);
    if (end == std::string_view::npos) end = cookies.size();
    const std::string_view part = cookies.substr(start, end - start);
    const std::size_t equals = part.find('=');
    std::size_t valueStart = equals == std::string_view::npos ? 0 : equals + 1;
    std::size_t valueEnd = part.size();
    while (valueStart < valueEnd && isWhiteSpace(part[valueStart])) ++valueStart;
    while (valueEnd > valueStart && isWhiteSpace(part[valueEnd - 1])) --valueEnd;
    if (valueEnd > valueStart) {
      out.keep(part.substr(0, valueStart));
      mask(part.substr(valueStart, valueEnd - valueStart), out);
      out.keep(part.substr(valueEnd));
    } else {
      out.keep(part);
    }
    if (end < cookies.size()) out.keep(cookies.substr(end, 1));
    start = end + 1;
  }
}

// The keys, separators and values of a chain that a masked value ran into,
// each run between the separators and quotes masked. When a mask follows
// the chain at once, the chain's last run stays if it is at most the two
// characters a mask keeps at the start of its value ("…=ab" before
// "***gh"); a longer one holds more than the masked value and is masked.
void maskChain(std::string_view chain, bool intoMask, Rewrite& out) {
  constexpr std::string_view kDelimiters = "=:\"'\\";
  if (!intoMask) {
    maskRuns(chain, kDelimiters, out);
    return;
  }
  std::size_t lastStart = chain.size();
  while (lastStart > 0 && !isWhiteSpace(chain[lastStart - 1]) &&
         kDelimiters.find(chain[lastStart - 1]) == std::string_view::npos) {
    --lastStart;
  }
  std::size_t characters = 0;
  for (std::size_t i = lastStart; i < chain.size(); ++i) {
    // Count UTF-8 lead bytes only.
    if ((static_cast<unsigned char>(chain[i]) & 0xC0) != 0x80) ++characters;
  }
  if (characters > 2) {
    maskRuns(chain, kDelimiters, out);
    return;
  }
  maskRuns(chain.substr(0, lastStart), kDelimiters, out);
  out.keep(chain.substr(lastStart));
}

// A compressed IPv6 address ("2001:db8::1") holding a digit; "::1",
// "std::string" and "Class::method" are none.
bool isCompressedIpv6(std::string_view run) {
  static const std::unique_ptr<RE2> shape = compile(
      R"((?:[0-9a-f]{1,4}:){1,6}(?::[0-9a-f]{1,4}){1,6}|(?:[0-9a-f]{1,4}:){2,7}:)", Case::kIgnored);
  return run.find_first_of("0123456789") != std::string_view::npos &&
         RE2::FullMatch(re2::StringPiece(run.data(), run.size()), *shape);
}

// A quoted value as a log line may hold it: written in plain (depth 0) or
// escaped once or more into another quoted text (body={\"token\":\"…\"}).
// Each character of it then stands for what it is once unescaped `depth`
// times: these are the expressions of one such character standing for a
// backslash, for the closing quote and for anything else on the line.
struct EscapedUnits {
  std::string backslash;
  std::string quote;
  std::string other;
};

EscapedUnits escapedUnits(int depth, char quote) {
  EscapedUnits units{R"(\\)", std::string(1, quote), std::string(R"([^\\\n\r)") + quote + "]"};
  for (int i = 0; i < depth; ++i) {
    units = EscapedUnits{units.backslash + units.backslash,
                         "(?:" + units.quote + "|" + units.backslash + units.quote + ")",
                         "(?:" + units.other + "|" + units.backslash + units.other + ")"};
  }
  return units;
}

// A quoted value of at least one character up to its closing quote, its
// opening quote written with the backslashes of its depth of escaping (0;
// 1 or 2; 3 to 6; 7), each form with the value as a group: eight groups,
// the first the plain value in double quotes.
std::string quotedValue() {
  static const struct {
    int depth;
    const char* backslashes;
  } kDepths[] = {{0, "{0}"}, {1, "{1,2}"}, {2, "{3,6}"}, {3, "{7}"}};
  std::string alternatives;
  for (const auto& depth : kDepths) {
    for (const char quote : {'"', '\''}) {
      const EscapedUnits units = escapedUnits(depth.depth, quote);
      const std::string any = "(?:" + units.backslash + "|" + units.quote + "|" + units.other + ")";
      if (!alternatives.empty()) alternatives += '|';
      alternatives += R"(\\)" + std::string(depth.backslashes) + quote + "((?:" + units.backslash +
                      any + "|" + units.other + ")+)" + units.quote;
    }
  }
  return "(?:" + alternatives + ")";
}

const std::vector<int> kQuotedValueGroups = {1, 2, 3, 4, 5, 6, 7, 8};

// The words that make a key a secret's; a key ending in one of them, or in
// one of them and "key" ("secret_key", "passphraseKey"), is a secret's.
#define TARNWICK_SECRET_WORDS "token|password|passwd|passphrase|pwd|secret|auth_data"
#define TARNWICK_SECRET_KEY \
  R"([A-Za-z0-9_\-]*(?:)" TARNWICK_SECRET_WORDS R"(|authorization|cookie)(?:[_\-]?key)?)"

std::vector<Replacement> makeReplacements() {
  std::vector<Replacement> list;
  const auto add = [&list](std::string_view pattern, Case letterCase,
                           Replace replace) {
    list.push_back(Replacement{compile(pattern, letterCase), std::move(replace)});
  };

  // The diagnostic log's seven replacements, in their order.

  // 1. Credentials given as key and value.
  add(R"(\b(token|auth_data|authorization|password|passwd|pwd|secret|uuid|id)\b(\s*[=:]\s*)([A-Za-z0-9\-_./+]{6,}))",
      Case::kIgnored, wholeMatch(maskValueAfterSeparator));
  // 2. URLs: scheme and host stay, long path segments are masked.
  add(R"(https?://(?:\[[0-9A-Fa-f:.]+\](?::\d+)?|[^\s"'<>()\[\]{},，。；、/]+)[^\s"'<>()\[\]{},，。；、]*)",
      Case::kKept, wholeMatch(scrubUrl));
  // 3. UUIDs.
  add(R"(\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b)", Case::kIgnored,
      fixed("********-****-****-****-************"));
  // 4. Proxy share links.
  add(R"(\b(ss|ssr|vmess|vless|trojan|anytls|hysteria2?|tuic|mierus?)://\S+)", Case::kIgnored,
      fixed("<节点链接已隐去>"));
  // 5. IPv4 addresses.
  add(R"(\b(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})\b)", Case::kKept, wholeMatch(scrubIpv4));
  // 6. IPv6 addresses.
  add(R"(\b(?:[0-9a-f]{1,4}:){4,}[0-9a-f]{0,4}\b)", Case::kIgnored, fixed("<IPv6已隐去>"));
  // 7. Domain names.
  add(R"(\b([a-z0-9](?:[a-z0-9\-]*[a-z0-9])?\.)+([a-z]{2,24})\b)", Case::kIgnored, wholeMatch(scrubDomain));

  // What those leave of secrets in the shapes logs carry them; each of these
  // only masks.

  // Share links right after a letter (xvless://…), which the share-link
  // replacement takes for no link.
  add(R"((?:ss|ssr|vmess|vless|trojan|anytls|hysteria2?|tuic|mierus?)://\S+)", Case::kIgnored,
      fixed("<节点链接已隐去>"));
  // Quoted values of a secret's key, the key quoted or bare ("password":"…",
  // password: "…", 'token': '…', x"token":"…"), also written with escaped
  // quotes into a logged string (body={\"token\":\"…\"}, escaped once or
  // more), blanks and all, which the key-and-value replacement stops short
  // of. The value may start on a later line than its key (pretty-printed
  // JSON, YAML) but ends on its own line. A quoted key between the key and
  // the value (secret:"token":"…") is the value's key, not its value.
  add(R"((?:\\{0,7}["'])?)" TARNWICK_SECRET_KEY
      R"((?:\\{0,7}["'])?\s*[=:]\s*(?:["'])" TARNWICK_SECRET_KEY R"(["']\s*[=:]\s*)*)" +
          quotedValue(),
      Case::kIgnored, maskGroups(kQuotedValueGroups));
  // The subscription key the panel replies with ({"algorithm":…,"key":"…"}),
  // as JSON or escaped JSON.
  add(R"(\\{0,7}["']key\\{0,7}["']\s*:\s*)" + quotedValue(), Case::kIgnored,
      maskGroups(kQuotedValueGroups));
  // The user and password in an address (http://alice:…@203.0.113.7/,
  // socks5://alice:…@localhost:1080), whatever its host.
  add(R"(://([^\s/?#@"'<>]+)@)", Case::kKept, maskGroups({1}));
  // Everything after "Authorization:" (also "Proxy-Authorization:",
  // "proxy_authorization=") to the end of the value (the line, a quote or a
  // tag), word by word, so "Bearer" shows it is one.
  add(R"([A-Za-z0-9_\-]*authorization[\t ]*[=:][\t ]*([^\r\n"'&<>]+))", Case::kIgnored,
      editGroups({1}, [](std::string_view words, Rewrite& out) { maskRuns(words, "", out); }));
  // Cookies sent or set ("Cookie: a=…; b=…", "Set-Cookie: session=…;
  // Path=/"): every cookie's value. Any key that ends in "cookie" is one.
  add(R"([A-Za-z0-9_\-]*cookie2?[\t ]*[:=][\t ]*([^\r\n"'<>]+))", Case::kIgnored,
      editGroups({1}, maskCookies));
  // The token after "Bearer", whatever it holds ("12|…" included), up to
  // the end of the value.
  add(R"(\bbearer[\t\x0B\f ]+([^\s"'&<>,;]+))", Case::kIgnored, maskGroups({1}));
  // E-mail local parts (one the key-and-value replacement masked in part
  // included); the domain is left to the domain names' replacement.
  add(R"([A-Za-z0-9._%+\-*]+@[A-Za-z0-9*\-]+(?:\.[A-Za-z0-9*\-]+)*\.[A-Za-z]{2,24}\b)",
      Case::kKept, wholeMatch([](std::string_view address, Rewrite& out) {
        const std::size_t at = address.find('@');
        mask(address.substr(0, at), out);
        out.keep(address.substr(at));
      }));
  // Values of any key ending in a secret's word ("csrftoken",
  // "refresh-token", "new_password", "client_secret"), up to the value's
  // delimiter whatever characters come before it (form-encoded or
  // punctuated passwords, "12|…" tokens). The key may be quoted where its
  // value is not ("api_secret": 1234567); the value may start on the next
  // line when that line is indented (YAML), but a log line that ends in a
  // key keeps the next line. A value the key-and-value replacement masked
  // whole (two characters, "***", two characters) is left as it is.
  add(R"([A-Za-z0-9_\-]*(?:)" TARNWICK_SECRET_WORDS
      R"()(?:[_\-]?key)?\b(?:\\{0,7}["'])?[\t\x0B\f ]*[=:](?:[\t\x0B\f ]*\r?\n[\t\x0B\f ]+|[\t\x0B\f ]*))"
      R"([^\s&;,"'<>]{2}(?:[^\s&;,"'<>*][^\s&;,"'<>]{3,}|\*[^\s&;,"'<>*][^\s&;,"'<>]{2,}|\*\*[^\s&;,"'<>*][^\s&;,"'<>]+|\*\*\*[^\s&;,"'<>]{3,}))",
      Case::kIgnored, wholeMatch(maskValueAfterSeparator));
  // The same percent-encoded, as in a logged form or JSON body
  // (password%3D…, %22password%22%3A%22…%22): the value ends at an encoded
  // quote, "&", "," or ";".
  add(R"([A-Za-z0-9_\-]*(?:)" TARNWICK_SECRET_WORDS
      R"()(?:[_\-]?key)?(?:%2[27])?(?:[\t ]|\+|%20)*%3[AD](?:[\t ]|\+|%20)*(?:%2[27])?((?:[^\s&;,"'<>%]|%(?:[014-9A-F][0-9A-F]|2[013-589ABD-F]|3[0-9ACDEF]))+))",
      Case::kIgnored, maskGroups({1}));
  // Compressed IPv6 addresses ("2001:db8::1"), which the IPv6 replacement
  // misses: a whole run of letters, digits and colons of that shape.
  add(R"([0-9a-z:]*::[0-9a-z:]*)", Case::kIgnored, wholeMatch([](std::string_view run, Rewrite& out) {
        if (isCompressedIpv6(run)) {
          out.replace(run, "<IPv6已隐去>");
        } else {
          out.keep(run);
        }
      }));
  // Values after a masked value that ran into a key of its own and its
  // separator ("…Rt8token=…", "secret:secret: …"), each of a chain of them:
  // the masked value keeps at most its last two characters of that key. A
  // chain that runs on into a mask ("…: sid=S3cr3t:token=ab***gh",
  // "…: S3cr3t/***.org") keeps only what may be the first characters that
  // mask kept of its value.
  add(R"(\*\*\*[^\s*=:"'\\<>&;,]{0,2}((?:(?:\\{0,7}["'])?\s*[=:]\s*(?:\\{0,7}["'])?[^\s&;,"'<>\\*]{6,})+)(\*\*\*)?)",
      Case::kKept, Replace{3, [](const Groups& groups, Rewrite& out) {
        const bool intoMask = groups[2].data() != nullptr;
        editGroups({1}, [intoMask](std::string_view chain, Rewrite& chainOut) {
          maskChain(chain, intoMask, chainOut);
        }).write(groups, out);
      }});
  return list;
}

const std::vector<Replacement>& replacements() {
  static const std::vector<Replacement> list = makeReplacements();
  return list;
}

// --- A key run into a masked value. ---
//
// A value ends where a key of its own begins. In "token=Zq7Wv2Lm9XcCookie:
// sid=…" the cookie header starts inside what the key-and-value rule takes
// for the token's value; that rule masks the value and the key together, so
// no later pattern sees the cookie's key and its value stays. Wherever a key
// starts inside a match and right after a character that is no blank, the
// text is scrubbed again with a blank before that key, and the result hides
// what any of these scrubs hides: the first masks the value together with
// the key it ran into, the others scrub what follows the key as they do
// after a blank, with every pattern: one with a blank before every such
// key, and, as a key's word may also end the name of another thing that a
// blank would take apart ("XSRF-TOKEN=", "sid="), one for each of the first
// few keys with a blank before it alone.

// Where each key the scrub knows, with its separator, starts right after a
// character that is no blank: where its word starts (a longer key,
// "Set-Cookie:", "client_secret=", keeps what comes before).
std::vector<std::size_t> keysAfterNonBlank(const std::string& text) {
  static const std::unique_ptr<RE2> key =
      compile(R"(\S(?:)" TARNWICK_SECRET_WORDS
              R"(|authorization|cookie2?|uuid|id)(?:[_\-]?key)?(?:\\{0,7}["'])?\s*[=:])",
              Case::kIgnored);
  std::vector<std::size_t> keys;
  const re2::StringPiece subject(text);
  re2::StringPiece match;
  std::size_t from = 0;
  while (from < text.size() && key->Match(subject, from, text.size(), RE2::UNANCHORED, &match, 1)) {
    // The match starts one character before the key; "id" may end "uuid".
    std::size_t start = static_cast<std::size_t>(match.data() - text.data()) + 1;
    while (isContinuationByte(text[start])) ++start;
    const bool inUuid = start >= 2 && (text[start - 1] | 0x20) == 'u' &&
                        (text[start - 2] | 0x20) == 'u' && (text[start] | 0x20) == 'i';
    if (inUuid) start -= 2;
    if (start > 0 && !isWhiteSpace(text[start - 1])) keys.push_back(start);
    from = static_cast<std::size_t>(match.data() - text.data()) + match.size();
  }
  return keys;
}

// The blank put before a key run into a value: a vertical tab, which every
// pattern takes as it takes a space, and which the result drops again.
constexpr char kRunInBlank = '\v';

// A stretch of a scrubbed text and the stretch [from, to) of the text as
// given that it stands for: the same characters, or what replaced them.
struct Piece {
  std::size_t from;
  std::size_t to;
  bool replaced;
  std::string text;  // what replaced them
};

// A text scrubbed pattern by pattern that knows where each stretch of the
// result comes from: a stretch a replacement keeps as it is stays the given
// text's ("ab***gh" keeps "ab" and "gh" of "abcdefgh" and replaces "cdef").
class TracedScrub {
 public:
  explicit TracedScrub(std::string given) : given_(std::move(given)), text_(given_) {
    if (!given_.empty()) pieces_.push_back({0, given_.size(), false, {}});
    index();
    for (const Replacement& replacement : replacements()) apply(replacement);
  }

  const std::string& text() const { return text_; }
  // The result, piece by piece, in order.
  const std::vector<Piece>& pieces() const { return pieces_; }

  // Those of `keys` (in order) that a match which changed the text had
  // strictly inside.
  std::vector<std::size_t> insideMatches(const std::vector<std::size_t>& keys) const {
    std::vector<std::pair<std::size_t, std::size_t>> matched = matched_;
    std::sort(matched.begin(), matched.end());
    std::vector<std::size_t> inside;
    std::size_t next = 0;
    std::size_t reach = 0;
    for (const std::size_t at : keys) {
      while (next < matched.size() && matched[next].first < at) {
        reach = std::max(reach, matched[next++].second);
      }
      if (reach > at) inside.push_back(at);
    }
    return inside;
  }

 private:
  // Text [start, end) replaced by `text`.
  struct Change {
    std::size_t start;
    std::size_t end;
    std::string text;
  };

  void index() {
    starts_.assign(1, 0);
    for (const Piece& piece : pieces_) {
      starts_.push_back(starts_.back() + (piece.replaced ? piece.text.size() : piece.to - piece.from));
    }
  }

  // The piece that holds byte `at` of the text (`at` < its size).
  std::size_t pieceAt(std::size_t at) const {
    return static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), at) -
                                    starts_.begin()) - 1;
  }

  // Where in the given text a stretch of the text that starts (ends) at `at`
  // starts (ends); a replaced piece counts whole.
  std::size_t sourceStart(std::size_t at) const {
    if (at >= text_.size()) return given_.size();
    const std::size_t i = pieceAt(at);
    return pieces_[i].replaced ? pieces_[i].from : pieces_[i].from + (at - starts_[i]);
  }
  std::size_t sourceEnd(std::size_t at) const {
    if (at == 0) return 0;
    const std::size_t i = pieceAt(at - 1);
    return pieces_[i].replaced ? pieces_[i].to : pieces_[i].from + (at - starts_[i]);
  }

  // `at` moved out of a replaced piece that holds bytes on both sides of it,
  // to its start (end).
  std::size_t startOutside(std::size_t at) const {
    if (at >= text_.size()) return at;
    const std::size_t i = pieceAt(at);
    return pieces_[i].replaced ? starts_[i] : at;
  }
  std::size_t endOutside(std::size_t at) const {
    if (at == 0) return 0;
    const std::size_t i = pieceAt(at - 1);
    return pieces_[i].replaced ? starts_[i + 1] : at;
  }

  // Adds `change` (of the match at `start`) to `changes`, together with the
  // last one where both change one replaced piece.
  void addChange(Change change, std::vector<Change>& changes) const {
    if (!changes.empty() && startOutside(change.start) < endOutside(changes.back().end)) {
      Change& last = changes.back();
      last.text.append(text_, last.end, change.start - last.end);
      last.text += change.text;
      last.end = change.end;
    } else {
      changes.push_back(std::move(change));
    }
  }

  void apply(const Replacement& replacement) {
    std::vector<Change> changes;
    forEachMatch(text_, replacement, true, [&](std::size_t start, std::size_t end, const Rewrite& rewrite) {
      const std::string& with = rewrite.text();
      bool changed = false;
      std::size_t inMatch = 0;
      std::size_t inText = 0;
      const auto changeUpTo = [&](std::size_t matchAt, std::size_t textAt) {
        if (matchAt == inMatch && textAt == inText) return;
        const std::string_view was(text_.data() + start + inMatch, matchAt - inMatch);
        const std::string_view replaced(with.data() + inText, textAt - inText);
        const auto [head, tail] = sharedEnds(was, replaced);
        if (head + tail == was.size() && was.size() == replaced.size()) return;
        addChange({start + inMatch + head, start + matchAt - tail,
                   std::string(replaced.substr(head, replaced.size() - head - tail))},
                  changes);
        changed = true;
      };
      for (const Rewrite::Kept& kept : rewrite.kept()) {
        changeUpTo(kept.inMatch, kept.inText);
        inMatch = kept.inMatch + kept.size;
        inText = kept.inText + kept.size;
      }
      changeUpTo(end - start, with.size());
      if (changed) matched_.emplace_back(sourceStart(start), sourceEnd(end));
    });
    if (changes.empty()) return;
    std::string text;
    text.reserve(text_.size());
    std::vector<Piece> pieces;
    // Each change adds a piece and may cut a kept one in two.
    pieces.reserve(pieces_.size() + 2 * changes.size());
    std::size_t piece = 0;
    std::size_t copied = 0;
    // The pieces (and text) up to `to`; no replaced piece lies across it.
    const auto copyUpTo = [&](std::size_t to) {
      for (; piece < pieces_.size(); ++piece) {
        // A kept piece that goes on past `to` is copied on from there later.
        const bool whole = starts_[piece + 1] <= to;
        if (!whole && starts_[piece] >= to) break;
        Piece& at = pieces_[piece];
        if (at.replaced) {
          // Only the places of the old pieces are read from here on.
          pieces.push_back(std::move(at));
          continue;
        }
        const std::size_t from = at.from + (std::max(copied, starts_[piece]) - starts_[piece]);
        const std::size_t end = at.from + (std::min(to, starts_[piece + 1]) - starts_[piece]);
        if (!pieces.empty() && !pieces.back().replaced && pieces.back().to == from) {
          pieces.back().to = end;
        } else if (end > from) {
          pieces.push_back({from, end, false, {}});
        }
        if (!whole) break;
      }
      text.append(text_, copied, to - copied);
      copied = to;
    };
    for (const Change& change : changes) {
      const std::size_t start = startOutside(change.start);
      const std::size_t end = endOutside(change.end);
      copyUpTo(start);
      const std::size_t from = sourceStart(start);
      const std::size_t to = end > start ? sourceEnd(end) : from;
      std::string with = text_.substr(start, change.start - start) + change.text +
                         text_.substr(change.end, end - change.end);
      text += with;
      pieces.push_back({from, to, true, std::move(with)});
      // Past the pieces the change covers.
      while (piece < pieces_.size() && starts_[piece] < end && starts_[piece + 1] <= end) ++piece;
      copied = end;
    }
    copyUpTo(text_.size());
    text_ = std::move(text);
    pieces_ = std::move(pieces);
    index();
  }

  std::string given_;
  std::string text_;
  std::vector<Piece> pieces_;
  // Where each piece starts in the text, and the text's end.
  std::vector<std::size_t> starts_;
  // The stretch of the given text each match that changed the text covered.
  std::vector<std::pair<std::size_t, std::size_t>> matched_;
};

// How many of the keys run into a value are each also scrubbed with a blank
// before it alone: a blank before a key's word that ends a name of another
// thing ("XSRF-TOKEN=", "sid=") takes that name apart, which changes what
// the scrub sees of the keys run in beside it.
constexpr std::size_t kRunInKeysAlone = 16;
// How far on either side of such a key that scrub reads.
constexpr std::size_t kRunInKeyReach = 2048;

// A replaced piece of one of the scrubs of a text, placed in the text as
// given.
struct Hidden {
  std::size_t from;
  std::size_t to;
  bool asWritten;
  std::string text;
};

// The replaced pieces of `given` scrubbed with a blank before each of
// `blanks`, placed `offset` bytes on.
std::vector<Hidden> hiddenWithBlanks(const std::string_view given, const std::vector<std::size_t>& blanks,
                                     std::size_t offset = 0) {
  std::string spaced;
  spaced.reserve(given.size() + blanks.size());
  std::size_t copied = 0;
  for (const std::size_t at : blanks) {
    spaced.append(given, copied, at - copied);
    spaced += kRunInBlank;
    copied = at;
  }
  spaced.append(given, copied, std::string::npos);
  const TracedScrub scrub(std::move(spaced));
  std::vector<Hidden> hidden;
  std::size_t before = 0;
  // Where `at` of the spaced text is in the given text; called with `at`
  // never decreasing.
  const auto inGiven = [&](std::size_t at) {
    while (before < blanks.size() && blanks[before] + before < at) ++before;
    return at - before;
  };
  for (const Piece& piece : scrub.pieces()) {
    const std::size_t from = inGiven(piece.from);
    const std::size_t to = inGiven(piece.to);
    if (!piece.replaced || from == to) continue;
    std::string text = piece.text;
    text.erase(std::remove(text.begin(), text.end(), kRunInBlank), text.end());
    hidden.push_back({offset + from, offset + to, false, std::move(text)});
  }
  return hidden;
}

// The given text with what any scrub hid hidden: `asWritten` scrubbed it,
// and `others` are what the others replaced. Where replaced pieces overlap,
// the longest of those that start together stands for them (one of
// `asWritten` first), and "***" for what none of those chosen covers.
std::string hideAll(const std::string& given, const TracedScrub& asWritten,
                    std::vector<std::vector<Hidden>> others) {
  std::vector<Hidden> hidden;
  for (const Piece& piece : asWritten.pieces()) {
    if (piece.replaced) hidden.push_back({piece.from, piece.to, true, piece.text});
  }
  const auto inOrder = [](const Hidden& a, const Hidden& b) {
    return a.from < b.from || (a.from == b.from && a.to < b.to);
  };
  for (std::vector<Hidden>& other : others) {
    const auto middle = static_cast<std::ptrdiff_t>(hidden.size());
    std::move(other.begin(), other.end(), std::back_inserter(hidden));
    std::inplace_merge(hidden.begin(), hidden.begin() + middle, hidden.end(), inOrder);
  }
  std::string out;
  std::size_t shown = 0;
  for (std::size_t first = 0; first < hidden.size();) {
    // The pieces that overlap one another from `first` on.
    const std::size_t from = hidden[first].from;
    std::size_t to = hidden[first].to;
    std::size_t last = first + 1;
    while (last < hidden.size() && hidden[last].from < to) to = std::max(to, hidden[last++].to);
    out.append(given, shown, from - shown);
    // From the start on, the piece that starts where the last one ended and
    // reaches furthest, or "***" up to the next start.
    std::size_t at = from;
    for (std::size_t i = first; at < to;) {
      const Hidden* longest = nullptr;
      for (; i < last && hidden[i].from <= at; ++i) {
        const Hidden& piece = hidden[i];
        if (piece.from == at &&
            (longest == nullptr || piece.to > longest->to ||
             (piece.to == longest->to && piece.asWritten && !longest->asWritten))) {
          longest = &piece;
        }
      }
      if (longest != nullptr && longest->to > at) {
        out += longest->text;
        at = longest->to;
      } else {
        out += "***";
        at = i < last ? hidden[i].from : to;
      }
    }
    shown = to;
    first = last;
  }
  out.append(given, shown, std::string::npos);
  return out;
}

#undef TARNWICK_SECRET_KEY
#undef TARNWICK_SECRET_WORDS

}  // namespace

QString maskDiagnosticValue(const QString& value) {
  if (value.size() <= 4) return QStringLiteral("***");
  // Whole characters at each end: half a surrogate pair is no text.
  const qsizetype head = value[1].isHighSurrogate() ? 1 : 2;
  const qsizetype tail = value[value.size() - 2].isLowSurrogate() ? 1 : 2;
  return value.left(head) + QStringLiteral("***") + value.right(tail);
}

QString scrubDiagnostics(const QString& text) {
  // Unpaired surrogates become U+FFFD here.
  std::string given = text.toStdString();
  const std::vector<std::size_t> keys = keysAfterNonBlank(given);
  if (keys.empty()) {
    for (const Replacement& replacement : replacements()) given = replaceAll(given, replacement);
    return QString::fromStdString(given);
  }
  const TracedScrub asWritten(given);
  const std::vector<std::size_t> all = asWritten.insideMatches(keys);
  if (all.empty()) return QString::fromStdString(asWritten.text());
  std::vector<std::vector<Hidden>> others;
  others.push_back(hiddenWithBlanks(given, all));
  if (all.size() > 1) {
    // Each of the first keys alone, on its line and not far from it.
    for (std::size_t i = 0; i < all.size() && i < kRunInKeysAlone; ++i) {
      const std::size_t at = all[i];
      std::size_t start = std::max(given.rfind('\n', at) + 1,  // 0 where there is none
                                   at > kRunInKeyReach ? at - kRunInKeyReach : 0);
      std::size_t end = std::min({given.find('\n', at), given.size(), at + kRunInKeyReach});
      while (isContinuationByte(given[start])) ++start;
      while (end < given.size() && isContinuationByte(given[end])) --end;
      others.push_back(hiddenWithBlanks(std::string_view(given).substr(start, end - start),
                                        {at - start}, start));
    }
  }
  return QString::fromStdString(hideAll(given, asWritten, std::move(others)));
}

}  // namespace tarnwick::app
