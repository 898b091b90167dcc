#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/net/outbound_sink.h"

namespace tarnwick::app {

// Share links of mieru servers:
//   mierus://user:password@host?port=P&protocol=TCP[&...]#name
// Validation and the core outbound object live here; node naming and
// connection keys of mieru links come from here as well.
class MieruLink {
 public:
  static bool isMieru(const QString& link);
  // True when toOutbound would build an outbound for the link.
  static bool isValid(const QString& link);
  // The core outbound named `name`, or nothing when the link does not
  // validate.
  static std::optional<nlohmann::ordered_json> toOutbound(const QString& link, const QString& name);
  // The same outbound's members given to `out`; false, with nothing given,
  // when the link does not validate.
  static bool writeOutbound(const QString& link, const QString& name, OutboundSink& out);
  // Identity independent of the name, of parameter order and of how the
  // port ranges are split.
  static QString connKeyOf(const QString& link);
  static std::optional<QString> nameOf(const QString& link);
  // Empty when the link names no host.
  static QString hostOf(const QString& link);
  // "host:ports" for log lines, "?" when the link does not parse.
  static QString serverOf(const QString& link);
};

}  // namespace tarnwick::app
