/*
 * Builds the rows of the settings page and the card that stacks them. leadLine() lays out the icon
 * and the two labels for both SettingsRow and SettingsSwitchRow, which then append their own end
 * widgets to the line it returns. The labels start out empty, so construction has to be followed
 * by setTexts(). Taps leave through the callbacks given to the constructors: an InkWell carries
 * them in SettingsRow and LangRow, the switch's clicked signal in SettingsSwitchRow.
 */
#include "app/screens/settings/settings_rows.h"

#include <QBoxLayout>
#include <QPainter>

#include "app/ui/controls.h"
#include "app/ui/fit_text.h"
#include "app/ui/glass.h"
#include "app/ui/text_label.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {
namespace {

// The colour is passed as a function, not a value, so it can be asked for again after the palette
// changes.
TextLabel* styledLabel(const TextStyle& style, std::function<QColor()> colour, QWidget* parent) {
  auto* l = new TextLabel({}, style, parent);
  l->setColour(std::move(colour));
  return l;
}

// The lead icon, then the title over the subtitle taking the free width.
QHBoxLayout* leadLine(QWidget* owner, Icon icon, TextLabel** title, TextLabel** subtitle) {
  auto* line = new QHBoxLayout(owner);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(14);
  line->addWidget(new AccentTile(icon, 42, 20, 5, owner), 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  *title = styledLabel(TextStyle{15, 700}, [] { return kInk(); }, owner);
  *subtitle = styledLabel(TextStyle{12, 400}, kInkSoft, owner);
  (*subtitle)->setMaxLines(3);
  texts->addWidget(*title);
  texts->addWidget(*subtitle);
  line->addLayout(texts, 1);
  return line;
}

// The row divider: 1 px in the glass stroke, inset 72 and 14.
class RowDivider : public QWidget {
 public:
  explicit RowDivider(QWidget* parent = nullptr) : QWidget(parent) { setFixedHeight(1); }

 protected:
  void paintEvent(QPaintEvent*) override {
    // 72 is where the titles start: 16 of row margin, the 42 px tile and 14 of spacing. At a width
    // of 400 the line is 314 px long; below 86 the max() keeps it from going negative.
    QPainter(this).fillRect(QRect(72, 0, std::max(0, width() - 72 - 14), 1), kGlassStroke());
  }
};

}  // namespace

SettingsCard::SettingsCard(QWidget* parent) : QWidget(parent) {
  auto* content = new QWidget;
  rows_ = new QVBoxLayout(content);
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(0);
  GlassStyle style;
  style.radius = 6;
  style.insets = QMargins(0, 4, 0, 4);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new GlassPanel(content, style));
}

void SettingsCard::addRow(QWidget* row) {
  // The divider goes in ahead of a row. The first row sees a count of 0 and gets none, so three
  // rows have two dividers and none trails the last.
  if (count_++ > 0) rows_->addWidget(new RowDivider);
  rows_->addWidget(row);
}

SettingsRow::SettingsRow(Icon icon, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent) {
  auto* content = new QWidget;
  QHBoxLayout* line = leadLine(content, icon, &title_, &subtitle_);
  value_ = new FitText(content);
  value_->setMaximumWidth(kValueWidth);
  value_->setAlignment(Qt::AlignRight);
  line->addWidget(value_, 0, Qt::AlignVCenter);
  // -10 px on top of the line's own spacing of 14 leaves a gap of 4 before the chevron.
  line->addSpacing(4 - 14);
  line->addWidget(new IconView(Icon::chevronRight, 20, kInkSoft, content), 0, Qt::AlignVCenter);
  ink_ = new InkWell(content, std::move(onTap), 0, QMargins(16, 12, 12, 12));
  ink_->setCursor(Qt::PointingHandCursor);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(ink_);
}

void SettingsRow::setTexts(const QString& title, const QString& subtitle, const QString& value) {
  title_->setText(title);
  subtitle_->setText(subtitle);
  value_->setText(value, TextStyle{13, 600});
  // Once hidden, an empty value takes no room in the layout and the texts get its width.
  value_->setVisible(!value.isEmpty());
}

QString SettingsRow::title() const { return title_->text(); }
QString SettingsRow::subtitle() const { return subtitle_->text(); }
QString SettingsRow::value() const { return value_->text(); }

SettingsSwitchRow::SettingsSwitchRow(Icon icon, std::function<void(bool)> onChange, QWidget* parent)
    : QWidget(parent) {
  QHBoxLayout* line = leadLine(this, icon, &title_, &subtitle_);
  // No InkWell brings margins here, so the zero ones set by leadLine() are replaced.
  line->setContentsMargins(16, 12, 16, 12);
  switch_ = new Switch(this);
  line->addWidget(switch_, 0, Qt::AlignVCenter);
  // setChecked() does not emit clicked, so setValue() never calls onChange back. An empty onChange
  // is allowed.
  connect(switch_, &QAbstractButton::clicked, this, [onChange = std::move(onChange)](bool on) {
    if (onChange) onChange(on);
  });
}

void SettingsSwitchRow::setTexts(const QString& title, const QString& subtitle) {
  title_->setText(title);
  subtitle_->setText(subtitle);
}

void SettingsSwitchRow::setValue(bool on) { switch_->setChecked(on); }

QString SettingsSwitchRow::title() const { return title_->text(); }

LangRow::LangRow(const QString& text, bool selected, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), selected_(selected) {
  auto* content = new QWidget;
  auto* line = new QHBoxLayout(content);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(10);
  // selected is captured by value and has no setter, so moving the choice means building new rows.
  label_ = styledLabel(TextStyle{15, selected ? 700 : 500},
                 [selected] { return selected ? kAccent() : kInk(); }, content);
  label_->setText(text);
  line->addWidget(label_, 1);
  if (selected) {
    line->addWidget(new IconView(Icon::checkCircle, 18, [] { return kAccent(); }, content), 0,
                    Qt::AlignVCenter);
  }
  ink_ = new InkWell(content, std::move(onTap), 4, QMargins(12, 11, 12, 11));
  ink_->setCursor(Qt::PointingHandCursor);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(ink_);
}

QString LangRow::label() const { return label_->text(); }

}  // namespace tarnwick::app
