#pragma once

// The column of information cards beside the connect card (wide) or below
// it (narrow): the server card, and with a panel account the plan and
// device cards, and the traffic card; without panel bases the manual
// subscription row, and in the narrow layout the one-line device and plan
// lines. sync() brings every part up to date from the connection in place;
// in the wide layout with a plan card the cards fill the column's height in
// fixed shares.

#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "app/base/node.h"
#include "app/ui/icons.h"

class QLineEdit;

namespace tarnwick::app {

class DeviceCard;
class HomeSubCard;
class MiniGradientButton;
class NodeCard;
class ScreenConnection;
class SpeedCards;
class TextLabel;
class InkWell;

// A tappable line of the narrow layout: an icon, a text, and an optional
// action text with a chevron (no action: plain text, no ripple).
class PhoneLine : public QWidget {
  Q_OBJECT

 public:
  explicit PhoneLine(Icon icon, QWidget* parent = nullptr);
  void set(const QString& text, const QString& action, std::function<void()> onTap);
  TextLabel* text() const { return text_; }
  TextLabel* action() const { return action_; }

 private:
  InkWell* ink_;
  TextLabel* text_;
  TextLabel* action_;
  QWidget* chevron_;
};

struct RightColumnActions {
  std::function<void()> openNodeSheet;
  // The empty list's recovery (without connecting afterwards).
  std::function<void()> recoverNoNodes;
  std::function<void()> openSubscription;  // none: no manage action
  std::function<void()> updateSub;         // the home page's update-servers
  std::function<void()> devicesInfo;
};

struct RightColumnState {
  bool wide = false;
  bool fill = false;
  bool tight = false;
  // A subscription refresh or a node-list load is in flight.
  bool refreshing = false;
  qint64 nowMs = 0;
};

class HomeRightColumn : public QWidget {
  Q_OBJECT

 public:
  HomeRightColumn(std::shared_ptr<ScreenConnection> connection, RightColumnActions actions,
                  QWidget* parent = nullptr);
  void sync(const RightColumnState& state);
  // The traffic card alone, from the connection's rates, in the layout of
  // the last sync().
  void syncSpeeds();

  // The device count text; none without panel bases or an online count.
  static std::optional<QString> deviceText(const ScreenConnection& connection);

  NodeCard* nodeCard() const { return node_; }
  HomeSubCard* subCard() const { return sub_; }
  DeviceCard* deviceCard() const { return device_; }
  SpeedCards* speedCards() const { return speed_; }
  QWidget* subRow() const { return subRow_; }
  QLineEdit* subUrlField() const { return subField_; }
  MiniGradientButton* subButton() const { return subButton_; }
  PhoneLine* phoneDeviceLine() const { return phoneDevice_; }
  PhoneLine* phoneSubLine() const { return phoneSub_; }

  // The server card's subtitle: how the server was chosen, or that the
  // connection still uses another one.
  static QString nodeSubtitle(const ScreenConnection& connection);
  // The selected server's latency; none without servers or a result.
  static std::optional<int> currentDelay(const ScreenConnection& connection);

 private:
  std::shared_ptr<ScreenConnection> connection_;
  RightColumnActions actions_;
  NodeCard* node_;
  HomeSubCard* sub_;
  DeviceCard* device_;
  SpeedCards* speed_;
  bool speedWide_ = false;
  bool speedFill_ = false;
  QWidget* subRow_;
  QLineEdit* subField_;
  // The stored manual URL the field last took.
  QString subUrlShown_;
  MiniGradientButton* subButton_;
  PhoneLine* phoneDevice_;
  PhoneLine* phoneSub_;
  QList<QWidget*> drops_;
};

}  // namespace tarnwick::app
