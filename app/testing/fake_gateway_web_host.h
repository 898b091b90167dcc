#pragma once

// A stand-in for the hidden gateway page, for tests on the virtual clock.
//
//   AirportGateway gateway;
//   FakeGatewayWebHost host(gateway, {.bindAfter = 1s, .readyAfter = 3s});
//   host.port.answerWith = [](const QString& script) { return StatusBody{200, "{}"}; };
//   ... a foreground request whose bases all fail now goes through the page ...
//   EXPECT_EQ(host.port.scripts.size(), 1);
//
// Like the real host it listens to the gateway's WebFallbackSignal: while the
// signal is up it is "mounted", binds its port to the gateway's first base
// and reports the page ready (or every base exhausted) at the planned times;
// when the signal falls it releases the port. The port records every script
// and, when answerWith gives a reply, posts it back through onMessage from
// the event loop as the page would. Header-only test support.

#include <QRegularExpression>
#include <QStringList>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "app/panel/airport_gateway.h"
#include "app/async/current_scheduler.h"
#include "app/panel/gateway_web_port.h"

namespace tarnwick::app {

class FakeGatewayWebPort final : public GatewayWebPort {
 public:
  explicit FakeGatewayWebPort(AirportGateway& gateway) : gateway_(gateway) {}

  void runJavaScript(const QString& script) override {
    scripts.append(script);
    if (!answerWith) return;
    if (const auto reply = answerWith(script)) {
      answers_.push_back(scheduler().singleShot(std::chrono::milliseconds(0),
                                                [this, id = idOf(script), r = *reply] {
                                                  gateway_.onMessage(message(id, r.status, r.body));
                                                }));
    }
  }

  // The request id written into a script ("" when there is none).
  static QString idOf(const QString& script) {
    static const QRegularExpression re(QStringLiteral(R"re(var id = "([^"]*)";)re"));
    return re.match(script).captured(1);
  }

  // The page's message for an answer.
  static QString message(const QString& id, int status, const QString& body) {
    nlohmann::ordered_json m;
    m["id"] = id.toStdString();
    m["status"] = status;
    m["body"] = body.toStdString();
    return QString::fromStdString(m.dump());
  }

  // Posts an answer to the request of `script` at once.
  void answer(const QString& script, int status, const QString& body) {
    gateway_.onMessage(message(idOf(script), status, body));
  }

  QStringList scripts;
  // Answers each script (nothing: the page stays silent).
  std::function<std::optional<StatusBody>(const QString& script)> answerWith;

 private:
  AirportGateway& gateway_;
  std::vector<TimerHandle> answers_;
};

class FakeGatewayWebHost {
 public:
  struct Plan {
    // When, after mounting, the host binds its port; nothing: never.
    std::optional<std::chrono::milliseconds> bindAfter = std::chrono::milliseconds(0);
    // When it reports the page ready; nothing: never.
    std::optional<std::chrono::milliseconds> readyAfter = std::chrono::milliseconds(0);
    // When it reports every base exhausted; nothing: never.
    std::optional<std::chrono::milliseconds> exhaustedAfter;
  };

  FakeGatewayWebHost(AirportGateway& gateway, Plan plan)
      : port(gateway), gateway_(gateway), plan_(plan) {
    connection_ = QObject::connect(&gateway.webFallbackSignal(), &WebFallbackSignal::changed,
                                   [this](bool up) { up ? mount() : unmount(); });
    if (gateway.webFallbackSignal().value()) mount();
  }
  ~FakeGatewayWebHost() {
    QObject::disconnect(connection_);
    unmount();
  }
  FakeGatewayWebHost(const FakeGatewayWebHost&) = delete;
  FakeGatewayWebHost& operator=(const FakeGatewayWebHost&) = delete;

  bool mounted() const { return mounted_; }
  int mounts() const { return mounts_; }

  FakeGatewayWebPort port;

 private:
  void mount() {
    mounted_ = true;
    ++mounts_;
    if (plan_.bindAfter) {
      timers_.push_back(scheduler().singleShot(*plan_.bindAfter, [this] {
        const QStringList bases = gateway_.orderedBases();
        gateway_.bind(&port, bases.value(0));
      }));
    }
    if (plan_.readyAfter) {
      timers_.push_back(
          scheduler().singleShot(*plan_.readyAfter, [this] { gateway_.markReady(); }));
    }
    if (plan_.exhaustedAfter) {
      timers_.push_back(
          scheduler().singleShot(*plan_.exhaustedAfter, [this] { gateway_.markWebExhausted(); }));
    }
  }

  void unmount() {
    if (!mounted_) return;
    mounted_ = false;
    timers_.clear();
    gateway_.releaseWeb(&port);
  }

  AirportGateway& gateway_;
  Plan plan_;
  QMetaObject::Connection connection_;
  std::vector<TimerHandle> timers_;
  bool mounted_ = false;
  int mounts_ = 0;
};

}  // namespace tarnwick::app
