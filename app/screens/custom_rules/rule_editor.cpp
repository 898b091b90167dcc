/*
 * Builds the dialog that adds or edits one rule, and checks what was typed before the dialog may
 * close with it. showRuleEditor opens a route whose builder calls RuleEditor::build; the controls
 * change kind_, action_ and the field, and save() passes these to checkRuleInput. A valid rule is
 * popped as the route's result, while a refused one leaves the dialog open with a message under
 * the field. Text changes and kind changes clear that message.
 */
#include "app/screens/custom_rules/rule_editor.h"

#include <QVBoxLayout>

#include "app/async/current_scheduler.h"
#include "app/l10n/app_loc.h"
#include "app/ui/controls.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/overlay_routes.h"
#include "app/ui/text_field.h"
#include "app/ui/text_label.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {
namespace {

constexpr int kBarGap = 6;
constexpr int kBeforeField = 12;
constexpr int kBeforeAction = 14;
constexpr int kLabelGap = 8;
constexpr int kBarLines = 4;
constexpr int kNoteLines = 20;

TextLabel* sectionLabel(const QString& text) {
  auto* label = new TextLabel(text, TextStyle{12.5, 700});
  label->setColour(kInkSoft);
  return label;
}

// Each item carries the kind's name as its value. The bar hands that name back when picked, and
// ruleKindFromName turns it into a kind again.
QList<SegmentedBar::Item> kindItems(std::initializer_list<RuleKind> kinds) {
  QList<SegmentedBar::Item> items;
  for (const RuleKind kind : kinds) {
    const RuleKindLook look = ruleKindLook(kind);
    items.append({look.icon, look.label, ruleKindName(kind)});
  }
  return items;
}

}  // namespace

// Gives the icon, label, field hint, scope note and whether to ask for a URL keyboard. An empty
// scope is meaningful: syncKind passes it on, so the note of the kind chosen before doesn't stay.
// The return after the switch covers values outside the enum.
RuleKindLook ruleKindLook(RuleKind kind) {
  switch (kind) {
    case RuleKind::domain:
      return {Icon::earth, L().rulesKindDomain(), L().rulesValueHintDomain(), {}, true};
    case RuleKind::keyword:
      return {Icon::textType, L().rulesKindKeyword(), L().rulesValueHintKeyword(),
              L().rulesKeywordScopeHint(), true};
    case RuleKind::ipCidr:
      return {Icon::network, L().rulesKindIp(), L().rulesValueHintIp(), L().rulesIpScopeHint(),
              false};
    case RuleKind::domainFull:
      return {Icon::globe, L().rulesKindDomainFull(), L().rulesValueHintDomainFull(), {}, true};
    case RuleKind::port:
      return {Icon::ethernetPort, L().rulesKindPort(), L().rulesValueHintPort(),
              L().rulesPortScopeHint(), false};
    case RuleKind::process:
      return {Icon::appsGrid, L().rulesKindProcess(), L().rulesValueHintProcessWin(),
              L().rulesProcessScopeHint(), false};
  }
  return {Icon::earth, {}, {}, {}, false};
}

RuleActionLook ruleActionLook(RuleAction action) {
  switch (action) {
    case RuleAction::proxy: return {Icon::planeTakeoff, L().rulesActionProxy(), kAccent};
    case RuleAction::direct: return {Icon::navigation, L().rulesActionDirect(), kGood};
    case RuleAction::reject: return {Icon::ban, L().rulesActionReject(), kDanger};
  }
  return {Icon::planeTakeoff, {}, kAccent};
}

RuleEditorCheck checkRuleInput(RuleKind kind, const QString& text, RuleAction action,
                               const QList<CustomRule>& others) {
  const RuleNormalized normal = CustomRules::normalize(kind, text);
  std::optional<RuleInputError> problem = normal.error;
  // Runs only on a value that normalised without an error, so the first error found is the one
  // shown.
  if (normal.value && !problem) problem = CustomRules::editorCheck(kind, *normal.value);
  if (!normal.value || problem) {
    // If there is neither a value nor an error, the input is reported as empty.
    return {std::nullopt, ruleInputErrorText(problem.value_or(RuleInputError::empty))};
  }
  if (CustomRules::isDuplicate(others, kind, *normal.value)) return {std::nullopt, ruleDuplicateText()};
  return {CustomRule{kind, *normal.value, action}, {}};
}

RuleEditor::RuleEditor(std::optional<CustomRule> initial, QList<CustomRule> others,
                       OverlayRoute* route, QWidget* parent)
    : QWidget(parent),
      others_(std::move(others)),
      route_(route),
      kind_(initial ? initial->kind : RuleKind::domain),
      action_(initial ? initial->action : RuleAction::proxy) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  column->addWidget(sectionLabel(L().rulesKindLabel()));
  column->addSpacing(kLabelGap);
  // Shared by both kind bars, so a pick in either goes through setKind and updates the two
  // together. Names that match no kind are ignored.
  const auto pick = [this](const QString& name) {
    if (const auto kind = ruleKindFromName(name)) setKind(*kind);
  };
  // Both bars start with no selection; syncKind sets it at the end of the constructor, once the
  // bars and the field exist.
  kinds_ = new SegmentedBar(kindItems({RuleKind::domain, RuleKind::domainFull, RuleKind::keyword}),
                            {}, pick, kBarLines);
  kinds_->setObjectName(QString::fromLatin1(kKindBarName));
  column->addWidget(kinds_);
  column->addSpacing(kBarGap);
  moreKinds_ = new SegmentedBar(kindItems({RuleKind::ipCidr, RuleKind::port, RuleKind::process}),
                                {}, pick, kBarLines);
  moreKinds_->setObjectName(QString::fromLatin1(kKindBar2Name));
  column->addWidget(moreKinds_);

  column->addSpacing(kBeforeField);
  TextFieldStyle style = TextFieldStyle::filled(kGlassFillStrong);
  style.hintPx = 13.5;
  style.noteLines = kNoteLines;
  field_ = new TextField({}, style);
  field_->setObjectName(QString::fromLatin1(kFieldName));
  // Filled in before textChanged is connected, so loading the initial value doesn't count as an
  // edit.
  if (initial) field_->setText(initial->value);
  connect(field_, &TextField::textChanged, this, [this] {
    if (!error_.isEmpty()) setError({});
  });
  connect(field_, &TextField::submitted, this, [this] { save(); });
  column->addWidget(field_);

  column->addSpacing(kBeforeAction);
  column->addWidget(sectionLabel(L().rulesActionLabel()));
  column->addSpacing(kLabelGap);
  QList<SegmentedBar::Item> actionItems;
  for (const RuleAction action : {RuleAction::proxy, RuleAction::direct, RuleAction::reject}) {
    const RuleActionLook look = ruleActionLook(action);
    actionItems.append({look.icon, look.label, ruleActionName(action)});
  }
  actions_ = new SegmentedBar(actionItems, ruleActionName(action_), [this](const QString& name) {
    if (const auto action = ruleActionFromName(name)) setAction(*action);
  }, kBarLines);
  actions_->setObjectName(QString::fromLatin1(kActionBarName));
  column->addWidget(actions_);
  syncKind();
}

void RuleEditor::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The field takes the focus once the route has given it to the dialog.
  QPointer<QLineEdit> editor(field_->editor());
  // The timer may fire after the line edit is gone; the guarded pointer then makes it do nothing.
  focus_ = scheduler().singleShot(std::chrono::milliseconds(0), [editor] {
    if (editor) editor->setFocus(Qt::OtherFocusReason);
  });
}

// An error belongs to the kind it was checked under, so it goes with the old kind. The typed text
// stays and is checked again at the next save.
void RuleEditor::setKind(RuleKind kind) {
  kind_ = kind;
  setError({});
  syncKind();
}

void RuleEditor::setAction(RuleAction action) {
  action_ = action;
  actions_->setSelected(ruleActionName(action));
}

// Brings the controls in line with kind_. Both bars get the name although only one of them has
// such an item, so that the other doesn't keep an earlier selection.
void RuleEditor::syncKind() {
  const QString name = ruleKindName(kind_);
  kinds_->setSelected(name);
  moreKinds_->setSelected(name);
  const RuleKindLook look = ruleKindLook(kind_);
  field_->setHint(look.hint);
  field_->setHelper(look.scope);
  Qt::InputMethodHints hints = Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase;
  if (look.urlKeyboard) hints |= Qt::ImhUrlCharactersOnly;
  field_->editor()->setInputMethodHints(hints);
}

void RuleEditor::setError(const QString& error) {
  error_ = error;
  field_->setError(error);
}

// Reached from the save button and from the field's submitted signal. Pops the normalised rule,
// not the raw text; if the route is null, a valid rule is dropped.
void RuleEditor::save() {
  const RuleEditorCheck check = checkRuleInput(kind_, field_->text(), action_, others_);
  if (!check.rule) {
    setError(check.error);
    return;
  }
  if (route_) route_->pop(*check.rule);
}

GlassDialog* RuleEditor::build(std::optional<CustomRule> initial, QList<CustomRule> others,
                               OverlayRoute* route) {
  // Has to be read before initial is moved into the editor on the next line.
  const bool adding = !initial.has_value();
  auto* editor = new RuleEditor(std::move(initial), std::move(others), route);
  // The buttons hold guarded pointers, so a press after the route or the editor is gone does
  // nothing.
  QPointer<OverlayRoute> guard(route);
  auto* cancel = new GlassDialogAction(L().cancel(), [guard] {
    // Pops without a value, so cancelling yields no rule.
    if (guard) guard->pop();
  });
  QPointer<RuleEditor> target(editor);
  auto* save = new GlassDialogAction(L().rulesSave(), [target] {
    if (target) target->save();
  }, true);
  save->setObjectName(QString::fromLatin1(kSaveName));
  return new GlassDialog(adding ? L().rulesAddTitle() : L().rulesEditTitle(), editor,
                         {cancel, save});
}

// Completes with the rule to save, or with nullopt when the dialog closes without one. The caller
// stores the rule; nothing is saved here.
QCoro::Task<std::optional<CustomRule>> showRuleEditor(QWidget* context,
                                                      std::optional<CustomRule> initial,
                                                      QList<CustomRule> others) {
  // Builder and task by name: GCC 12 destroys the captures of a lambda
  // made inside a co_await expression twice.
  const RouteBuilder builder = [initial, others](OverlayRoute* route) {
    return RuleEditor::build(initial, others, route);
  };
  QCoro::Task<std::optional<CustomRule>> shown = showGlassDialog<CustomRule>(context, builder);
  co_return co_await shown;
}

}  // namespace tarnwick::app
