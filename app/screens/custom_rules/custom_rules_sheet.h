#pragma once

// The custom rules sheet: the choice between the built-in routing rules
// ("default") and the user's own ("custom"), and the user's rules: listed,
// added (up to 300), edited and deleted, each change saved at once.
//
// The home page's rule-source row opens it:
//
//   spawn(showCustomRulesSheet(this, connection), QStringLiteral("rules sheet"));
//
// The connection owns the rules, their switch and their storage; the sheet
// keeps a working list only between an edit and the save that follows,
// and shows the connection's cleaned list after every save and switch.
// Saved rules take effect at the next connect: while the running
// connection uses other rules, the sheet says so.

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "app/nodes/custom_rules.h"
#include "app/ui/icons.h"

class QVBoxLayout;

namespace tarnwick::app {

class OverlayRoute;
class ScreenConnection;
class SegmentedBar;
class TextLabel;

// Opens the sheet over `context`; completes when it closes.
QCoro::Task<> showCustomRulesSheet(QWidget* context, std::shared_ptr<ScreenConnection> connection);

class CustomRulesSheet : public QWidget {
  Q_OBJECT

 public:
  CustomRulesSheet(std::shared_ptr<ScreenConnection> connection, OverlayRoute* route,
                   QWidget* parent = nullptr);

  // The working list, as shown.
  QList<CustomRule> rules() const { return rules_; }
  // The rule rows, in list order.
  QList<QWidget*> rows() const { return rows_; }
  // The hint texts shown, in order.
  QStringList hints() const;

  // What the sheet's controls do (also reached through them).
  QCoro::Task<> setOn(bool on);
  QCoro::Task<> edit(std::optional<int> index);
  QCoro::Task<> remove(int index);

  static constexpr int kWidth = 640;
  static constexpr int kSideMargin = 20;

  static constexpr const char* kSourceName = "rules_source";
  static constexpr const char* kCloseName = "rules_close";
  static constexpr const char* kAddName = "rules_add";
  static constexpr const char* kEmptyName = "rules_empty";
  static constexpr const char* kRowName = "rules_row";
  static constexpr const char* kDeleteName = "rules_delete";
  static constexpr const char* kHintName = "rules_hint";

 private:
  void sync();
  void syncRows();
  QCoro::Task<> persist();
  bool shown() const;

  std::shared_ptr<ScreenConnection> connection_;
  QPointer<OverlayRoute> route_;
  QList<CustomRule> rules_;

  SegmentedBar* source_;
  QWidget* hintsBox_;
  QVBoxLayout* hintsLayout_;
  QStringList shownHints_;
  QWidget* listBox_;
  QVBoxLayout* listLayout_;
  TextLabel* empty_;
  QWidget* emptyBox_;  // the empty text with its padding
  QAbstractButton* add_;
  QList<QWidget*> rows_;
  std::optional<std::pair<QList<CustomRule>, bool>> shownRows_;
};

// The sheet's add button: filled in the accent fill with white text and
// icon, radius 4; faded while disabled.
class FilledButton : public QAbstractButton {
  Q_OBJECT

 public:
  FilledButton(Icon icon, QString label, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Icon icon_;
};

}  // namespace tarnwick::app
