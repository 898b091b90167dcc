#include "app/screens/notices/notice_feed.h"

#include <exception>

#include "app/base/diag_log.h"
#include "app/panel/v2board.h"

namespace tarnwick::app {

NoticeFeed::NoticeFeed(Fetch fetch)
    : fetch_(fetch ? std::move(fetch) : Fetch([] { return V2Board::fetchNotices(); })) {}

QCoro::Task<> NoticeFeed::load() {
  // Marked before the first wait: a second call during the fetch returns.
  if (started_) co_return;
  started_ = true;
  QList<Notice> found;
  try {
    // The task by name: GCC 12 mishandles a temporary awaited in a try block.
    QCoro::Task<QList<Notice>> fetching = fetch_();
    found = co_await fetching;
  } catch (...) {
    found.clear();
  }
  ended_ = true;
  if (found.isEmpty()) co_return;
  notices_.set(found);
  DiagLog::add(QStringLiteral("公告: 显示 %1 条(顶部横幅)").arg(found.size()));
}

}  // namespace tarnwick::app
