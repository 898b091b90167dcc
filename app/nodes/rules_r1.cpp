/*
 * Holds the lists as function-local statics, built on the first call and handed out by const
 * reference, so callers share one copy. Set names tie the lists together: the line
 * "GEOSITE,r1-ai,proxy" needs the file "geosite-r1-ai.txt". A set that is added, renamed or
 * removed must therefore be changed in each list that names it.
 */
#include "app/nodes/rules_r1.h"

namespace tarnwick::app {

const QStringList& RulesR1::lanRanges() {
  static const QStringList ranges = {
      "10.0.0.0/8",    "172.16.0.0/12", "192.168.0.0/16",     "127.0.0.0/8", "169.254.0.0/16",
      "100.64.0.0/10", "224.0.0.0/4",   "255.255.255.255/32", "0.0.0.0/32",  "::1/128",
      "fc00::/7",      "fe80::/10",     "ff00::/8",           "::/128",
  };
  return ranges;
}

const QStringList& RulesR1::lanSuffixes() {
  static const QStringList suffixes = {"local", "lan", "home.arpa"};
  return suffixes;
}

QString RulesR1::cidrRuleType(const QString& range) {
  return range.contains(QLatin1Char(':')) ? QStringLiteral("IP-CIDR6") : QStringLiteral("IP-CIDR");
}

const QStringList& RulesR1::ruleLines() {
  // Order matters, as the first matching line wins: a name in both r1-ai and r1-cn goes to the
  // proxy. With "no-resolve", a connection known only by its name is not resolved just to test the
  // GeoIP lines.
  static const QStringList lines = {
      "GEOSITE,r1-ai,proxy",           "GEOSITE,r1-appleproxy,proxy",
      "GEOSITE,r1-intl,proxy",         "GEOSITE,r1-vendorcn,DIRECT",
      "GEOSITE,r1-appledirect,DIRECT", "GEOSITE,r1-notcn,proxy",
      "GEOSITE,r1-cn,DIRECT",          "GEOIP,r1-telegram,proxy,no-resolve",
      "GEOIP,r1-cn,DIRECT,no-resolve",
  };
  return lines;
}

const QStringList& RulesR1::ruleSetFiles() {
  // The geosite files keep the order of their rule lines; the test for dead entries takes this
  // order as the order of matching.
  static const QStringList files = {
      "geosite-r1-ai.txt",          "geosite-r1-appleproxy.txt",
      "geosite-r1-intl.txt",        "geosite-r1-vendorcn.txt",
      "geosite-r1-appledirect.txt", "geosite-r1-notcn.txt",
      "geosite-r1-cn.txt",          "geoip-r1-cn.txt",
      "geoip-r1-telegram.txt",
  };
  return files;
}

const QStringList& RulesR1::domesticDnsSites() {
  // The three site sets whose rule lines end in DIRECT, written as in those lines, without the
  // "geosite-" of the file names.
  static const QStringList sites = {"r1-cn", "r1-vendorcn", "r1-appledirect"};
  return sites;
}

QString RulesR1::domesticGeoIpCode() { return QStringLiteral("r1-cn"); }

}  // namespace tarnwick::app
