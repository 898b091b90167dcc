// A plan's description from the panel, read the way the plan card reads it:
// capped (trimmed, then cut to its first 64 Ki characters, never inside a
// surrogate pair), then as a JSON feature list or else as markup. A feature list
// written out again reads back as the same rows. The blocks of markup are
// tidy (no divider first, last or twice in a row; at most one header),
// every line shows text or an icon, and the lines never hold more text than
// the description had: what is shown is read from it, never added.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <variant>

#include "app/screens/plans/plan_description.h"
#include "fuzz/fuzz_target.h"

// scripts/fuzz runs the target with inputs up to this size: past the
// 64 Ki characters a description is cut at.
#define TARNWICK_FUZZ_MAX_LEN 66560

using namespace tarnwick::app;

namespace {

// Text beyond the blanks the reader trims (ASCII white space).
bool hasInk(const QString& text) {
  return std::any_of(text.cbegin(), text.cend(), [](QChar c) {
    return !(c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f' || c == u'\v');
  });
}

QString featuresAsJson(const QList<PlanFeature>& rows) {
  QJsonArray list;
  for (const PlanFeature& row : rows) {
    list.append(QJsonObject{{QStringLiteral("feature"), row.text}, {QStringLiteral("support"), row.supported}});
  }
  return QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
}

void checkBlocks(const QList<PlanBlock>& blocks, qsizetype inputSize) {
  int headers = 0;
  qsizetype shown = 0;
  for (qsizetype i = 0; i < blocks.size(); ++i) {
    const PlanBlock& block = blocks[i];
    if (std::holds_alternative<PlanRule>(block)) {
      FUZZ_CHECK(i > 0 && i + 1 < blocks.size());
      FUZZ_CHECK(!std::holds_alternative<PlanRule>(blocks[i - 1]));
    } else if (const auto* header = std::get_if<PlanHeader>(&block)) {
      ++headers;
      for (const QString* field : {&header->title, &header->badge, &header->price, &header->note}) {
        FUZZ_CHECK(field->size() <= inputSize);
      }
    } else {
      const PlanLine& line = std::get<PlanLine>(block);
      bool visible = false;
      for (const PlanRun& run : line.spans) {
        FUZZ_CHECK(!run.text.isEmpty());
        visible = visible || hasInk(run.text);
        shown += run.text.size();
      }
      FUZZ_CHECK(visible || line.icon != PlanIcon::none);
    }
  }
  FUZZ_CHECK(headers <= 1);
  FUZZ_CHECK(shown <= inputSize);
}

}  // namespace

TARNWICK_FUZZ_ENTRY {
  const QString input = tarnwick::fuzz::textOf(data, size);
  const QString text = cappedDescription(input);
  const QString whole = input.trimmed();
  // Its start, no more cut than the cap asks, and no half of a pair left.
  FUZZ_CHECK(text.size() <= kMaxDescription && whole.startsWith(text));
  FUZZ_CHECK(text.size() >= std::min<qsizetype>(whole.size(), kMaxDescription - 1));
  FUZZ_CHECK(text.isEmpty() || !text.back().isHighSurrogate());
  if (text.isEmpty()) return 0;

  if (const auto rows = buildJson(text)) {
    const auto again = buildJson(featuresAsJson(*rows));
    FUZZ_CHECK(again && *again == *rows);
    return 0;
  }
  checkBlocks(parsePlanHtml(text), text.size());
  return 0;
}
