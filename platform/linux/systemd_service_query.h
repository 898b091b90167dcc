#pragma once

// ServiceQuery on systemd: the unit's state is read by running systemctl by
// its absolute path with fixed arguments and no shell.

#include <string>
#include <string_view>

#include "platform/service_query.h"

namespace tarnwick::platform {

class SystemdServiceQuery : public ServiceQuery {
 public:
  // `systemctlPath` empty: the system's systemctl. `timeoutMs` bounds one
  // query; a systemctl that takes longer is killed.
  explicit SystemdServiceQuery(std::string systemctlPath = {}, int timeoutMs = 5000);

  ServiceStatus query(const std::string& serviceName) override;

 private:
  std::string systemctlPath_;
  int timeoutMs_;
};

// "<name>.service" unless the name already ends in ".service".
std::string SystemdUnitName(std::string_view serviceName);

// Reads the output of `systemctl show --property=LoadState,ActiveState,SubState,MainPID`.
ServiceStatus ParseSystemctlShow(std::string_view output);

}  // namespace tarnwick::platform
