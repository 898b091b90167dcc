#include "app/screens/plans/plan_content.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/ui/text_label.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {
namespace {

QColor inkSoft() { return QColor::fromRgba(kPalette().inkSoft); }

Icon kitIcon(PlanIcon icon) {
  switch (icon) {
    case PlanIcon::payments: return Icon::banknote;
    case PlanIcon::globe: return Icon::globe;
    case PlanIcon::bolt: return Icon::bolt;
    case PlanIcon::devices: return Icon::devices;
    case PlanIcon::cancel: return Icon::cancel;
    case PlanIcon::history: return Icon::history;
    case PlanIcon::speed: return Icon::gauge;
    case PlanIcon::tv: return Icon::television;
    case PlanIcon::shield: return Icon::shield;
    case PlanIcon::check:
    case PlanIcon::none: break;
  }
  return Icon::checkCircle;
}

// A row aligned at the top: the icon 16 px, 1 px below the text's top,
// 8 px, the text; 3 px above and below.
QWidget* bulletRow(QWidget* text, Icon icon, std::function<QColor()> colour) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 3, 0, 3);
  layout->setSpacing(8);
  auto* iconView = new IconView(icon, 16, std::move(colour));
  iconView->setContentsMargins(0, 0, 0, 0);
  auto* iconBox = new QWidget;
  auto* iconLayout = new QVBoxLayout(iconBox);
  iconLayout->setContentsMargins(0, 1, 0, 0);
  iconLayout->addWidget(iconView);
  iconLayout->addStretch();
  layout->addWidget(iconBox, 0, Qt::AlignTop);
  layout->addWidget(text, 1);
  return row;
}

QWidget* padded(QWidget* content, int top, int bottom) {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, top, 0, bottom);
  layout->addWidget(content);
  return box;
}

// What stands after the last block a card shows when more follow.
QWidget* moreBlocks() {
  auto* ellipsis = new TextLabel(QStringLiteral("\u2026"), TextStyle{13, 400, 0, 1.45});
  ellipsis->setColour(inkSoft);
  QWidget* box = padded(ellipsis, 3, 3);
  box->setObjectName(QStringLiteral("planMore"));
  return box;
}

class GapRule : public QWidget {
 public:
  GapRule() { setFixedHeight(25); }  // 12 px, the 1 px line, 12 px

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRect(0, 12, width(), 1), kGlassStrokeSoft()); }
};

// The badge: white text on the brand gradient in a pill.
class Badge : public QWidget {
 public:
  explicit Badge(QString text) : label_(new TextLabel(std::move(text), TextStyle{11, 700}, this)) {
    label_->setColour([] { return QColor(Qt::white); });
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 4, 10, 4);
    layout->addWidget(label_);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kGradient(QRectF(rect())));
    p.drawRoundedRect(QRectF(rect()), 10, 10);
  }

 private:
  TextLabel* label_;
};

QWidget* header(const PlanHeader& h) {
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("planHeader"));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 4, 0, 4);
  layout->setSpacing(0);
  if (!h.title.isEmpty()) layout->addWidget(new TextLabel(h.title, TextStyle{16, 800}), 0, Qt::AlignVCenter);
  if (!h.badge.isEmpty()) {
    layout->addSpacing(10);
    layout->addWidget(new Badge(h.badge), 0, Qt::AlignVCenter);
  }
  layout->addStretch(1);
  if (!h.price.isEmpty() || !h.note.isEmpty()) {
    auto* column = new QWidget;
    auto* c = new QVBoxLayout(column);
    c->setContentsMargins(0, 0, 0, 0);
    c->setSpacing(0);
    auto* price = new TextLabel(h.price, TextStyle{20, 900});
    price->setColour([] { return kAccent(); });
    price->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* note = new TextLabel(h.note, TextStyle{12});
    note->setColour(inkSoft);
    note->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    if (!h.price.isEmpty()) c->addWidget(price);
    else delete price;
    if (!h.note.isEmpty()) c->addWidget(note);
    else delete note;
    layout->addWidget(column, 0, Qt::AlignVCenter);
  }
  return row;
}

}  // namespace

// ---- RunsText ----

struct RunsText::Laid {
  qreal width = 0;
  qreal scale = 0;
  // The lines; when the text goes on beyond them, the last one shown is
  // `tail` instead (that line cut to fit with an ellipsis), at `tailY`.
  std::unique_ptr<QTextLayout> layout;
  std::unique_ptr<QTextLayout> tail;
  int lines = 0;
  qreal tailY = 0;
  qreal height = 0;
};

RunsText::RunsText(QList<PlanRun> runs, TextStyle style, int boldWeight, std::function<QColor()> colour,
                   QWidget* parent)
    : QWidget(parent), runs_(std::move(runs)), style_(style), boldWeight_(boldWeight), colour_(std::move(colour)) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  const qsizetype limit = qMin<qsizetype>(TextLabel::kMaxShownChars, kMaxLines * TextLabel::kMaxLineChars);
  for (const PlanRun& r : runs_) {
    qsizetype take = qMin(r.text.size(), limit - shown_.size());
    if (take < r.text.size()) {
      cut_ = true;
      if (take > 0 && r.text[take - 1].isHighSurrogate()) --take;  // never half a pair
    }
    if (r.bold && take > 0) boldRanges_.append({static_cast<int>(shown_.size()), static_cast<int>(take)});
    shown_ += QStringView(r.text).first(take);
    if (cut_) break;
  }
  // QTextLayout keeps a plain '\n' inside a line; a line separator ends it.
  shown_.replace(u'\n', QChar::LineSeparator);
  setAccessibleName(shownPart(text(), TextLabel::kMaxShownChars));
}

QString RunsText::text() const {
  QString all;
  for (const PlanRun& r : runs_) all += r.text;
  return all;
}

RunsText::~RunsText() = default;

const RunsText::Laid& RunsText::layout(qreal width) const {
  const ScaledFont base = scaledAppFont(style_);
  const auto first = std::begin(laid_);
  for (auto kept = first; kept != std::end(laid_); ++kept) {
    if (*kept && (*kept)->width == width && (*kept)->scale == base.scale) {
      std::rotate(first, kept, kept + 1);
      return *laid_[0];
    }
  }
  ++layoutsBuilt_;
  // The oldest goes.
  std::rotate(first, std::end(laid_) - 1, std::end(laid_));
  laid_[0] = std::make_unique<Laid>();
  Laid& laid = *laid_[0];
  laid.width = width;
  laid.scale = base.scale;
  TextStyle boldStyle = style_;
  boldStyle.weight = boldWeight_;
  const ScaledFont bold = scaledAppFont(boldStyle);
  const qreal lineWidth = qMax<qreal>(1, width) * base.scale;
  const qreal lineHeight = style_.px * (style_.lineHeight > 0 ? style_.lineHeight : 1.3) * base.scale;

  // `text` from `from` on, laid out in at most `most` lines (and one more
  // when there is more text, not shown), its lines from `y` down.
  const auto layOut = [&](const QString& text, int from, int most, qreal y) {
    QList<QTextLayout::FormatRange> formats;
    for (const auto& [start, length] : boldRanges_) {
      const int begin = qMax(start, from) - from;
      const int end = static_cast<int>(qMin<qsizetype>(start + length, from + text.size())) - from;
      if (begin >= end) continue;
      QTextCharFormat f;
      f.setFont(bold.font);
      formats.push_back({begin, end - begin, f});
    }
    auto layout = std::make_unique<QTextLayout>(text, base.font);
    // Kept for the paints at this width, which would otherwise shape it all again.
    layout->setCacheEnabled(true);
    layout->setFormats(formats);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->beginLayout();
    for (;;) {
      QTextLine line = layout->createLine();
      if (!line.isValid()) break;
      line.setLineWidth(lineWidth);
      line.setPosition(QPointF(0, y + (lineHeight - line.height()) / 2));
      if (layout->lineCount() > most) break;
      y += lineHeight;
    }
    layout->endLayout();
    return layout;
  };

  // No line holds more than twice the characters of average width that
  // fit it: the rest never reaches the layout, which would otherwise shape
  // it and look through all of a long word for a place to break each line.
  const qreal average = qMax<qreal>(1, QFontMetricsF(base.font).averageCharWidth());
  const qsizetype room = kMaxLines * qMax<qsizetype>(16, static_cast<qsizetype>(std::ceil(2 * lineWidth / average)));
  QString text = shown_;
  bool cut = cut_;
  if (room < text.size()) {
    cut = true;
    text.truncate(text[room - 1].isHighSurrogate() ? room - 1 : room);
  }
  laid.layout = layOut(text, 0, kMaxLines, 0);
  const int count = laid.layout->lineCount();
  // A line after the last one shown (an empty one at the very end is no
  // text) says the text goes on.
  cut |= count > kMaxLines && laid.layout->lineAt(kMaxLines).textLength() > 0;
  laid.lines = qMin(count, kMaxLines);
  laid.height = laid.lines * lineHeight / base.scale;
  if (cut && laid.lines > 0) {
    // The last line shown is laid out again on its own, cut to fit with the
    // ellipsis (measured in the bold face when any of it is bold, which is
    // the wider); the lines above it stay as they are.
    const QTextLine last = laid.layout->lineAt(laid.lines - 1);
    const int start = last.textStart();
    bool boldTail = false;
    for (const auto& [from, length] : boldRanges_) boldTail |= from + length > start;
    const QFontMetricsF metrics(boldTail ? bold.font : base.font);
    const QString tail = QStringView(text).sliced(start, last.textLength()).trimmed().toString();
    --laid.lines;
    laid.tailY = laid.lines * lineHeight;
    laid.tail = layOut(metrics.elidedText(tail + QChar(u'\u2026'), Qt::ElideRight, lineWidth), start, 1,
                       laid.tailY);
  }
  return laid;
}

QStringList RunsText::shownLines(int width) const {
  const Laid& laid = layout(width);
  QStringList lines;
  const QString text = laid.layout->text();
  for (int i = 0; i < laid.lines; ++i) {
    const QTextLine line = laid.layout->lineAt(i);
    lines << text.mid(line.textStart(), line.textLength());
  }
  if (laid.tail) lines << laid.tail->text();
  return lines;
}

int RunsText::heightForWidth(int width) const { return static_cast<int>(std::ceil(layout(width).height)); }

QSize RunsText::sizeHint() const { return QSize(200, heightForWidth(200)); }

QSize RunsText::minimumSizeHint() const { return QSize(40, heightForWidth(width() > 0 ? width() : 200)); }

void RunsText::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setPen(colour_());
  const Laid& laid = layout(width());
  const qreal scale = scaledAppFont(style_).scale;
  p.scale(1 / scale, 1 / scale);
  // The lines shown alone: not the one the tail stands in for, nor the one
  // after it.
  const QRectF lines(0, 0, width() * scale, laid.tail ? laid.tailY : laid.height * scale);
  p.save();
  p.setClipRect(lines);
  laid.layout->draw(&p, QPointF(0, 0), {}, lines);
  p.restore();
  if (laid.tail) laid.tail->draw(&p, QPointF(0, 0));
}

// ---- PlanContent ----

std::optional<Icon> PlanContent::iconOf(const PlanLine& line) {
  if (line.icon != PlanIcon::none) return kitIcon(line.icon);
  if (line.red) return Icon::priceTag;
  return std::nullopt;
}

QColor PlanContent::iconColourOf(const PlanLine& line) {
  if (!line.red && (line.icon == PlanIcon::check)) return kGood();
  return kAccent();
}

PlanContent::PlanContent(const QString& description, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("planContent"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  const QString text = cappedDescription(description);
  if (text.isEmpty()) return;

  if (const auto features = buildJson(text, kMaxBlocks)) {
    shown_ = Shown::features;
    for (const PlanFeature& f : features->first(qMin<qsizetype>(features->size(), kMaxBlocks))) {
      auto* label = new RunsText({PlanRun{f.text, false}}, TextStyle{13, 400, 0, 1.45}, 800,
                                 f.supported ? std::function<QColor()>([] { return kInk(); })
                                             : std::function<QColor()>(inkSoft));
      column->addWidget(bulletRow(label, f.supported ? Icon::checkCircle : Icon::cancel,
                                  f.supported ? std::function<QColor()>([] { return kGood(); })
                                              : std::function<QColor()>([] { return kDanger(); })));
    }
    if (features->size() > kMaxBlocks) column->addWidget(moreBlocks());
    return;
  }

  const QList<PlanBlock> blocks = parsePlanHtml(text, kMaxBlocks);
  if (blocks.isEmpty()) {
    // One paragraph, ending as a long line does.
    shown_ = Shown::plain;
    column->addWidget(new RunsText({PlanRun{plainText(text), false}}, TextStyle{13, 400, 0, 1.5}, 400, inkSoft));
    return;
  }
  shown_ = Shown::blocks;
  qsizetype shown = qMin<qsizetype>(blocks.size(), kMaxBlocks);
  // A divider just before the ellipsis would part nothing.
  if (shown < blocks.size() && std::holds_alternative<PlanRule>(blocks[shown - 1])) --shown;
  for (const PlanBlock& block : blocks.first(shown)) {
    if (std::holds_alternative<PlanRule>(block)) {
      column->addWidget(new GapRule);
    } else if (const auto* h = std::get_if<PlanHeader>(&block)) {
      column->addWidget(header(*h));
    } else {
      const PlanLine& line = std::get<PlanLine>(block);
      const bool red = line.red;
      auto* text = new RunsText(line.spans, TextStyle{13, red ? 700 : 400, 0, 1.45}, 800,
                                red ? std::function<QColor()>([] { return kAccent(); })
                                    : std::function<QColor()>(inkSoft));
      text->setObjectName(QStringLiteral("planLine"));
      if (const std::optional<Icon> icon = iconOf(line)) {
        const QColor colour = iconColourOf(line);
        const bool good = colour == kGood();
        column->addWidget(bulletRow(text, *icon, [good] { return good ? kGood() : kAccent(); }));
      } else {
        column->addWidget(padded(text, 3, 3));
      }
    }
  }
  if (shown < blocks.size()) column->addWidget(moreBlocks());
}

}  // namespace tarnwick::app
