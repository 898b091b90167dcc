#pragma once

// The purchase and renew flows against the stand-in panel (real loopback
// network, virtual timers), on a root page stack with one page, with the
// catalogue echoing its keys, a recording link opener and the flows' toasts
// kept as "kind:text".

#include <QAbstractButton>
#include <QTest>
#include <memory>

#include "app/base/purchase_flow_launch.h"
#include "app/panel/subscription_refresh.h"
#include "app/panel/v2board.h"
#include "app/screens/purchase/purchase_flow.h"
#include "app/testing/key_echo_catalogue.h"
#include "app/testing/overlay_inspector.h"
#include "app/testing/portal_test_fixture.h"
#include "app/testing/test_printers.h"
#include "app/ui/overlay_routes.h"
#include "app/ui/system_look.h"
#include "testing/started_task.h"

namespace tarnwick::app {

class PurchaseFixture : public PortalFixture {
 protected:
  using Json = nlohmann::ordered_json;

  void SetUp() override {
    PortalFixture::SetUp();
    SystemLook::setSource(std::make_unique<FixedLookSource>(SystemLookState{false, true}));
    V2Board::clearOrdersCache();
    SubscriptionRefresh::resetForTest();
    PurchaseFlow::setLastTradeNo({});
    setPaymentAppSchemes({});
    stack_ = std::make_unique<RootPageStack>();
    page_ = new QWidget;
    stack_->setPage(page_);
    stack_->resize(900, 700);
    stack_->show();
  }
  void TearDown() override {
    if (stack_) {
      for (OverlayRoute* route : stack_->routes()) route->remove();
    }
    clock_.settle();
    stack_.reset();
    setPaymentAppSchemes({});
    PurchaseFlow::setLastTradeNo({});
    V2Board::clearOrdersCache();
    SystemLook::setSource(std::make_unique<FixedLookSource>(SystemLookState{false, false}));
    PortalFixture::TearDown();
  }

  FlowToast toast() {
    return [this](const QString& text, ToastKind kind) {
      const char* name = kind == ToastKind::error ? "error" : kind == ToastKind::success ? "success" : "info";
      toasts_.append(QString::fromLatin1(name) + u':' + text);
    };
  }

  // Pumps the network and the zero-delay timers until `done`.
  template <typename Done>
  bool until(Done done) {
    return QTest::qWaitFor(
        [&] {
          clock_.settle();
          return done();
        },
        20'000);
  }

  // A paid checkout refreshes the plan 2 s later on the virtual clock: lets
  // that refresh run to its end (the plan at the stand-in is in force), so
  // that none is left waiting when the test program exits.
  bool settleRefreshAfterPaid() {
    const QString refreshed = QStringLiteral("支付: 套餐已刷新到位");
    const qsizetype before = logLines(refreshed).size();
    clock_.advance(std::chrono::milliseconds(2000));
    return until([&] { return logLines(refreshed).size() > before; });
  }

  // The object name of the top route's content; empty when none is open.
  QString top() const {
    OverlayRoute* route = stack_->top();
    return route && route->content() ? route->content()->objectName() : QString();
  }
  bool waitTop(const QString& name) {
    return until([&] { return top() == name; });
  }
  // Clicks the control named `name` in the top route.
  bool click(const QString& name) {
    OverlayRoute* route = stack_->top();
    auto* button = route ? route->findChild<QAbstractButton*>(name) : nullptr;
    if (!button) return false;
    button->click();
    clock_.settle();
    return true;
  }
  template <typename T = QWidget>
  T* inTop(const QString& name) const {
    OverlayRoute* route = stack_->top();
    return route ? route->findChild<T*>(name) : nullptr;
  }

  Plan plan(qint64 id) {
    const auto plans = run(V2Board::fetchPlansOrNull());
    for (const Plan& p : plans.value_or(QList<Plan>())) {
      if (p.id == id) return p;
    }
    ADD_FAILURE() << "no plan " << id;
    return {};
  }

  // The panel offers these methods, each answering as given.
  void methods(const QList<std::pair<int, peers::PortalPanel::PayReply>>& list) {
    panel_->methods = Json::array();
    panel_->payReplies.clear();
    for (const auto& [id, reply] : list) {
      panel_->methods.push_back(Json{{"id", id}, {"name", "M" + std::to_string(id)}});
      panel_->payReplies.insert(QString::number(id), reply);
    }
  }

  // An order of the account at the panel.
  void panelOrder(const char* tradeNo, int status, qint64 createdAt = 1'700'000'000) {
    panel_->orders.prepend(Json{{"trade_no", tradeNo},
                                {"plan_id", 1},
                                {"period", "month_price"},
                                {"total_amount", 990},
                                {"status", status},
                                {"created_at", createdAt}});
  }
  int statusAtPanel(const QString& tradeNo) const {
    for (const auto& o : panel_->orders) {
      if (QString::fromStdString(o.value("trade_no", std::string())) == tradeNo) {
        return o.value("status", -1);
      }
    }
    return -1;
  }
  // The order-creating requests' bodies.
  QStringList orderBodies() const {
    QStringList bodies;
    for (const auto& r : server_.requests(at("orders"))) {
      if (r.method == "POST") bodies.append(QString::fromUtf8(r.body));
    }
    return bodies;
  }

  KeyEchoCatalogue echo_{KeyEchoCatalogue::en};
  std::unique_ptr<RootPageStack> stack_;
  QPointer<QWidget> page_;
  QStringList toasts_;
  QList<QUrl> opened_;
  bool openerTakes_ = true;
  ScopedExternalOpener opener_{[this](const QUrl& url) {
    opened_.append(url);
    return openerTakes_;
  }};
};

}  // namespace tarnwick::app
