#pragma once

// Reading a plan's description from the panel: free-form HTML fragments
// (paragraphs, lists, icon-font tags, coloured text, decorative bars, a
// header box) or a JSON list of features, turned into plain blocks the plan
// card draws natively: lines of text runs with an optional icon, dividers
// and one header. Nothing is ever handed to a browser engine or shown as
// markup.
//
// The reader is a tolerant scanner: unclosed tags, stray closing tags and
// any nesting are accepted, and what it does not understand is dropped.
// The text is tokenised once and every step walks the tokens forward, so
// its time stays linear in the input (capped at kMaxDescription); nesting
// deeper than kMaxNesting is read as plain text.

#include <QList>
#include <QLatin1String>
#include <QString>
#include <optional>
#include <variant>

namespace tarnwick::app {

enum class PlanIcon { none, payments, globe, bolt, devices, cancel, history, speed, tv, shield, check };

struct PlanRun {
  QString text;
  bool bold = false;
  friend bool operator==(const PlanRun&, const PlanRun&) = default;
};

struct PlanLine {
  QList<PlanRun> spans;
  PlanIcon icon = PlanIcon::none;
  bool red = false;
  friend bool operator==(const PlanLine&, const PlanLine&) = default;
};

struct PlanHeader {
  QString title, badge, price, note;
  friend bool operator==(const PlanHeader&, const PlanHeader&) = default;
};

struct PlanRule {
  friend bool operator==(const PlanRule&, const PlanRule&) = default;
};

using PlanBlock = std::variant<PlanLine, PlanHeader, PlanRule>;

inline constexpr int kMaxDescription = 64 * 1024;
inline constexpr int kMaxNesting = 16;

// The blocks of a description's markup; empty when nothing is readable.
// With `most` (0 or more) reading stops early: the list holds the first
// `most` blocks of the whole reading, and one more when any follow.
QList<PlanBlock> parsePlanHtml(const QString& text, qsizetype most = -1);

// A JSON feature list: one row per object, supported when "support" is
// exactly true. None when the text is not such a list. With `most` (0 or
// more) only the first `most` rows are made, and one more when any follow.
struct PlanFeature {
  QString text;
  bool supported = false;
  friend bool operator==(const PlanFeature&, const PlanFeature&) = default;
};
std::optional<QList<PlanFeature>> buildJson(const QString& text, qsizetype most = -1);

// The pieces, for tests and the renderer.
QString decode(QString text);
QString plainText(const QString& markup);
bool looksLikeIcon(const QString& cls);
PlanIcon iconFor(const QString& cls);
bool isRedish(const QString& attributes);
// What cutPairs looks for: `text` as it stands, or with `names` a tag: "<",
// a "/" as `slash` says, one of the names in any ASCII letter case (written
// here in lower case), then what `after` says.
struct CutMark {
  enum class Slash { never, always, optional };
  enum class After {
    anything,
    wordEnd,   // not a letter, digit or "_" ("<style" but not "<styles")
    blanksGt,  // blanks, then ">" ("</style >")
  };
  QLatin1String text{};
  QList<QLatin1String> names{};
  Slash slash = Slash::never;
  After after = After::anything;
};

// Cuts every stretch from an `open` mark to the end of the first `close`
// mark after it; stops at an opening without a close (none later can have
// one either). Linear in the text however many stretches it cuts.
QString cutPairs(const QString& text, const CutMark& open, const CutMark& close);

// The description as the card shows it: trimmed and cut to kMaxDescription.
QString cappedDescription(const QString& text);

}  // namespace tarnwick::app
