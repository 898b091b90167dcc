#pragma once

// The settings page's building blocks: the card of rows, the tappable row
// with its lead icon, subtitle and optional value, the switch row, and the
// choice row of the appearance and language pickers.

#include <QWidget>
#include <functional>

#include "app/ui/icons.h"

class QVBoxLayout;

namespace tarnwick::app {

class FitText;
class InkWell;
class Switch;
class TextLabel;

// A glass panel (radius 6) holding rows in a column, a 1 px divider inset
// 72 px from the left and 14 px from the right between two rows.
class SettingsCard : public QWidget {
  Q_OBJECT

 public:
  explicit SettingsCard(QWidget* parent = nullptr);
  void addRow(QWidget* row);

 private:
  QVBoxLayout* rows_;
  int count_ = 0;
};

// A tappable row: lead icon (a 42 px tile, 20 px icon), title (15 px bold), subtitle (12 px, inkSoft),
// then at its end the value (13 px semibold, one line, shrunk to fit at
// most 150 px) when there is one and a chevron.
class SettingsRow : public QWidget {
  Q_OBJECT

 public:
  SettingsRow(Icon icon, std::function<void()> onTap, QWidget* parent = nullptr);
  void setTexts(const QString& title, const QString& subtitle, const QString& value = {});

  QString title() const;
  QString subtitle() const;
  QString value() const;
  InkWell* inkWell() const { return ink_; }

  static constexpr int kValueWidth = 150;

 private:
  InkWell* ink_;
  TextLabel* title_;
  TextLabel* subtitle_;
  FitText* value_;
};

// A row with a switch: lead icon, title, subtitle and the switch showing
// the value; flipping it calls the change action with the new value.
class SettingsSwitchRow : public QWidget {
  Q_OBJECT

 public:
  SettingsSwitchRow(Icon icon, std::function<void(bool)> onChange, QWidget* parent = nullptr);
  void setTexts(const QString& title, const QString& subtitle);
  void setValue(bool on);

  QString title() const;
  Switch* toggle() const { return switch_; }

 private:
  TextLabel* title_;
  TextLabel* subtitle_;
  Switch* switch_;
};

// One choice of a picker dialog: its label, a check when selected.
class LangRow : public QWidget {
  Q_OBJECT

 public:
  LangRow(const QString& label, bool selected, std::function<void()> onTap,
          QWidget* parent = nullptr);
  QString label() const;
  bool selected() const { return selected_; }
  InkWell* inkWell() const { return ink_; }

 private:
  bool selected_;
  InkWell* ink_;
  TextLabel* label_;
};

}  // namespace tarnwick::app
