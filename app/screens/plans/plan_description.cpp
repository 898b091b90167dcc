#include "app/screens/plans/plan_description.h"

#include <QRegularExpression>
#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarnwick::app {
namespace {

using Re = QRegularExpression;
constexpr auto kNoCase = QRegularExpression::CaseInsensitiveOption;

bool isAsciiAlnum(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
}

bool isBlank(QChar c) {
  const char16_t u = c.unicode();
  return u == u' ' || u == u'\t' || u == u'\r' || u == u'\n' || u == u'\f' || u == u'\v';
}

QString trimBlanks(const QString& s, bool front = true, bool back = true) {
  int a = 0, b = static_cast<int>(s.size());
  if (front) while (a < b && isBlank(s[a])) ++a;
  if (back) while (b > a && isBlank(s[b - 1])) --b;
  return s.mid(a, b - a);
}

char16_t asciiLower(QChar c) {
  const char16_t u = c.unicode();
  return u >= u'A' && u <= u'Z' ? char16_t(u + 32) : u;
}

// Equal in any ASCII letter case (`b` a QStringView or a QLatin1String).
template <typename Text>
bool sameAsciiLetters(QStringView a, Text b) {
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(QChar(b[i]))) return false;
  }
  return true;
}

// A tag's name: its letters and digits in the text it was read from (which
// outlives it), equal to another name in any letter case.
struct TagName {
  QStringView letters;
  friend bool operator==(TagName a, TagName b) { return sameAsciiLetters(a.letters, b.letters); }
  friend bool operator==(TagName a, const char16_t* b) { return sameAsciiLetters(a.letters, QStringView(b)); }
};

// One tag: "<", an optional "/", a name of letters and digits, anything up
// to ">". Positions in the text the tags were read from.
struct Tag {
  int start = 0;      // the "<"
  int end = 0;        // after the ">"
  int attrStart = 0;  // after the name; the attributes run to end - 1
  TagName name;
  bool closing = false;
  int close = -1;  // an opening's closing tag (see matchCloses), or -1
};

// The tags of `text` in one pass (each ">" is looked for once). Their names
// are views of `text`.
QList<Tag> tokenize(const QString& text) {
  QList<Tag> tags;
  tags.reserve(text.count(u'<'));
  const int n = static_cast<int>(text.size());
  for (int i = 0; i < n; ++i) {
    if (text[i] != u'<') continue;
    int j = i + 1;
    const bool closing = j < n && text[j] == u'/';
    if (closing) ++j;
    const int nameStart = j;
    while (j < n && isAsciiAlnum(text[j])) ++j;
    if (j == nameStart) continue;
    const int gt = static_cast<int>(text.indexOf(u'>', j));
    if (gt < 0) break;  // no ">" is left for any later tag either
    tags.push_back(Tag{i, gt + 1, j, TagName{QStringView(text).sliced(nameStart, j - nameStart)}, closing});
    i = gt;
  }
  return tags;
}

QString attributes(const QString& text, const Tag& tag) {
  return text.mid(tag.attrStart, tag.end - 1 - tag.attrStart);
}

// A closing tag counts only as "</name>" with nothing but blanks before ">".
bool isPlainClose(const QString& text, const Tag& tag) {
  if (!tag.closing) return false;
  for (int i = tag.attrStart; i < tag.end - 1; ++i) {
    if (!isBlank(text[i])) return false;
  }
  return true;
}

bool isBlockName(TagName name) {
  for (const char16_t* block : {u"p", u"div", u"li", u"h1", u"h2", u"h3", u"h4", u"h5", u"h6", u"section",
                                u"blockquote"}) {
    if (name == block) return true;
  }
  return false;
}

// The value of the class attribute in a tag's attribute text; empty without.
QString classOf(const QString& attrs) {
  static const Re re(QStringLiteral("class\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)')"), kNoCase);
  const auto m = re.match(attrs);
  if (!m.hasMatch()) return {};
  return m.capturedStart(1) >= 0 ? m.captured(1) : m.captured(2);
}

}  // namespace

QString cutPairs(const QString& text, const CutMark& open, const CutMark& close) {
  // Each mark is looked for by hand, never by a regular expression: a
  // description of thousands of short pairs makes a search per mark, and a
  // match costs many times what these few comparisons do.
  const auto find = [&text](const CutMark& mark, qsizetype from) -> std::pair<qsizetype, qsizetype> {
    if (mark.names.isEmpty()) {
      const qsizetype at = text.indexOf(mark.text, from);
      return {at, at + mark.text.size()};
    }
    for (qsizetype at = text.indexOf(u'<', from); at >= 0; at = text.indexOf(u'<', at + 1)) {
      qsizetype nameAt = at + 1;
      const bool slashed = nameAt < text.size() && text[nameAt] == u'/';
      if (slashed != (mark.slash == CutMark::Slash::always) && mark.slash != CutMark::Slash::optional) continue;
      if (slashed) ++nameAt;
      for (const QLatin1String name : mark.names) {
        if (!sameAsciiLetters(QStringView(text).mid(nameAt, name.size()), name)) continue;
        qsizetype end = nameAt + name.size();
        if (mark.after == CutMark::After::wordEnd && end < text.size() &&
            (isAsciiAlnum(text[end]) || text[end] == u'_')) {
          continue;
        }
        if (mark.after == CutMark::After::blanksGt) {
          while (end < text.size() && isBlank(text[end])) ++end;
          if (end == text.size() || text[end] != u'>') continue;
          ++end;
        }
        return {at, end};
      }
    }
    return {-1, -1};
  };
  // Most texts hold no pair of a kind: they are handed back as they are.
  if (find(open, 0).first < 0) return text;
  QString out;
  out.reserve(text.size());
  qsizetype pos = 0;
  while (pos < text.size()) {
    const auto [openStart, openEnd] = find(open, pos);
    if (openStart < 0) break;
    const auto [closeStart, closeEnd] = find(close, openEnd);
    if (closeStart < 0) break;
    out += QStringView(text).mid(pos, openStart - pos);
    pos = closeEnd;
  }
  out += QStringView(text).mid(pos);
  return out;
}

namespace {

QString dropNoise(QString text) {
  using Slash = CutMark::Slash;
  using After = CutMark::After;
  const auto tag = [](std::initializer_list<QLatin1String> names, Slash slash, After after) {
    return CutMark{{}, names, slash, after};
  };
  const CutMark gt{QLatin1String(">")};
  text = cutPairs(text, CutMark{QLatin1String("<!--")}, CutMark{QLatin1String("-->")});
  for (const QLatin1String name : {QLatin1String("style"), QLatin1String("script"), QLatin1String("title")}) {
    text = cutPairs(text, tag({name}, Slash::never, After::wordEnd), tag({name}, Slash::always, After::blanksGt));
  }
  text = cutPairs(text, tag({QLatin1String("!doctype")}, Slash::never, After::anything), gt);
  text = cutPairs(text, tag({QLatin1String("meta"), QLatin1String("link")}, Slash::never, After::wordEnd), gt);
  return cutPairs(text,
                  tag({QLatin1String("html"), QLatin1String("head"), QLatin1String("body")}, Slash::optional,
                      After::wordEnd),
                  gt);
}

// An element: its inside and where the text goes on after it.
struct Element {
  int insideStart = 0, insideEnd = 0;
  int after = 0;          // text position after the closing tag
  int nextTag = 0;        // index of the first tag after the element
  int insideTagEnd = 0;   // index of the closing tag (or the range's end)
};

// Gives each opening its closing tag: the first plain closing tag of its
// name after it where the same-name openings between them are all closed.
// One pass with a stack of open tags per name, instead of a walk from each
// opening (unclosed items nested in one another would walk the rest of the
// tags once per level).
void matchCloses(const QString& text, QList<Tag>& tags) {
  std::unordered_map<std::u16string, std::vector<int>> open;
  std::u16string key;
  for (int j = 0; j < tags.size(); ++j) {
    Tag& t = tags[j];
    t.close = -1;
    if (t.closing && !isPlainClose(text, t)) continue;
    key.clear();
    for (const QChar c : t.name.letters) key += asciiLower(c);
    std::vector<int>& stack = open[key];
    if (!t.closing) {
      stack.push_back(j);
    } else if (!stack.empty()) {
      tags[stack.back()].close = j;
      stack.pop_back();
    }
  }
}

// The element opened by tags[k] (its close matched), within tags
// [k, tagEnd) and text up to `textEnd`: same-name openings nest; without
// its closing tag it runs to the end.
Element balanced(const QList<Tag>& tags, int k, int tagEnd, int textEnd) {
  const int j = tags[k].close;
  if (j >= 0 && j < tagEnd) return Element{tags[k].end, tags[j].start, tags[j].end, j + 1, j};
  return Element{tags[k].end, textEnd, textEnd, tagEnd, tagEnd};
}

// The blocks read so far. Reading stops once `enough` of them are lines or
// headers: what a divider becomes depends only on the blocks around it.
struct Blocks {
  QList<PlanBlock> list;
  qsizetype texts = 0;
  qsizetype enough = std::numeric_limits<qsizetype>::max();

  bool full() const { return texts >= enough; }
  void add(PlanBlock block) {
    if (!std::holds_alternative<PlanRule>(block)) ++texts;
    list.push_back(std::move(block));
  }
};

void addLoose(const QString& piece, Blocks& out) {
  if (out.full()) return;
  const QString plain = plainText(piece);
  if (!plain.isEmpty()) out.add(PlanLine{{PlanRun{plain, false}}, PlanIcon::none, false});
}

// Whether an element with `attrs` whose inside is text [from, to) is a divider.
bool isRule(const QString& attrs, const QString& text, int from, int to) {
  // The attributes first: the inside may be the rest of the description,
  // and is only read (and copied) for an element that looks like a line.
  const QString a = attrs.toLower();
  const bool ruleLike = a.contains(QLatin1String("grey-line")) || a.contains(QLatin1String("gray-line")) ||
                        a.contains(QLatin1String("background-color")) || a.contains(QLatin1String("background:"));
  return ruleLike && plainText(text.mid(from, to - from)).isEmpty();
}

// The runs and the icon of an element's inside (tags [tagFrom, tagTo)).
std::optional<PlanLine> toLine(const QString& text, const QList<Tag>& tags, int tagFrom, int tagTo,
                               int insideStart, int insideEnd, const QString& attrs) {
  PlanLine line;
  QString current;
  int bold = 0;
  const auto close = [&] {
    if (!current.isEmpty()) line.spans.push_back(PlanRun{current, bold >= 1});
    current.clear();
  };
  int pos = insideStart;
  for (int j = tagFrom; j < tagTo; ++j) {
    const Tag& t = tags[j];
    current += decode(text.mid(pos, t.start - pos));
    pos = t.end;
    if (t.name == u"br") {
      current += u'\n';
    } else if (t.name == u"b" || t.name == u"strong") {
      close();
      bold = t.closing ? qMax(0, bold - 1) : bold + 1;
    } else if (!t.closing && (t.name == u"i" || t.name == u"span") && line.icon == PlanIcon::none) {
      const QString cls = classOf(attributes(text, t));
      if (looksLikeIcon(cls)) line.icon = iconFor(cls);
    }
  }
  current += decode(text.mid(pos, insideEnd - pos));
  close();
  if (!line.spans.isEmpty()) {
    line.spans.first().text = trimBlanks(line.spans.first().text, true, false);
    line.spans.last().text = trimBlanks(line.spans.last().text, false, true);
  }
  line.spans.removeIf([](const PlanRun& run) { return run.text.isEmpty(); });
  const bool visible = std::any_of(line.spans.cbegin(), line.spans.cend(), [](const PlanRun& run) {
    return !trimBlanks(run.text).isEmpty();
  });
  if (!visible && line.icon == PlanIcon::none) return std::nullopt;
  line.red = isRedish(attrs);
  return line;
}

// Past the nesting cap: the text [from, to) (tags [tagFrom, tagTo)) as
// lines of plain text, one per stretch between block and rule tags.
void flatLines(const QString& text, const QList<Tag>& tags, int from, int to, int tagFrom, int tagTo,
               Blocks& out) {
  int pos = from;
  for (int j = tagFrom; j < tagTo && !out.full(); ++j) {
    const Tag& t = tags[j];
    if (!isBlockName(t.name) && t.name != u"hr") continue;
    addLoose(text.mid(pos, t.start - pos), out);
    pos = t.end;
  }
  addLoose(text.mid(pos, to - pos), out);
}

// The blocks of text [from, to) whose tags are [tagFrom, tagTo).
void scan(const QString& text, const QList<Tag>& tags, int from, int to, int tagFrom, int tagTo, int depth,
          Blocks& out) {
  int pos = from;
  int k = tagFrom;
  while (k < tagTo && !out.full()) {
    const Tag& t = tags[k];
    const bool rule = !t.closing && t.name == u"hr";
    if (t.closing || (!rule && !isBlockName(t.name))) {
      ++k;
      continue;
    }
    addLoose(text.mid(pos, t.start - pos), out);
    if (rule) {
      out.add(PlanRule{});
      pos = t.end;
      ++k;
      continue;
    }
    const Element e = balanced(tags, k, tagTo, to);
    const QString attrs = attributes(text, t);
    bool nested = false;
    for (int j = k + 1; j < e.insideTagEnd && !nested; ++j) {
      nested = !tags[j].closing && isBlockName(tags[j].name);
    }
    if (isRule(attrs, text, e.insideStart, e.insideEnd)) {
      out.add(PlanRule{});
    } else if (nested && depth < kMaxNesting) {
      scan(text, tags, e.insideStart, e.insideEnd, k + 1, e.insideTagEnd, depth + 1, out);
    } else if (nested) {
      flatLines(text, tags, e.insideStart, e.insideEnd, k + 1, e.insideTagEnd, out);
    } else if (auto line = toLine(text, tags, k + 1, e.insideTagEnd, e.insideStart, e.insideEnd, attrs)) {
      out.add(*line);
    }
    pos = e.after;
    k = e.nextTag;
  }
  addLoose(text.mid(pos, to - pos), out);
}

Blocks scanText(const QString& text, qsizetype enough) {
  Blocks out;
  out.enough = enough;
  QList<Tag> tags = tokenize(text);
  matchCloses(text, tags);
  scan(text, tags, 0, static_cast<int>(text.size()), 0, static_cast<int>(tags.size()), 0, out);
  return out;
}

// The inside of the first element whose class holds `word` (any tag name),
// up to the next closing tag of its name; as plain text.
QString classText(const QString& inner, const QList<Tag>& tags, const QString& word) {
  for (int k = 0; k < tags.size(); ++k) {
    const Tag& t = tags[k];
    if (t.closing || !classOf(attributes(inner, t)).contains(word, Qt::CaseInsensitive)) continue;
    for (int j = k + 1; j < tags.size(); ++j) {
      if (tags[j].name == t.name && isPlainClose(inner, tags[j])) {
        return plainText(inner.mid(t.end, tags[j].start - t.end));
      }
    }
    return {};
  }
  return {};
}

// The contents of the first `text` element, as plain text.
QString tagText(const QString& inner, const QList<Tag>& tags) {
  for (int k = 0; k < tags.size(); ++k) {
    if (tags[k].closing || tags[k].name != u"text") continue;
    for (int j = k + 1; j < tags.size(); ++j) {
      if (tags[j].name == u"text" && isPlainClose(inner, tags[j])) {
        return plainText(inner.mid(tags[k].end, tags[j].start - tags[k].end));
      }
    }
    return {};
  }
  return {};
}

struct Lifted {
  PlanHeader header;
  QString rest;
  int before = 0;
};

std::optional<Lifted> takeHeader(const QString& text, qsizetype enough) {
  // Without the class word anywhere there is no box, and no tag to read.
  if (!text.contains(QLatin1String("subscription-container"), Qt::CaseInsensitive)) return std::nullopt;
  QList<Tag> tags = tokenize(text);
  matchCloses(text, tags);
  for (int k = 0; k < tags.size(); ++k) {
    const Tag& t = tags[k];
    if (t.closing || t.name != u"div" ||
        !classOf(attributes(text, t)).contains(QLatin1String("subscription-container"), Qt::CaseInsensitive)) {
      continue;
    }
    const Element e = balanced(tags, k, static_cast<int>(tags.size()), static_cast<int>(text.size()));
    const QString inner = text.mid(e.insideStart, e.insideEnd - e.insideStart);
    const QList<Tag> innerTags = tokenize(inner);
    PlanHeader header{classText(inner, innerTags, QStringLiteral("subscription-text")), tagText(inner, innerTags),
                      classText(inner, innerTags, QStringLiteral("price-text")),
                      classText(inner, innerTags, QStringLiteral("recommend-text"))};
    if (header.title.isEmpty() && header.badge.isEmpty() && header.price.isEmpty() && header.note.isEmpty()) {
      return std::nullopt;
    }
    const QString before = text.left(t.start);
    return Lifted{header, before + text.mid(e.after), static_cast<int>(scanText(before, enough).list.size())};
  }
  return std::nullopt;
}

QString dropSvg(const QString& text) {
  if (!text.contains(QLatin1String("<svg"), Qt::CaseInsensitive)) return text;
  const QList<Tag> tags = tokenize(text);
  QString out;
  int pos = 0;
  for (int k = 0; k < tags.size(); ++k) {
    if (tags[k].closing || tags[k].name != u"svg") continue;
    int j = k + 1;
    while (j < tags.size() && !(tags[j].name == u"svg" && isPlainClose(text, tags[j]))) ++j;
    if (j == tags.size()) break;
    out += QStringView(text).mid(pos, tags[k].start - pos);
    pos = tags[j].end;
    k = j;
  }
  out += QStringView(text).mid(pos);
  return out;
}

void tidy(QList<PlanBlock>& blocks) {
  QList<PlanBlock> kept;
  for (const PlanBlock& b : blocks) {
    const bool rule = std::holds_alternative<PlanRule>(b);
    if (rule && (kept.isEmpty() || std::holds_alternative<PlanRule>(kept.last()))) continue;
    kept.push_back(b);
  }
  while (!kept.isEmpty() && std::holds_alternative<PlanRule>(kept.last())) kept.removeLast();
  blocks = kept;
}

}  // namespace

QString decode(QString text) {
  static const std::pair<QLatin1String, QString> table[] = {
      {QLatin1String("&nbsp;"), QStringLiteral(" ")},       {QLatin1String("&amp;"), QStringLiteral("&")},
      {QLatin1String("&lt;"), QStringLiteral("<")},         {QLatin1String("&gt;"), QStringLiteral(">")},
      {QLatin1String("&quot;"), QStringLiteral("\"")},      {QLatin1String("&#39;"), QStringLiteral("'")},
      {QLatin1String("&apos;"), QStringLiteral("'")},       {QLatin1String("&middot;"), QStringLiteral("\u00B7")},
      {QLatin1String("&yen;"), QStringLiteral("\uFFE5")},   {QLatin1String("&hellip;"), QStringLiteral("\u2026")},
      {QLatin1String("&mdash;"), QStringLiteral("\u2014")}, {QLatin1String("&ndash;"), QStringLiteral("\u2013")},
  };
  if (!text.contains(u'&')) return text;
  for (const auto& [entity, replacement] : table) text.replace(entity, replacement);
  return text;
}

QString plainText(const QString& markup) {
  // Tags become spaces.
  QString spaced;
  spaced.reserve(markup.size());
  int pos = 0;
  for (const Tag& t : tokenize(markup)) {
    spaced += QStringView(markup).mid(pos, t.start - pos);
    spaced += u' ';
    pos = t.end;
  }
  spaced += QStringView(markup).mid(pos);
  const QString text = decode(spaced);
  // Runs of spaces and tabs become one space; a line break with the blanks
  // around it (other line breaks included) becomes one line break.
  QStringList lines;
  for (const QStringView raw : QStringView(text).split(u'\n')) {
    QString line;
    line.reserve(raw.size());
    bool gap = false;
    for (const QChar c : raw) {
      if (c == u' ' || c == u'\t') {
        gap = true;
        continue;
      }
      if (gap && !line.isEmpty()) line += u' ';
      gap = false;
      line += c;
    }
    line = trimBlanks(line);
    if (!line.isEmpty()) lines << line;
  }
  return lines.join(u'\n');
}

bool looksLikeIcon(const QString& cls) {
  const QString c = cls.toLower();
  return c.contains(QLatin1String("fa-")) || c.contains(QLatin1String("fas ")) ||
         c.contains(QLatin1String("si-")) || c.contains(QLatin1String("icon"));
}

PlanIcon iconFor(const QString& cls) {
  const QString c = cls.toLower();
  const auto any = [&c](std::initializer_list<const char*> words) {
    for (const char* w : words) {
      if (c.contains(QLatin1String(w))) return true;
    }
    return false;
  };
  if (any({"yen", "dollar", "money", "coin"})) return PlanIcon::payments;
  if (any({"network", "wired", "globe", "earth"})) return PlanIcon::globe;
  if (any({"bolt", "flash", "rocket"})) return PlanIcon::bolt;
  if (any({"users", "user-friends", "people"})) return PlanIcon::devices;
  if (any({"times"})) return PlanIcon::cancel;
  if (any({"history", "clock", "calendar", "time"})) return PlanIcon::history;
  if (any({"tachometer", "speed", "gauge"})) return PlanIcon::speed;
  if (any({"tv", "film", "video", "play"})) return PlanIcon::tv;
  if (any({"shield", "lock", "secure"})) return PlanIcon::shield;
  if (any({"ban", "close", "xmark"})) return PlanIcon::cancel;
  return PlanIcon::check;
}

bool isRedish(const QString& attributes) {
  static const Re colour(QStringLiteral("color\\s*:\\s*([^;\"']*)"), kNoCase);
  const auto m = colour.match(attributes);
  if (!m.hasMatch()) return false;
  const QString v = m.captured(1).trimmed().toLower();
  if (v == u"red" || v == u"crimson" || v == u"orangered") return true;
  static const Re hex(QStringLiteral("^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})\\z"));
  const auto h = hex.match(v);
  if (!h.hasMatch()) return false;
  return h.captured(1).toInt(nullptr, 16) > 150 && h.captured(2).toInt(nullptr, 16) < 110 &&
         h.captured(3).toInt(nullptr, 16) < 110;
}

QList<PlanBlock> parsePlanHtml(const QString& text, qsizetype most) {
  // Read as far as `most` + 2 lines and headers: the tidied list's first
  // `most` + 1 blocks hold at most `most` + 1 of them, and each divider
  // among those is kept for a line or header after it. A header placed
  // beyond the blocks read (or counted only as far as that from the text
  // before it) falls after all of those and is cut off with the rest.
  const qsizetype enough = most < 0 ? std::numeric_limits<qsizetype>::max() : most + 2;
  QString rest = dropNoise(text);
  const std::optional<Lifted> lifted = takeHeader(rest, enough);
  if (lifted) rest = lifted->rest;
  QList<PlanBlock> blocks = scanText(dropSvg(rest), enough).list;
  if (lifted) blocks.insert(qMin<qsizetype>(lifted->before, blocks.size()), lifted->header);
  tidy(blocks);
  if (most >= 0 && blocks.size() > most + 1) blocks.resize(most + 1);
  return blocks;
}

namespace {

// A feature list read in one pass without building its tree: the rows'
// "feature" and "support" values as far as `most` rows (and one more), while
// the rest is only checked. The checks are those of reading the whole
// document: JSON to the end, an array at the top, no deeper than 1,024
// levels, and its first object holding "feature". A key given twice counts
// as its last value.
class FeatureListReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit FeatureListReader(qsizetype most) : most_(most) {}

  std::optional<QList<PlanFeature>> read(const QByteArray& json) {
    if (!nlohmann::json::sax_parse(json.cbegin(), json.cend(), this) || !firstHasFeature_) return std::nullopt;
    QList<PlanFeature> rows;
    rows.reserve(static_cast<qsizetype>(rows_.size()));
    for (const auto& [text, supported] : rows_) rows.push_back(PlanFeature{QString::fromStdString(text), supported});
    return rows;
  }

  bool null() override { return value(Value::other); }
  bool boolean(bool on) override { return value(on ? Value::yes : Value::other); }
  bool number_integer(number_integer_t) override { return value(Value::other); }
  bool number_unsigned(number_unsigned_t) override { return value(Value::other); }
  bool number_float(number_float_t, const string_t&) override { return value(Value::other); }
  bool string(string_t& text) override {
    if (open_ == 2 && key_ == Key::feature && row_) row_->first = std::move(text);
    return value(Value::text);
  }
  bool binary(binary_t&) override { return value(Value::other); }
  bool start_object(std::size_t) override {
    if (open_ == 1) {
      ++objects_;
      const bool kept = most_ < 0 || static_cast<qsizetype>(rows_.size()) <= most_;
      if (kept) rows_.emplace_back();
      row_ = kept ? &rows_.back() : nullptr;
    }
    return start();
  }
  bool key(string_t& name) override {
    if (open_ == 2) key_ = name == "feature" ? Key::feature : name == "support" ? Key::support : Key::other;
    return true;
  }
  bool end_object() override {
    if (open_ == 2) row_ = nullptr;
    return end();
  }
  bool start_array(std::size_t) override { return start(); }
  bool end_array() override { return end(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  static constexpr int kMaxDepth = 1024;
  enum class Key { other, feature, support };
  enum class Value { other, text, yes };

  // A value in the top array (the text starts with "[") or in one of its
  // objects.
  bool value(Value kind) {
    if (open_ == 2) {
      if (key_ == Key::feature) {
        if (objects_ == 1) firstHasFeature_ = true;
        if (row_ && kind != Value::text) row_->first.clear();
      } else if (key_ == Key::support && row_) {
        row_->second = kind == Value::yes;
      }
    }
    return true;
  }
  bool start() {
    value(Value::other);
    return ++open_ <= kMaxDepth;
  }
  bool end() {
    --open_;
    return true;
  }

  qsizetype most_;
  std::vector<std::pair<std::string, bool>> rows_;
  std::pair<std::string, bool>* row_ = nullptr;  // the row of the object being read, if kept
  int open_ = 0;
  int objects_ = 0;  // objects seen in the top array
  Key key_ = Key::other;
  bool firstHasFeature_ = false;
};

}  // namespace

std::optional<QList<PlanFeature>> buildJson(const QString& text, qsizetype most) {
  if (!text.startsWith(u'[')) return std::nullopt;
  return FeatureListReader(most).read(text.toUtf8());
}

QString cappedDescription(const QString& text) {
  QString t = text.trimmed();
  if (t.size() <= kMaxDescription) return t;
  t.truncate(kMaxDescription);
  if (t.back().isHighSurrogate()) t.chop(1);
  return t;
}

}  // namespace tarnwick::app
