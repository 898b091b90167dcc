#pragma once

#include <QString>
#include <QStringList>

namespace tarnwick::app {

// The built-in routing data of the core configuration: the LAN ranges that
// always go direct, and the "r1" rule sets shipped with the application.
class RulesR1 {
 public:
  // Private, loopback, link-local, shared, multicast and unspecified ranges.
  static const QStringList& lanRanges();
  static const QStringList& lanSuffixes();

  // "IP-CIDR6" for an IPv6 range or address, else "IP-CIDR".
  static QString cidrRuleType(const QString& range);

  // Rule lines of the built-in sets, evaluated after the user's and LAN rules.
  static const QStringList& ruleLines();

  // The rule-set files behind those lines, in the order they are written
  // into the rule-set folder.
  static const QStringList& ruleSetFiles();

  // Domestic site sets whose names the DNS block sends to the domestic
  // resolver, and the GeoIP code its fallback filter checks.
  static const QStringList& domesticDnsSites();
  static QString domesticGeoIpCode();
};

}  // namespace tarnwick::app
