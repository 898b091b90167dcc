#pragma once

// The kit's icons: rounded line icons from the bundled set under
// ":/assets/icons/", drawn in any colour at any size.

#include <QAbstractButton>
#include <QColor>
#include <QPainter>
#include <QRectF>
#include <QWidget>
#include <functional>

namespace tarnwick::app {

enum class Icon {
  house,          // home page
  globe,          // servers
  document,       // subscription
  membershipCard, // plans
  receipt,        // orders
  gear,           // settings
  help,           // support: question mark in a circle
  chevronRight,
  info,           // information toast
  checkCircle,    // success toast
  error,          // error toast
  banknote,       // plan features: price
  bolt,           // plan features: speed boost
  cancel,         // plan features: not included
  history,        // plan features: duration
  television,     // plan features: streaming
  shield,         // plan features: security
  priceTag,       // plan features: a highlighted line
  crown,          // plan cards: a premium plan
  wifiOff,        // shop pages: nothing loaded
  package,        // plans page: no plans offered
  warning,        // plans page: one plan per account
  signal,         // latency: signal bars
  devices,        // online devices
  clock,
  arrowDown,      // download rate
  arrowUp,        // upload rate
  refresh,        // update servers
  server,         // server rack: a server without a flag
  gauge,          // latency test
  cloudDownload,  // update the server list
  routeFork,      // rule-based routing mode
  // Announcements, custom rules and the rule editor.
  megaphone,      // notice bar
  earth,          // website rule
  textType,       // keyword rule
  network,        // IP range rule
  ethernetPort,   // port rule
  appsGrid,       // app rule
  planeTakeoff,   // proxy action
  navigation,     // direct action
  ban,            // reject action
  shieldCheck,    // built-in rules
  sliders,        // custom rules
  close,
  plus,
  trash,
  // Settings.
  power,          // launch at startup
  terminal,       // terminal proxy
  languages,      // language
  headset,        // support chat
  logOut,         // log out
  // Purchase flow.
  coupon,         // coupon field
  wallet,         // payment method
  replay,         // the period bought last time
  check,          // paid
};

// The resource path of an icon's SVG file.
QString iconPath(Icon icon);

// Paints `icon` into `box` (square) in `colour`.
void paintIcon(QPainter& painter, const QRectF& box, Icon icon, const QColor& colour);

// A rounded square in the soft accent colour holding `icon` in the accent
// colour, `glyph` pixels and centred: the lead of cards and rows.
class AccentTile : public QWidget {
 public:
  AccentTile(Icon icon, int box, int glyph, qreal radius = 5, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Icon icon_;
  int glyph_;
  qreal radius_;
};

// A fixed-size icon whose colour is read at paint time.
class IconView : public QWidget {
 public:
  IconView(Icon icon, int size, std::function<QColor()> colour, QWidget* parent = nullptr);
  void setIcon(Icon icon);
  void setColour(std::function<QColor()> colour);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Icon icon_;
  std::function<QColor()> colour_;
};

// A 20 px icon that is a 32 px round button, with a tooltip (also its
// accessible name); a soft disc marks focus and press, and it fades while
// disabled.
class IconButton : public QAbstractButton {
  Q_OBJECT

 public:
  IconButton(Icon icon, const QString& tooltip, std::function<QColor()> colour,
             QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Icon icon_;
  std::function<QColor()> colour_;
};

}  // namespace tarnwick::app
