#pragma once

// The rule editor: the dialog in which one custom rule is entered and
// checked. The custom rules sheet opens it to add or edit a rule:
//
//   const std::optional<CustomRule> rule = co_await showRuleEditor(this, initial, others);
//
// It gives the new rule when saved (its value in normal form, not as
// typed) and nothing when cancelled or dismissed. It never closes with an
// invalid value: the problem shows under the field until the text or the
// kind changes.

#include <QCoro/QCoroTask>
#include <QColor>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/async/scheduler.h"
#include "app/nodes/custom_rules.h"
#include "app/ui/icons.h"

namespace tarnwick::app {

class GlassDialog;
class OverlayRoute;
class SegmentedBar;
class TextField;

// How a kind is shown, in list rows and in the editor.
struct RuleKindLook {
  Icon icon;
  QString label;
  QString hint;   // the value field's placeholder
  QString scope;  // the note under the field; "" for none
  bool urlKeyboard;
};
RuleKindLook ruleKindLook(RuleKind kind);

// How an action is shown: icon, label and colour (read at paint time).
struct RuleActionLook {
  Icon icon;
  QString label;
  std::function<QColor()> colour;
};
RuleActionLook ruleActionLook(RuleAction action);

// What saving the editor gives: the rule, or the message to show.
struct RuleEditorCheck {
  std::optional<CustomRule> rule;
  QString error;
};

// The editor's save: normalise the text, then the editor's own check, then
// the duplicate check against `others` (the rules other than the edited one).
RuleEditorCheck checkRuleInput(RuleKind kind, const QString& text, RuleAction action,
                               const QList<CustomRule>& others);

class RuleEditor : public QWidget {
  Q_OBJECT

 public:
  RuleEditor(std::optional<CustomRule> initial, QList<CustomRule> others, OverlayRoute* route,
             QWidget* parent = nullptr);

  // The whole dialog on `route`: titled for adding or editing, with the
  // cancel and save actions.
  static GlassDialog* build(std::optional<CustomRule> initial, QList<CustomRule> others,
                            OverlayRoute* route);

  RuleKind kind() const { return kind_; }
  RuleAction action() const { return action_; }
  QString error() const { return error_; }
  TextField* field() const { return field_; }

  void setKind(RuleKind kind);
  void setAction(RuleAction action);
  // Checks and, when the rule is good, closes the dialog with it.
  void save();

  static constexpr const char* kKindBarName = "rule_kind";
  static constexpr const char* kKindBar2Name = "rule_kind_more";
  static constexpr const char* kActionBarName = "rule_action";
  static constexpr const char* kFieldName = "rule_value";
  static constexpr const char* kSaveName = "rule_save";

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void setError(const QString& error);
  void syncKind();

  QList<CustomRule> others_;
  QPointer<OverlayRoute> route_;
  RuleKind kind_;
  RuleAction action_;
  QString error_;
  SegmentedBar* kinds_;
  SegmentedBar* moreKinds_;
  SegmentedBar* actions_;
  TextField* field_;
  TimerHandle focus_;
};

// Opens the editor over `context`; the rule when saved.
QCoro::Task<std::optional<CustomRule>> showRuleEditor(QWidget* context,
                                                      std::optional<CustomRule> initial,
                                                      QList<CustomRule> others);

}  // namespace tarnwick::app
