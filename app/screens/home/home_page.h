#pragma once

// The home page: the connect card beside (wide) or above (narrow) the
// current server, under the page header, with the controller's message line
// at the foot. sync() updates every widget in place from the connection and
// the page state; it runs on each notification of the connection, on a
// change of language or palette, and on a resize.

#include <QWidget>

#include "app/screens/home/home_page_state.h"

class QBoxLayout;

namespace tarnwick::app {

class ConnectCard;
class PageHeader;
class TextLabel;
class InkWell;

class HomePage : public QWidget {
  Q_OBJECT

 public:
  explicit HomePage(HomePageDeps deps, QWidget* parent = nullptr);
  ~HomePage() override;

  HomePageState& state() const { return *state_; }
  ConnectCard* card() const { return card_; }
  TextLabel* serverName() const { return serverName_; }
  TextLabel* footer() const { return footer_; }
  bool wide() const { return wide_; }
  // How many times sync() ran; for tests and the benchmark.
  int syncs() const { return syncs_; }

  void sync();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  HomePageState* state_ = nullptr;
  PageHeader* header_;
  QBoxLayout* row_;
  ConnectCard* card_;
  QWidget* serverCard_;
  InkWell* serverTap_;
  TextLabel* serverLabel_;
  TextLabel* serverName_;
  TextLabel* footer_;
  bool wide_ = true;
  int syncs_ = 0;
  bool syncQueued_ = false;
};

}  // namespace tarnwick::app
