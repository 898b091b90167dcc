#pragma once

// Test fixture for the connection controller's node list, plan gate,
// heartbeat and daily refresh: a fresh store and virtual clock (StoreFixture),
// key-echo texts, a controller on the fake runner, and scripted stand-ins for
// the subscription download, the panel's account record and the clock
// measurement.
//
//   source_->list = {node("A", "a.example")};
//   auto nodes = makeNodes();
//   run(nodes->loadNodes());
//   Completion<> release = source_->holdNext();   // the next download waits
//   ...
//   release.complete();

#include <QCoro/QCoroTask>
#include <exception>
#include <memory>
#include <optional>

#include "app/async/completion.h"
#include "app/base/store.h"
#include "app/connection/node_list.h"
#include "app/connection/vpn_bridge.h"
#include "app/connection/vpn_controller.h"
#include "app/testing/fake_vpn_host.h"
#include "app/testing/key_echo_catalogue.h"
#include "app/testing/logged_lines.h"
#include "app/testing/store_test_fixture.h"
#include "bridge/engine.h"
#include "testing/fake_http_transport.h"

namespace tarnwick::app {

// A trojan server on `host`; its connection key is the link without the name.
inline ProxyNode node(const QString& name, const QString& host,
                      const QString& password = QStringLiteral("pw")) {
  return ProxyNode{name, "trojan://" + password + "@" + host + ":443#" + name};
}

// Subscription downloads as a test scripts them.
struct FakeNodeSource {
  QList<ProxyNode> list;
  std::exception_ptr failure;  // thrown instead of delivering the list
  struct Call {
    QString url;
    bool airport;
    bool bustCache;
  };
  QList<Call> calls;
  std::optional<Completion<>> hold;  // the next download waits for it

  Completion<> holdNext() {
    hold.emplace();
    return *hold;
  }
  template <typename E>
  void fail(E error) {
    failure = std::make_exception_ptr(std::move(error));
  }

  static QCoro::Task<QList<ProxyNode>> fetch(std::shared_ptr<FakeNodeSource> self, QString url,
                                             bool airport, bool bustCache) {
    self->calls.append({url, airport, bustCache});
    if (self->hold) {
      const Completion<> wait = *self->hold;
      self->hold.reset();
      co_await wait;
    }
    if (self->failure) std::rethrow_exception(self->failure);
    // A copy: QCoro's co_return moves from any lvalue it is given.
    const QList<ProxyNode> list = self->list;
    co_return list;
  }
};

// The panel's "me/subscription" replies as a test scripts them.
struct FakeAccountSource {
  std::optional<PanelJson> reply;
  int asked = 0;
  QStringList tokens;
  std::optional<Completion<>> hold;

  Completion<> holdNext() {
    hold.emplace();
    return *hold;
  }

  static QCoro::Task<std::optional<PanelJson>> ask(std::shared_ptr<FakeAccountSource> self,
                                                   QString token) {
    ++self->asked;
    self->tokens.append(token);
    if (self->hold) {
      const Completion<> wait = *self->hold;
      self->hold.reset();
      co_await wait;
    }
    const std::optional<PanelJson> reply = self->reply;  // co_return would move the member
    co_return reply;
  }
};

// A "me/subscription" reply for an account with this plan.
inline PanelJson subscriptionReply(const QString& subscribeUrl, qint64 used, qint64 total,
                                   std::optional<qint64> expiredAt = std::nullopt) {
  PanelJson data = PanelJson::object();
  data["u"] = used;
  data["d"] = 0;
  data["transfer_enable"] = total;
  data["expired_at"] = expiredAt ? PanelJson(*expiredAt) : PanelJson(nullptr);
  data["subscribe_url"] = subscribeUrl.toStdString();
  data["plan_id"] = 2;
  PanelJson reply = PanelJson::object();
  reply["data"] = data;
  return reply;
}

class ConnectionFixture : public StoreFixture {
 protected:
  static constexpr const char* kToken = "login-token";
  static constexpr const char* kSubUrl = "https://panel.example/sub?token=abc";

  void TearDown() override {
    if (ctl_) ctl_->dispose();
    // A step still waiting on the virtual clock (the switch to the picked
    // server a moment after a start) wakes, sees the controller disposed and
    // ends, instead of staying suspended when the test program exits.
    clock_.advance(VpnController::kSwitchAfterStart);
    ctl_.reset();
    StoreFixture::TearDown();
  }

  static BrandConfig brand(bool airport = true) {
    BrandConfig b = BrandConfig::fallback();
    if (airport) b.apiBaseUrls = {QStringLiteral("http://127.0.0.1:9")};
    return b;
  }

  VpnController& makeController(bool airport = true) {
    VpnControllerDeps deps{clock_, vpn_, http_, brand(airport)};
    deps.pickEndpoint = [](QString*) -> std::optional<CtlEndpoint> {
      return CtlEndpoint{9090, QStringLiteral("0123456789abcdef0123456789abcdef")};
    };
    ctl_ = VpnController::create(deps);
    return *ctl_;
  }

  std::shared_ptr<NodeList> makeNodes(bool airport = true, NodeListHooks hooks = {}) {
    if (!ctl_) makeController(airport);
    NodeListSources sources;
    sources.fetch = [source = source_](QString url, bool a, bool bust) {
      return FakeNodeSource::fetch(source, std::move(url), a, bust);
    };
    sources.askSession = [account = account_](QString token) {
      return FakeAccountSource::ask(account, std::move(token));
    };
    return NodeList::create(ctl_, airport, std::move(hooks), std::move(sources));
  }

  // A signed-in account whose stored record holds this plan.
  void signedIn(const QString& subscribeUrl = QLatin1String(kSubUrl), qint64 used = 0,
                qint64 total = 0) {
    run(Store::saveAuth(QLatin1String(kToken), QStringLiteral("a@example.com")));
    AirportSession session;
    session.subscribeUrl = subscribeUrl;
    session.used = used;
    session.total = total;
    run(Store::saveSession(session.toJson()));
  }

  void storeNodes(const QList<ProxyNode>& nodes, int selected) {
    run(Store::saveNodes(nodes, Store::accountEpoch()));
    run(Store::saveSelected(selected, Store::accountEpoch()));
  }

  static QStringList names(const QList<ProxyNode>& nodes) {
    QStringList out;
    for (const ProxyNode& n : nodes) out.append(n.name);
    return out;
  }

  KeyEchoCatalogue echo_{KeyEchoCatalogue::en};
  bridge::Engine engine_;
  FakeVpnHost runner_{engine_};
  VpnBridge vpn_{engine_.appMessenger()};
  FakeHttpTransport http_;
  std::shared_ptr<VpnController> ctl_;
  std::shared_ptr<FakeNodeSource> source_ = std::make_shared<FakeNodeSource>();
  std::shared_ptr<FakeAccountSource> account_ = std::make_shared<FakeAccountSource>();
};

}  // namespace tarnwick::app
