#pragma once

// The column of information cards beside the connect card (wide) or below
// it (narrow): the server card, and with a panel account the plan and
// device cards, and the traffic card. sync() brings every card up to date
// from the connection in place; in the wide layout with a plan card the
// cards fill the column's height in fixed shares.

#include <QWidget>
#include <functional>
#include <memory>

namespace tarnwick::app {

class DeviceCard;
class HomeSubCard;
class NodeCard;
class ScreenConnection;
class SpeedCards;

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

  NodeCard* nodeCard() const { return node_; }
  HomeSubCard* subCard() const { return sub_; }
  DeviceCard* deviceCard() const { return device_; }
  SpeedCards* speedCards() const { return speed_; }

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
};

}  // namespace tarnwick::app
