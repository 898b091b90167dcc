#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "app/nodes/custom_rules.h"
#include "app/base/node.h"

namespace tarnwick::app {

// A share link the configuration builder cannot turn into an outbound. The
// message is one of our own fixed texts; it never quotes the link, which
// carries credentials.
class KernelConfigError : public std::runtime_error {
 public:
  explicit KernelConfigError(const QString& message)
      : std::runtime_error(message.toStdString()), message_(message) {}
  const QString& message() const { return message_; }

 private:
  QString message_;
};

// Named arguments of KernelConfig::buildMulti.
struct KernelBuildOptions {
  int ctlPort = 0;    // local controller on 127.0.0.1; 0 means none
  QString ctlSecret;  // its bearer secret
  QList<CustomRule> customRules;
  QString mode = QStringLiteral("Rule");  // "Rule" or "Global"
  std::optional<bool> winDnsGuard;        // set only for the TUN way
};

// Public services the core configuration names. The domestic resolvers
// answer for mainland names; the DNS-over-HTTPS resolver is the fallback.
struct CoreNetworkServices {
  static constexpr const char* kDomesticDnsA = "223.5.5.5";     // AliDNS
  static constexpr const char* kDomesticDnsB = "119.29.29.29";  // DNSPod
  static constexpr const char* kFallbackDoh = "https://1.1.1.1/dns-query";
  static constexpr const char* kNtpServers =
      "ntp.aliyun.com,ntp.tencent.com,time.cloudflare.com,pool.ntp.org";
};

// Builds the proxy core's configuration from the node list. The text holds
// every server's credentials and the controller secret: never log it.
class KernelConfig {
 public:
  // The group name and the built-in targets; no server tag may take them.
  static const QStringList& reservedTags();

  // One distinct tag per node, in node order; the only source of tags.
  static QStringList tagsFor(const QList<ProxyNode>& nodes);

  // The outbound of one share link. Throws KernelConfigError.
  static nlohmann::ordered_json outboundFor(const QString& link, const QString& tag);

  // The whole configuration as 2-space-indented JSON text. Throws
  // KernelConfigError for the first node whose outbound cannot be built.
  static QString buildMulti(const QList<ProxyNode>& nodes, int selected, qint64 clockOffsetMs,
                            const QString& ruleSetDir, const KernelBuildOptions& options = {});

  // The 17 LAN rule lines, the same in both modes.
  static QStringList lanRules();
};

}  // namespace tarnwick::app
