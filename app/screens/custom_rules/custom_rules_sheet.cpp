/*
 * Shows the user's routing rules in a bottom sheet and lets them be switched, added, edited and
 * deleted. The sheet works on rules_, its own copy: edit and remove change it, sync redraws at
 * once, and persist saves it and takes back the list the connection then holds. sync also runs on
 * the connection's changed(). The coroutines wait for dialogs and saves during which the sheet may
 * go away, so after such a wait they check a QPointer to the sheet, then shown(), before touching
 * its members.
 */
#include "app/screens/custom_rules/custom_rules_sheet.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "app/async/spawn.h"
#include "app/connection/screen_connection.h"
#include "app/l10n/app_loc.h"
#include "app/screens/custom_rules/rule_editor.h"
#include "app/ui/controls.h"
#include "app/ui/glass.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/overlay_routes.h"
#include "app/ui/text_label.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {
namespace {

constexpr int kRowGap = 8;
constexpr int kRowRadius = 5;
constexpr qreal kOffOpacity = 0.45;
constexpr int kPillMaxWidth = 110;
constexpr int kEmptyPadding = 28;
constexpr int kAddHeight = 48;

// The action's pill: its label in its colour on that colour at 10 %.
class ActionPill : public QWidget {
 public:
  // The look is kept, since paintEvent needs the colour again for the ground.
  explicit ActionPill(RuleAction action) : look_(ruleActionLook(action)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(9, 4, 9, 4);
    auto* label = new TextLabel(look_.label, TextStyle{12, 700});
    label->setColour(look_.colour);
    layout->addWidget(label);
    setMaximumWidth(kPillMaxWidth);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The colour is a function called at every paint, so the pill follows whatever it returns
    // then.
    QColor ground = look_.colour();
    ground.setAlphaF(0.1);
    painter.setBrush(ground);
    // Half the height as radius gives round ends, such as 12 for a pill 24 high.
    const qreal r = height() / 2.0;
    painter.drawRoundedRect(QRectF(rect()), r, r);
  }

 private:
  RuleActionLook look_;
};

// The row's surface: kGlassFillStrong, radius 5.
class RowSurface : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kGlassFillStrong());
    painter.drawRoundedRect(QRectF(rect()), kRowRadius, kRowRadius);
  }
};

// The focus frame over a row, above its (possibly faded) surface.
class FocusFrame : public QWidget {
 public:
  explicit FocusFrame(QWidget* parent) : QWidget(parent) {
    // The frame covers the whole row, delete button included, and would otherwise take the clicks
    // meant for them.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(kAccent(), 2));
    painter.setBrush(Qt::NoBrush);
    // A 2 px pen reaches 1 px to either side of its path, so the path is moved in by 1 to keep the
    // line from being cut at the edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), kRowRadius, kRowRadius);
  }
};

// One rule: kind icon, value over kind label, action pill and delete. While
// custom rules are off it is faded and does nothing, but still takes the
// keyboard focus.
class RuleRow : public QWidget {
 public:
  // onTap is kept for the mouse and the keys, while onDelete moves into the button's click
  // handler.
  RuleRow(const CustomRule& rule, bool on, std::function<void()> onTap,
          std::function<void()> onDelete)
      : on_(on), onTap_(std::move(onTap)) {
    setObjectName(QString::fromLatin1(CustomRulesSheet::kRowName));
    setFocusPolicy(Qt::StrongFocus);
    const RuleKindLook kind = ruleKindLook(rule.kind);
    // The screen reader gets value, kind and action as one text, because the row is a plain widget
    // with nothing to read out itself.
    setAccessibleName(rule.value + QStringLiteral(", ") + kind.label + QStringLiteral(", ") +
                      ruleActionLook(rule.action).label);
    if (on_) setCursor(Qt::PointingHandCursor);

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    surface_ = new RowSurface;
    outer->addWidget(surface_);
    auto* row = new QHBoxLayout(surface_);
    row->setContentsMargins(12, 10, 6, 10);
    row->setSpacing(0);
    row->addWidget(new IconView(kind.icon, 18, kInkSoft));
    row->addSpacing(10);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* value = new TextLabel(rule.value, TextStyle{14, 700});
    value->setColour(kInk);
    // Ignored lets a long value shrink to the room left over. With its natural width it could push
    // the pill and the delete button out of the row.
    value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* label = new TextLabel(kind.label, TextStyle{11.5, 400});
    label->setColour(kInkFaint);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(value);
    texts->addWidget(label);
    row->addLayout(texts, 1);
    row->addSpacing(6);
    row->addWidget(new ActionPill(rule.action));
    auto* del = new IconButton(Icon::trash, L().rulesDelete(), kInkSoft);
    del->setObjectName(QString::fromLatin1(CustomRulesSheet::kDeleteName));
    del->setEnabled(on_);
    QObject::connect(del, &QAbstractButton::clicked, del, [onDelete = std::move(onDelete)] { onDelete(); });
    row->addWidget(del);
    if (!on_) {
      // The effect sits on surface_ alone and fades everything inside it. setGraphicsEffect makes
      // the surface its owner.
      auto* fade = new QGraphicsOpacityEffect(surface_);
      fade->setOpacity(kOffOpacity);
      surface_->setGraphicsEffect(fade);
    }
    // A child of the row and not of surface_, so it stays at full strength when the surface is
    // faded. It is in no layout, so its geometry has to be set by hand on focus and on resize.
    frame_ = new FocusFrame(this);
    frame_->hide();
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    // The release must still lie inside the row, so pressing and then dragging off it cancels the
    // tap.
    if (on_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
      onTap_();
    }
  }
  // Accepting the press is what brings the release to this row. QWidget ignores it by default, and
  // it would pass on to the parent.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
        event->key() == Qt::Key_Space) {
      // The keys are used up even while the rules are off, so they do nothing and do not reach a
      // parent either.
      if (on_) onTap_();
      return;
    }
    QWidget::keyPressEvent(event);
  }
  void focusInEvent(QFocusEvent* event) override {
    frame_->setGeometry(rect());
    // Raised above the surface, which covers the same area.
    frame_->raise();
    frame_->show();
    QWidget::focusInEvent(event);
  }
  void focusOutEvent(QFocusEvent* event) override {
    frame_->hide();
    QWidget::focusOutEvent(event);
  }
  void resizeEvent(QResizeEvent*) override { frame_->setGeometry(rect()); }

 private:
  bool on_;
  std::function<void()> onTap_;
  QWidget* surface_;
  FocusFrame* frame_;
};

// A hint: a 15 px icon and a wrapping text; the strong one in the warning
// colour with a clock.
QWidget* hintRow(const QString& text, bool strong) {
  // The box starts without a parent and gets one when the caller adds it to a layout.
  auto* box = new QWidget;
  box->setObjectName(QString::fromLatin1(CustomRulesSheet::kHintName));
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  auto* icon = strong ? new IconView(Icon::clock, 15, kWarn) : new IconView(Icon::info, 15, kInkFaint);
  // Aligned to the top, so the icon stays beside the first line when the text wraps.
  row->addWidget(icon, 0, Qt::AlignTop);
  auto* label = new TextLabel(text, TextStyle{12.5, strong ? 600 : 400, 0, 1.45});
  label->setColour(strong ? std::function<QColor()>(kWarn) : std::function<QColor()>(kInkSoft));
  label->setMaxLines(12);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  row->addWidget(label, 1);
  return box;
}

void clearLayout(QVBoxLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    // Deleting a layout item leaves its widget alone, so the widget needs its own call.
    // deleteLater lets a handler of that widget that is still running return before it goes.
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
}

// The one-button dialog: `text` and "Got it".
QCoro::Task<> tell(QWidget* context, QString text) {
  const RouteBuilder builder = [text](OverlayRoute* route) {
    // The button's handler keeps a guarded pointer, which turns null if the route is deleted
    // first, so a late press does nothing.
    QPointer<OverlayRoute> guard(route);
    return new GlassDialog(QString(), GlassDialog::text(text),
                           {new GlassDialogAction(L().homeGotIt(), [guard] {
                             if (guard) guard->pop();
                           }, true)});
  };
  // The task has a name for the reason given in showCustomRulesSheet.
  QCoro::Task<std::optional<bool>> shown = showGlassDialog<bool>(context, builder);
  co_await shown;
}

}  // namespace

// ---- FilledButton ----

FilledButton::FilledButton(Icon icon, QString label, QWidget* parent)
    : QAbstractButton(parent), icon_(icon) {
  setText(label);
  setCursor(Qt::PointingHandCursor);
  setMinimumHeight(kAddHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize FilledButton::sizeHint() const {
  const QFontMetrics metrics(appFont(TextStyle{15, 700}));
  // Icon 20, gap 8 and 32 for both sides together: a label 60 px wide asks for 120 by 48.
  return {metrics.horizontalAdvance(text()) + 20 + 8 + 32, kAddHeight};
}

void FilledButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(isEnabled() ? 1.0 : 0.45);
  painter.setPen(Qt::NoPen);
  QColor fill = kAccentFill();
  if (isDown()) fill = fill.darker(110);
  painter.setBrush(fill);
  painter.drawRoundedRect(QRectF(rect()), 4, 4);
  if (hasFocus()) {
    painter.setPen(QPen(Qt::white, 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 3, 3);
  }
  const QFont font = appFont(TextStyle{15, 700});
  const int textWidth = QFontMetrics(font).horizontalAdvance(text());
  // Icon, gap and label are centred as one group. At a width of 300 and a label of 60 the group is
  // 88 wide, so the icon starts at 106 and the label 28 further on, at 134.
  const qreal left = (width() - (20 + 8 + textWidth)) / 2.0;
  paintIcon(painter, QRectF(left, (height() - 20) / 2.0, 20, 20), icon_, Qt::white);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(QRectF(left + 28, 0, textWidth + 2, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   text());
}

// ---- CustomRulesSheet ----

CustomRulesSheet::CustomRulesSheet(std::shared_ptr<ScreenConnection> connection,
                                   OverlayRoute* route, QWidget* parent)
    : QWidget(parent),
      connection_(std::move(connection)),
      route_(route),
      rules_(connection_->customRules()) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 4, 0, 16);
  column->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(kSideMargin, 0, 12, 0);
  auto* title = new TextLabel(L().rulesTitle(), TextStyle{18, 800});
  title->setColour(kInk);
  header->addWidget(title, 1);
  auto* close = new IconButton(Icon::close, L().rulesClose(), kInkSoft);
  close->setObjectName(QString::fromLatin1(kCloseName));
  connect(close, &QAbstractButton::clicked, this, [this] {
    // Pops only while the route is active, so a click that comes after the sheet was closed does
    // not pop again.
    if (shown()) route_->pop();
  });
  header->addWidget(close);
  column->addLayout(header);
  column->addSpacing(10);

  source_ = new SegmentedBar(
      {{Icon::shieldCheck, L().homeRulesDefault(), QStringLiteral("default")},
       {Icon::sliders, L().homeRulesCustom(), QStringLiteral("custom")}},
      {}, [this](const QString& value) {
        // Only the two ids given above can arrive here, so anything but "custom" means the default
        // rules.
        spawn(setOn(value == u"custom"), QStringLiteral("rules switch"));
      }, 2);
  source_->setObjectName(QString::fromLatin1(kSourceName));
  auto* sourceRow = new QHBoxLayout;
  sourceRow->setContentsMargins(kSideMargin, 0, kSideMargin, 0);
  sourceRow->addWidget(source_);
  column->addLayout(sourceRow);
  column->addSpacing(12);

  auto* content = new QWidget;
  auto* list = new QVBoxLayout(content);
  list->setContentsMargins(0, 0, 0, 0);
  list->setSpacing(0);
  hintsBox_ = new QWidget;
  hintsLayout_ = new QVBoxLayout(hintsBox_);
  hintsLayout_->setContentsMargins(0, 0, 0, 0);
  hintsLayout_->setSpacing(6);
  list->addWidget(hintsBox_);
  list->addSpacing(6);
  empty_ = new TextLabel(L().rulesEmpty(), TextStyle{13, 400});
  empty_->setObjectName(QString::fromLatin1(kEmptyName));
  empty_->setColour(kInkFaint);
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setMaxLines(4);
  emptyBox_ = new QWidget;
  auto* emptyColumn = new QVBoxLayout(emptyBox_);
  emptyColumn->setContentsMargins(0, kEmptyPadding, 0, kEmptyPadding);
  emptyColumn->addWidget(empty_);
  list->addWidget(emptyBox_);
  listBox_ = new QWidget;
  listLayout_ = new QVBoxLayout(listBox_);
  listLayout_->setContentsMargins(0, 0, 0, 0);
  listLayout_->setSpacing(kRowGap);
  list->addWidget(listBox_);
  list->addStretch();
  column->addWidget(new CenteredScroll(content, QMargins(kSideMargin, 0, kSideMargin, 12)), 1);

  add_ = new FilledButton(Icon::plus, L().rulesAdd());
  add_->setObjectName(QString::fromLatin1(kAddName));
  connect(add_, &QAbstractButton::clicked, this, [this] {
    // No index means a new rule.
    spawn(edit(std::nullopt), QStringLiteral("rules add"));
  });
  auto* addRow = new QHBoxLayout;
  addRow->setContentsMargins(kSideMargin, 8, kSideMargin, 0);
  addRow->addWidget(add_);
  column->addLayout(addRow);

  // connection_ is used because the parameter was moved from above. With the sheet as receiver the
  // link ends when the sheet goes, though the connection itself may live on.
  connect(connection_.get(), &ScreenConnection::changed, this, [this] { sync(); });
  // Comes last, because it touches the switch, the add button and the boxes, which must all exist
  // by now.
  sync();
}

// After an await, check the QPointer first and call this second: on a deleted sheet the call
// itself would already read freed memory.
bool CustomRulesSheet::shown() const { return route_ && route_->isActive(); }

QStringList CustomRulesSheet::hints() const { return shownHints_; }

void CustomRulesSheet::sync() {
  // The switch is read from the connection but the rules from rules_, so a changed() that arrives
  // while a save is running does not bring the old list back on screen.
  const bool on = connection_->customRulesOn();
  source_->setSelected(on ? QStringLiteral("custom") : QStringLiteral("default"));
  add_->setEnabled(on);

  QList<std::pair<QString, bool>> hints;
  hints.append({on ? L().rulesSmartOnlyHint() : L().rulesDefaultHint(), false});
  // The hint on order is of use only from two rules on.
  if (on && rules_.size() >= 2) hints.append({L().rulesOrderHint(), false});
  // This one does not depend on the switch: turning custom rules off can also differ from what is
  // running.
  if (connection_->rulesDifferFromRunning()) hints.append({L().rulesSavedNextConn(), true});
  QStringList texts;
  for (const auto& [text, strong] : hints) texts.append(text);
  // Hints are rebuilt only when a text changes. Comparing texts is enough, because each of them
  // has a fixed strength.
  if (texts != shownHints_) {
    shownHints_ = texts;
    clearLayout(hintsLayout_);
    for (const auto& [text, strong] : hints) hintsLayout_->addWidget(hintRow(text, strong));
  }
  // While custom rules are off an empty list shows no message, as nothing can be added then.
  emptyBox_->setVisible(on && rules_.isEmpty());
  syncRows();
}

void CustomRulesSheet::syncRows() {
  const bool on = connection_->customRulesOn();
  // The switch is part of the comparison, because a row is built either active or faded and cannot
  // change later. When neither part changed the rows stay, and with them the keyboard focus.
  const std::pair<QList<CustomRule>, bool> want{rules_, on};
  if (shownRows_ == want) return;
  shownRows_ = want;
  clearLayout(listLayout_);
  rows_.clear();
  for (int i = 0; i < rules_.size(); ++i) {
    // The handlers hold the index, not the rule. That works because a changed list builds new rows
    // here, and edit and remove check the index again.
    auto* row = new RuleRow(
        rules_[i], on, [this, i] { spawn(edit(i), QStringLiteral("rules edit")); },
        [this, i] { spawn(remove(i), QStringLiteral("rules delete")); });
    listLayout_->addWidget(row);
    rows_.append(row);
  }
}

QCoro::Task<> CustomRulesSheet::setOn(bool on) {
  if (on == connection_->customRulesOn()) co_return;
  const QPointer<CustomRulesSheet> self(this);
  // A copy in the coroutine keeps the connection alive through the save even if the sheet and its
  // member are gone by then.
  const std::shared_ptr<ScreenConnection> connection = connection_;
  co_await connection->setCustomRulesOn(on);
  if (!self || !self->shown()) co_return;
  // The connection's list replaces the copy, so the sheet shows what is in force after the switch.
  rules_ = connection->customRules();
  sync();
}

QCoro::Task<> CustomRulesSheet::edit(std::optional<int> index) {
  if (index && (*index < 0 || *index >= rules_.size())) co_return;
  const QPointer<CustomRulesSheet> self(this);
  // The limit concerns adding only, as an edit does not make the list longer.
  if (!index && rules_.size() >= CustomRules::kMaxRules) {
    co_await tell(this, L().rulesErrTooMany(arg::MaxRules{CustomRules::kMaxRules}));
    co_return;
  }
  std::optional<CustomRule> initial;
  QList<CustomRule> others = rules_;
  // takeAt both returns the rule and removes it from the copy. With rules A, B, C and index 1, the
  // editor starts from B and gets A and C as the others.
  if (index) initial = others.takeAt(*index);
  const std::optional<CustomRule> rule = co_await showRuleEditor(this, initial, others);
  if (!rule || !self || !self->shown()) co_return;
  // rules_ is read again after the editor closes, as it may have been replaced meanwhile. For the
  // same reason the index is checked a second time.
  QList<CustomRule> next = rules_;
  if (index) {
    if (*index >= next.size()) co_return;
    next[*index] = *rule;
  } else {
    next.append(*rule);
  }
  rules_ = next;
  // The change is shown before it is saved, so the sheet does not wait for the save.
  sync();
  co_await persist();
}

QCoro::Task<> CustomRulesSheet::remove(int index) {
  if (index < 0 || index >= rules_.size()) co_return;
  const QPointer<CustomRulesSheet> self(this);
  // The rule itself is remembered along with its index, both for the dialog's text and for the
  // check after it.
  const CustomRule rule = rules_[index];
  const RouteBuilder builder = [rule](OverlayRoute* route) {
    QPointer<OverlayRoute> guard(route);
    const QString body = L().rulesDeleteBody(arg::RuleValue{rule.value},
                                             arg::ActionLabel{ruleActionLook(rule.action).label});
    return new GlassDialog(L().rulesDeleteTitle(), GlassDialog::text(body),
                           {new GlassDialogAction(L().cancel(), [guard] {
                              if (guard) guard->pop(false);
                            }),
                            new GlassDialogAction(L().rulesDelete(), [guard] {
                              if (guard) guard->pop(true);
                            }, false, true)});
  };
  QCoro::Task<std::optional<bool>> asked = showGlassDialog<bool>(this, builder);
  const std::optional<bool> confirmed = co_await asked;
  // A dialog closed without a choice gives no value, which counts as no.
  if (!confirmed.value_or(false) || !self || !self->shown()) co_return;
  // The list may have changed behind the dialog. If A was to go from A, B and only B is left,
  // index 0 now means B, and nothing is deleted.
  if (index >= rules_.size() || !(rules_[index] == rule)) co_return;
  QList<CustomRule> next = rules_;
  next.removeAt(index);
  rules_ = next;
  sync();
  co_await persist();
}

QCoro::Task<> CustomRulesSheet::persist() {
  const QPointer<CustomRulesSheet> self(this);
  const std::shared_ptr<ScreenConnection> connection = connection_;
  // The switch is passed as it stands, so saving the rules does not turn it.
  co_await connection->saveCustomRules(rules_, connection->customRulesOn());
  if (!self || !self->shown()) co_return;
  // What the connection holds after saving is what counts, so the copy is taken from there and not
  // assumed to match.
  rules_ = connection->customRules();
  sync();
}

// Ends when the sheet is closed. Its result is not used, because the sheet saves each change
// itself.
QCoro::Task<> showCustomRulesSheet(QWidget* context, std::shared_ptr<ScreenConnection> connection) {
  RouteOptions options;
  options.heights = SheetHeights{0.82, 0.45, 0.95};
  options.maxWidth = CustomRulesSheet::kWidth;
  // Builder and task by name: GCC 12 destroys the captures of a lambda
  // made inside a co_await expression twice.
  const RouteBuilder builder = [connection](OverlayRoute* route) {
    return new CustomRulesSheet(connection, route);
  };
  QCoro::Task<std::optional<bool>> shown = showBottomSheet<bool>(context, builder, options);
  co_await shown;
}

}  // namespace tarnwick::app
