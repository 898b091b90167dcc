#pragma once

// The panel's announcements for this run.
//
// The module entry makes one feed and installs it (Installed<NoticeFeed>);
// the home page asks it to load when it opens in panel mode:
//
//   if (NoticeFeed* feed = Installed<NoticeFeed>::current()) spawn(feed->load(), "notices");
//
// The first five announcements are fetched once per run: the first call
// fetches, every later one (also while that fetch runs, and after it
// failed) returns at once. A fetch that fails or finds nothing leaves the
// list as it was; nothing about announcements is stored. loadEnded() says
// when the run's one fetch has come back, whatever it found.

#include <QCoro/QCoroTask>
#include <QList>
#include <functional>

#include "app/panel/airport_api.h"
#include "app/ui/observable.h"

namespace tarnwick::app {

class NoticeFeed {
 public:
  using Fetch = std::function<QCoro::Task<QList<Notice>>()>;

  // `fetch`: the panel's first page of announcements (V2Board::fetchNotices).
  explicit NoticeFeed(Fetch fetch = {});

  // The announcements shown; set once, by the first load that found some.
  Observable<QList<Notice>>& notices() { return notices_; }

  QCoro::Task<> load();
  bool loadStarted() const { return started_; }
  // The fetch has come back (found, empty or failed); nothing is waiting.
  bool loadEnded() const { return ended_; }

 private:
  Fetch fetch_;
  bool started_ = false;
  bool ended_ = false;
  Observable<QList<Notice>> notices_;
};

}  // namespace tarnwick::app
