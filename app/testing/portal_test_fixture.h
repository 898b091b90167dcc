#pragma once

// Test fixture for the panel client: the stand-in panel with its REST
// routes on loopback as the gateway's one base, a fresh home with the
// panel's login stored, a virtual clock (real network, virtual timers: time
// moves only when a test advances it) and the diagnostic log in test mode.

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <memory>

#include "app/panel/airport_gateway.h"
#include "app/base/diag_log.h"
#include "app/panel/portal_api.h"
#include "app/base/store.h"
#include "peers/panel/panel_server.h"
#include "peers/panel/portal_panel.h"
#include "testing/temp_home.h"
#include "testing/virtual_scheduler.h"

namespace tarnwick::app {

class PortalFixture : public tarnwick::testing::TempHomeTest {
 protected:
  void SetUp() override {
    DiagLog::setTestMode(true);
    DiagLog::resetForTest();
    Store::reload();
    PortalApi::setPrefix(QStringLiteral("api/web"));
    ASSERT_TRUE(server_.listenHttp());
    panel_ = peers::installPortalRoutes(server_);
    AirportGateway::instance().setBases({server_.httpUrl()});
    signIn(panel_->token);
  }
  void TearDown() override {
    DiagLog::resetForTest();
    DiagLog::setTestMode(std::nullopt);
    Store::reload();
  }

  // Real loopback traffic; the virtual clock's timers stay put meanwhile.
  template <typename T>
  T run(QCoro::Task<T> task) {
    return QCoro::waitFor(std::move(task));
  }

  void signIn(const QString& token) { run(Store::saveAuth(token, panel_->email)); }

  QString at(const QString& name) const { return PortalApi::p(name); }

  // The log lines that contain `part`.
  static QStringList logLines(const QString& part) { return DiagLog::lines().filter(part); }

  VirtualScheduler clock_;
  peers::PanelServer server_;
  std::shared_ptr<peers::PortalPanel> panel_;
};

}  // namespace tarnwick::app
