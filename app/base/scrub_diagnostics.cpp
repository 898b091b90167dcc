#include "app/base/scrub_diagnostics.h"

#include <re2/re2.h>

#include <QtGlobal>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::app {
namespace {

// The groups of one match, the whole match first. A group that took no part
// in the match has no data.
using Groups = std::vector<re2::StringPiece>;

// The text that replaces a match, worked out from the match alone, and how
// many of the match's groups (the whole match first) it reads: RE2 finds
// where a match starts and ends much faster than where its groups do.
struct Replace {
  int groups;
  std::function<std::string(const Groups&)> text;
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

// `text` with every match of `replacement` replaced, left to right.
std::string replaceAll(const std::string& text, const Replacement& replacement) {
  const int count = replacement.replace.groups;
  Groups groups(static_cast<std::size_t>(count));
  const re2::StringPiece subject(text);
  std::string out;
  bool replaced = false;
  std::size_t copied = 0;
  std::size_t from = 0;
  while (from <= text.size() &&
         replacement.re->Match(subject, from, text.size(), RE2::UNANCHORED, groups.data(), count)) {
    const auto start = static_cast<std::size_t>(groups[0].data() - text.data());
    const std::size_t end = start + groups[0].size();
    out.append(text, copied, start - copied);
    out += replacement.replace.text(groups);
    replaced = true;
    copied = end;
    // No pattern here matches empty text; were one to, the search steps on.
    from = end > start ? end : end + 1;
  }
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

std::string mask(std::string_view value) {
  // Most values are ASCII, where a character is a byte.
  if (isAscii(value)) {
    if (value.size() <= 4) return "***";
    return std::string(value.substr(0, 2)) + "***" + std::string(value.substr(value.size() - 2));
  }
  return maskDiagnosticValue(QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())))
      .toStdString();
}

// The match with each of the listed groups that took part edited by `edit`;
// the groups follow one another in the text.
Replace editGroups(std::vector<int> which, std::function<std::string(std::string_view)> edit) {
  const int last = *std::max_element(which.begin(), which.end());
  return {last + 1, [which = std::move(which), edit = std::move(edit)](const Groups& groups) {
    const re2::StringPiece whole = groups[0];
    std::string out;
    const char* at = whole.data();
    for (const int i : which) {
      const re2::StringPiece group = groups[static_cast<std::size_t>(i)];
      if (group.data() == nullptr) continue;
      out.append(at, static_cast<std::size_t>(group.data() - at));
      out += edit(std::string_view(group.data(), group.size()));
      at = group.data() + group.size();
    }
    out.append(at, static_cast<std::size_t>(whole.data() + whole.size() - at));
    return out;
  }};
}

Replace maskGroups(std::vector<int> which) { return editGroups(std::move(which), mask); }

// A replacement that reads the whole match alone.
Replace wholeMatch(std::function<std::string(std::string_view)> edit) {
  return {1, [edit = std::move(edit)](const Groups& groups) {
            return edit(std::string_view(groups[0].data(), groups[0].size()));
          }};
}

Replace fixed(std::string text) {
  return {1, [text = std::move(text)](const Groups&) { return text; }};
}

bool isWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Every run of characters outside `delimiters` and white space masked.
std::string maskRuns(std::string_view text, std::string_view delimiters) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = i;
    while (j < text.size() && !isWhiteSpace(text[j]) &&
           delimiters.find(text[j]) == std::string_view::npos) {
      ++j;
    }
    if (j > i) {
      out += mask(text.substr(i, j - i));
      i = j;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// --- What the replacements of the log's own rules do with a match. ---

// A key, its separator and its value, with the value masked: the value
// starts after the first "=" or ":" and the white space after it, since the
// key holds neither.
std::string maskValueAfterSeparator(std::string_view credential) {
  std::size_t value = credential.find_first_of("=:") + 1;
  while (value < credential.size() && isWhiteSpace(credential[value])) ++value;
  return std::string(credential.substr(0, value)) + mask(credential.substr(value));
}

bool isSegmentChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// A URL: scheme and host stay; after the first "/" behind "://", a run of
// 16 or more letters, digits, "_" or "-" that directly follows a "/" and
// ends at a character outside that set is masked.
std::string scrubUrl(std::string_view url) {
  const std::size_t scheme = url.find("://");
  const std::size_t slash = url.find('/', scheme + 3);
  if (slash == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, slash));
  std::size_t i = slash;
  while (i < url.size()) {
    out += url[i];
    if (url[i++] != '/') continue;
    std::size_t end = i;
    while (end < url.size() && isSegmentChar(url[end])) ++end;
    out += end - i >= 16 ? mask(url.substr(i, end - i)) : std::string(url.substr(i, end - i));
    i = end;
  }
  return out;
}

bool isPrivateOrSpecialIpv4(int a, int b) {
  return a == 10 || a == 127 || a == 0 || (a == 192 && b == 168) ||
         (a == 172 && b >= 16 && b <= 31) || (a == 169 && b == 254) ||
         (a == 198 && (b == 18 || b == 19));
}

// An IPv4 address (four numbers of 1 to 3 digits joined by dots) stays
// when a number exceeds 255 or the address is private or special; otherwise
// its last two numbers are hidden.
std::string scrubIpv4(std::string_view address) {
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
  for (const int number : numbers) {
    if (number > 255) return std::string(address);
  }
  if (isPrivateOrSpecialIpv4(numbers[0], numbers[1])) return std::string(address);
  return std::string(address.substr(0, secondDot)) + ".*.*";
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

std::string scrubDomain(std::string_view name) {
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
  return keep ? std::string(name) : "***." + std::string(name.substr(name.rfind('.') + 1));
}

// --- What the project's further patterns do with a match. ---

// Cookies ("a=…; b=…"): each one's value, the attributes' too
// ("session=ab***yz; Path=***").
std::string maskCookies(std::string_view cookies) {
  std::string out;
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
      out += std::string(part.substr(0, valueStart)) +
             mask(part.substr(valueStart, valueEnd - valueStart)) +
             std::string(part.substr(valueEnd));
    } else {
      out += std::string(part);
    }
    if (end < cookies.size()) out += ';';
    start = end + 1;
  }
  return out;
}

// The keys, separators and values of a chain that a masked value ran into,
// each run between the separators and quotes masked. When a mask follows
// the chain at once, the chain's last run stays if it is at most the two
// characters a mask keeps at the start of its value ("…=ab" before
// "***gh"); a longer one holds more than the masked value and is masked.
std::string maskChain(std::string_view chain, bool intoMask) {
  constexpr std::string_view kDelimiters = "=:\"'\\";
  if (!intoMask) return maskRuns(chain, kDelimiters);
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
  if (characters > 2) return maskRuns(chain, kDelimiters);
  return maskRuns(chain.substr(0, lastStart), kDelimiters) + std::string(chain.substr(lastStart));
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
      editGroups({1}, [](std::string_view words) { return maskRuns(words, ""); }));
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
      Case::kKept, wholeMatch([](std::string_view address) {
        const std::size_t at = address.find('@');
        return mask(address.substr(0, at)) + std::string(address.substr(at));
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
  add(R"([0-9a-z:]*::[0-9a-z:]*)", Case::kIgnored, wholeMatch([](std::string_view run) {
        return isCompressedIpv6(run) ? std::string("<IPv6已隐去>") : std::string(run);
      }));
  // Values after a masked value that ran into a key of its own and its
  // separator ("…Rt8token=…", "secret:secret: …"), each of a chain of them:
  // the masked value keeps at most its last two characters of that key. A
  // chain that runs on into a mask ("…: sid=S3cr3t:token=ab***gh",
  // "…: S3cr3t/***.org") keeps only what may be the first characters that
  // mask kept of its value.
  add(R"(\*\*\*[^\s*=:"'\\<>&;,]{0,2}((?:(?:\\{0,7}["'])?\s*[=:]\s*(?:\\{0,7}["'])?[^\s&;,"'<>\\*]{6,})+)(\*\*\*)?)",
      Case::kKept, Replace{3, [](const Groups& groups) {
        const bool intoMask = groups[2].data() != nullptr;
        return editGroups({1}, [intoMask](std::string_view chain) {
          return maskChain(chain, intoMask);
        }).text(groups);
      }});
  return list;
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
  static const std::vector<Replacement> replacements = makeReplacements();
  // Unpaired surrogates become U+FFFD here.
  std::string scrubbed = text.toStdString();
  for (const Replacement& replacement : replacements) {
    scrubbed = replaceAll(scrubbed, replacement);
  }
  return QString::fromStdString(scrubbed);
}

}  // namespace tarnwick::app
