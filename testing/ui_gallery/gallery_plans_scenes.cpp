// The plans page: one, two and five plans (the account's plan highlighted
// among five), a plan whose description is far longer than a card shows,
// no plans offered, and plans that did not load.

#include "app/screens/plans/plans_page.h"
#include "app/testing/fake_vpn_controller.h"
#include "app/ui/glass.h"
#include "testing/ui_gallery/gallery.h"
#include "testing/ui_gallery/gallery_pages.h"

namespace tarnwick::gallery {
namespace {

using app::Plan;

// Takes traffic and reset as optionals and passes them on untouched, so a plan without a limit
// stays std::nullopt and does not turn into 0. Name and content are read as UTF-8 since the
// samples hold Chinese text.
Plan makePlan(qint64 id, const char* name, QList<std::pair<QString, qint64>> prices,
              std::optional<qint64> traffic, std::optional<qint64> reset, const char* content) {
  Plan p;
  p.id = id;
  p.name = QString::fromUtf8(name);
  p.prices = std::move(prices);
  p.transferEnable = traffic;
  p.resetTrafficMethod = reset;
  p.content = QString::fromUtf8(content);
  return p;
}

QWidget* plansScene(QList<Plan> plans, bool failed, qint64 current) {
  app::PlansPageDeps deps;
  // The captures live in the stored function and not in the coroutine's frame, so the function has
  // to outlive a running call. The body awaits nothing itself.
  deps.fetchPlans = [plans, failed]() -> QCoro::Task<std::optional<QList<Plan>>> {
    // Failure is std::nullopt, while a shop without plans is an empty list; plans_failed and
    // plans_empty differ only in this.
    if (failed) co_return std::nullopt;
    co_return plans;
  };
  deps.fetchUserInfo = [failed]() -> QCoro::Task<std::optional<app::UserInfo>> {
    if (failed) co_return std::nullopt;
    app::UserInfo info;
    info.balance = 1250;
    co_return info;
  };
  auto fake = std::make_shared<app::FakeVpnController>();
  // Ids start at 1, so 0 stands for an account without a plan and leaves the session as the fake
  // made it. The session is assigned first because planId is written through it.
  if (current > 0) {
    fake->state.session = app::AirportSession{};
    fake->state.session->planId = current;
  }
  return new app::AuroraBackground(new app::PlansPage(deps, fake));
}

// Drops the shot's size, which the plans scenes do not need, and calls build anew for each widget
// asked for.
void add(const char* name, std::function<QWidget*()> build) {
  addScene(Scene{QString::fromLatin1(name), [build](QSize) { return build(); }});
}

}  // namespace

// The order counts: the scenes take the first one or two plans with mid(), and plans_five names id
// 2 as the account's. The descriptions alternate between markup and a JSON list, and the last plan
// has neither prices, traffic nor description.
QList<Plan> shopPlans() {
  const QString m = QStringLiteral("month_price"), q = QStringLiteral("quarter_price"),
                y = QStringLiteral("year_price"), o = QStringLiteral("onetime_price");
  return {
      makePlan(1, "入门版", {{m, 990}, {y, 9900}}, 100, 1,
               R"(<ul><li><i class="fa fa-bolt"></i> 高速线路</li><li><i class="fa fa-users"></i> 2 台设备</li></ul>)"),
      makePlan(2, "标准版", {{q, 3000}}, 300, 1,
               R"([{"feature":"300 GB 每月","support":true},{"feature":"流媒体解锁","support":true},)"
               R"({"feature":"独享 IP","support":false}])"),
      makePlan(3, "年付畅享", {{y, 19900}}, 1200, 3,
               R"(<p>全年 <b>1200 GB</b>,按年重置</p><p style="color:#d00000">限时八折</p>)"),
      makePlan(4, "流量包", {{o, 2990}}, 500, 2, "<p>一次性 500 GB,用完为止</p>"),
      makePlan(5, "团队版(暂停销售)", {}, std::nullopt, 5, ""),
  };
}

void registerPlansScenes() {
  add("plans_one", [] { return plansScene(shopPlans().mid(0, 1), false, 0); });
  add("plans_two", [] { return plansScene(shopPlans().mid(0, 2), false, 0); });
  add("plans_five", [] { return plansScene(shopPlans(), false, 2); });
  add("plans_long_description", [] {
    QList<Plan> plans = shopPlans().mid(0, 2);
    // Changes this scene's own list only. The repeated item is 40 characters long, so 3000 of them
    // make 120,000, while the second plan keeps its short text beside it.
    plans[0].content = QStringLiteral("<p>每月 <b>100 GB</b></p><hr>") +
                       QStringLiteral("<li><i class=\"fa fa-bolt\"></i> 高速线路</li>").repeated(3000);
    return plansScene(plans, false, 0);
  });
  add("plans_empty", [] { return plansScene({}, false, 0); });
  add("plans_failed", [] { return plansScene({}, true, 0); });
}

}  // namespace tarnwick::gallery
