#include "app/screens/plans/plan_content.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>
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
  QString text;
  QList<QTextLayout::FormatRange> formats;
  std::unique_ptr<QTextLayout> layout;
  qreal height = 0;
};

RunsText::RunsText(QList<PlanRun> runs, TextStyle style, int boldWeight, std::function<QColor()> colour,
                   QWidget* parent)
    : QWidget(parent), runs_(std::move(runs)), style_(style), boldWeight_(boldWeight), colour_(std::move(colour)) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setAccessibleName(text());
}

QString RunsText::text() const {
  QString all;
  for (const PlanRun& r : runs_) all += r.text;
  return all;
}

RunsText::~RunsText() = default;

const RunsText::Laid& RunsText::layout(qreal width) const {
  const ScaledFont base = scaledAppFont(style_);
  for (auto& kept : laid_) {
    if (kept && kept->width == width && kept->scale == base.scale) {
      std::swap(kept, laid_[0]);
      return *laid_[0];
    }
  }
  ++layoutsBuilt_;
  std::swap(laid_[0], laid_[1]);
  laid_[0] = std::make_unique<Laid>();
  Laid& laid = *laid_[0];
  laid.width = width;
  laid.scale = base.scale;
  TextStyle boldStyle = style_;
  boldStyle.weight = boldWeight_;
  const ScaledFont bold = scaledAppFont(boldStyle);
  for (const PlanRun& r : runs_) {
    if (r.bold) {
      QTextCharFormat f;
      f.setFont(bold.font);
      laid.formats.push_back({static_cast<int>(laid.text.size()), static_cast<int>(r.text.size()), f});
    }
    laid.text += r.text;
  }
  laid.text.replace(u'\n', QChar::LineSeparator);
  laid.layout = std::make_unique<QTextLayout>(laid.text, base.font);
  laid.layout->setFormats(laid.formats);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  laid.layout->setTextOption(option);
  const qreal lineHeight = style_.px * (style_.lineHeight > 0 ? style_.lineHeight : 1.3) * base.scale;
  laid.layout->beginLayout();
  qreal y = 0;
  for (;;) {
    QTextLine line = laid.layout->createLine();
    if (!line.isValid()) break;
    line.setLineWidth(qMax<qreal>(1, width) * base.scale);
    line.setPosition(QPointF(0, y + (lineHeight - line.height()) / 2));
    y += lineHeight;
  }
  laid.layout->endLayout();
  laid.height = y / base.scale;
  return laid;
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
  laid.layout->draw(&p, QPointF(0, 0));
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

  if (const auto features = buildJson(text)) {
    shown_ = Shown::features;
    for (const PlanFeature& f : *features) {
      auto* label = new RunsText({PlanRun{f.text, false}}, TextStyle{13, 400, 0, 1.45}, 800,
                                 f.supported ? std::function<QColor()>([] { return kInk(); })
                                             : std::function<QColor()>(inkSoft));
      column->addWidget(bulletRow(label, f.supported ? Icon::checkCircle : Icon::cancel,
                                  f.supported ? std::function<QColor()>([] { return kGood(); })
                                              : std::function<QColor()>([] { return kDanger(); })));
    }
    return;
  }

  const QList<PlanBlock> blocks = parsePlanHtml(text);
  if (blocks.isEmpty()) {
    shown_ = Shown::plain;
    auto* paragraph = new TextLabel(plainText(text), TextStyle{13, 400, 0, 1.5});
    paragraph->setColour(inkSoft);
    paragraph->setMaxLines(1000);
    column->addWidget(paragraph);
    return;
  }
  shown_ = Shown::blocks;
  for (const PlanBlock& block : blocks) {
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
}

}  // namespace tarnwick::app
