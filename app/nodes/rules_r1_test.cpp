/*
 * Checks the bundled rule-set files against the lists of RulesR1 and against the form the entries
 * must have. The tests read the files through entriesOf, and the address tests go on through
 * blocksOf, which turns entries into subnets. These helpers contain expectations of their own, so
 * a badly written file fails in whichever test reads it. Nothing is kept between tests; each reads
 * the resources afresh.
 */
#include "app/nodes/rules_r1.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QStringDecoder>

#include "app/testing/test_printers.h"

namespace tarnwick::app {
namespace {

const QString kRuleSetAssets = QStringLiteral(":/assets/rulesets/");

// The entry lines of a rule-set file: comment and blank lines dropped.
QStringList entriesOf(const QString& name) {
  QFile file(kRuleSetAssets + name);
  // A file that cannot be opened is not reported here but comes back as an empty list, which the
  // callers' checks then catch.
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // The conversion runs when the result is assigned to the QString, so hasError() means something
  // only after this line.
  const QString text = decoder(bytes);
  EXPECT_FALSE(decoder.hasError()) << name.toStdString() << ": not UTF-8";
  EXPECT_FALSE(text.contains(QLatin1Char('\r'))) << name.toStdString() << ": line ends must be LF";
  EXPECT_TRUE(text.endsWith(QLatin1Char('\n'))) << name.toStdString();
  QStringList entries;
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    // The final line feed leaves an empty last part, dropped here too. Lines are not trimmed: one
    // made of blanks, or with a blank before "#", stays an entry for the callers to judge.
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    entries.append(line);
  }
  return entries;
}

// The set name of a rule line: "GEOSITE,r1-ai,proxy" gives ("geosite", "r1-ai").
std::pair<QString, QString> setOf(const QString& ruleLine) {
  // value() gives "" past the end, so a line with too few parts yields an empty name instead of an
  // out-of-range access. The target and "no-resolve" are ignored.
  const QStringList parts = ruleLine.split(QLatin1Char(','));
  return {parts.value(0).toLower(), parts.value(1)};
}

TEST(RulesR1Test, EveryRuleSetOfTheRuleLinesIsBundled) {
  QStringList expected;
  for (const QString& line : RulesR1::ruleLines()) {
    const auto [kind, set] = setOf(line);
    // "GEOIP,r1-telegram,proxy,no-resolve" becomes "geoip-r1-telegram.txt".
    expected.append(kind + QLatin1Char('-') + set + QStringLiteral(".txt"));
  }
  // The files are written in their own order; the lines name the same nine.
  expected.sort();
  QStringList files = RulesR1::ruleSetFiles();
  files.sort();
  EXPECT_EQ(files, expected);
  // The folder is compared as well, so a stray file that no rule line uses fails just like a
  // missing one.
  EXPECT_EQ(QDir(kRuleSetAssets).entryList(QDir::Files, QDir::Name), expected);
}

TEST(RulesR1Test, DomainSetsAreWellFormedAndHaveNoDeadEntries) {
  // Labels are lower case and neither start nor end with a hyphen: "full:a-b.cn" passes,
  // "domain:-a.cn" and "domain:a..cn" do not. The first capture is the kind of the entry, used
  // below.
  static const QRegularExpression entryShape(
      QStringLiteral("^(domain|full|keyword):([a-z0-9]([a-z0-9-]*[a-z0-9])?)"
                     "(\\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)*$"));
  // Names caught by the "domain:" entries of the sets before, which the
  // core checks first: a later entry under one of them would never match.
  QStringList earlierDomains;
  for (const QString& file : RulesR1::ruleSetFiles()) {
    if (!file.startsWith(QStringLiteral("geosite-"))) continue;
    SCOPED_TRACE(file.toStdString());
    const QStringList entries = entriesOf(file);
    EXPECT_FALSE(entries.isEmpty());
    QSet<QString> seen;
    QStringList domains;
    for (const QString& entry : entries) {
      const auto match = entryShape.match(entry);
      EXPECT_TRUE(match.hasMatch()) << entry.toStdString();
      EXPECT_FALSE(seen.contains(entry)) << "twice: " << entry.toStdString();
      seen.insert(entry);
      const QString name = entry.section(QLatin1Char(':'), 1);
      // A keyword may match anywhere in a name, so being equal to or below an earlier domain does
      // not make it dead.
      if (match.captured(1) == QStringLiteral("keyword")) continue;
      for (const QString& earlier : earlierDomains) {
        // The added dot keeps the match on label borders: after "domain:example.com",
        // "a.example.com" is caught but "myexample.com" is not.
        EXPECT_FALSE(name == earlier || name.endsWith(QLatin1Char('.') + earlier))
            << entry.toStdString() << " is already caught by domain:" << earlier.toStdString();
      }
      // Only this kind also catches the names below it; "full:" stands for one name alone.
      if (match.captured(1) == QStringLiteral("domain")) domains.append(name);
    }
    // Joined after the whole file is read, so entries are held against earlier sets and not
    // against their own.
    earlierDomains += domains;
  }
}

// One subnet of either family; the prefix is its length in bits.
struct Block {
  QHostAddress address;
  int prefix;
};

// Reads a file's entries as subnets, in file order. An entry that does not parse is reported and
// left out, so callers get usable addresses only.
QList<Block> blocksOf(const QString& file) {
  QList<Block> blocks;
  for (const QString& entry : entriesOf(file)) {
    const auto [address, prefix] = QHostAddress::parseSubnet(entry);
    EXPECT_FALSE(address.isNull()) << file.toStdString() << ": " << entry.toStdString();
    if (address.isNull()) continue;
    // Written in the usual short form with the host bits cleared.
    EXPECT_EQ(address.toString() + QLatin1Char('/') + QString::number(prefix), entry)
        << file.toStdString();
    EXPECT_TRUE(address.isInSubnet(address, prefix));
    blocks.append({address, prefix});
  }
  return blocks;
}

bool covers(const QList<Block>& blocks, const char* address) {
  const QHostAddress wanted(QString::fromLatin1(address));
  // isInSubnet is false across families, so a list mixing IPv4 and IPv6 blocks needs no sorting
  // out first.
  return std::any_of(blocks.cbegin(), blocks.cend(),
                     [&](const Block& b) { return wanted.isInSubnet(b.address, b.prefix); });
}

TEST(RulesR1Test, IpSetsAreWellFormedSortedAndDisjoint) {
  for (const QString& file : RulesR1::ruleSetFiles()) {
    if (!file.startsWith(QStringLiteral("geoip-"))) continue;
    SCOPED_TRACE(file.toStdString());
    const QList<Block> blocks = blocksOf(file);
    EXPECT_FALSE(blocks.isEmpty());
    // Comparing neighbours is enough: with the starts in rising order, a block reaching over a
    // later one would also hold the start of the very next.
    for (qsizetype i = 1; i < blocks.size(); ++i) {
      const Block& a = blocks[i - 1];
      const Block& b = blocks[i];
      // IPv4 first; inside a family in address order without overlaps.
      if (a.address.protocol() != b.address.protocol()) {
        // Only the step from IPv4 to IPv6 is allowed; a return to IPv4 would put an IPv6 block in
        // "a" and fail.
        EXPECT_EQ(a.address.protocol(), QAbstractSocket::IPv4Protocol);
        continue;
      }
      EXPECT_FALSE(b.address.isInSubnet(a.address, a.prefix) ||
                   a.address.isInSubnet(b.address, b.prefix))
          << a.address.toString().toStdString() << " / " << b.address.toString().toStdString();
      if (a.address.protocol() == QAbstractSocket::IPv4Protocol) {
        EXPECT_LT(a.address.toIPv4Address(), b.address.toIPv4Address());
      } else {
        const Q_IPV6ADDR x = a.address.toIPv6Address();
        const Q_IPV6ADDR y = b.address.toIPv6Address();
        // The sixteen bytes are in network order and QByteArray compares them as unsigned, so this
        // is the numeric order of the addresses.
        EXPECT_LT(QByteArray(reinterpret_cast<const char*>(x.c), 16),
                  QByteArray(reinterpret_cast<const char*>(y.c), 16));
      }
    }
  }
}

TEST(RulesR1Test, IpSetsHoldTheAddressesTheyAreFor) {
  const QList<Block> mainland = blocksOf(QStringLiteral("geoip-r1-cn.txt"));
  EXPECT_TRUE(covers(mainland, "223.5.5.5"));  // AliDNS
  EXPECT_TRUE(covers(mainland, "114.114.114.114"));
  EXPECT_TRUE(covers(mainland, "240e::1"));  // China Telecom
  // Public resolvers outside the mainland: a match would send them DIRECT through the
  // "GEOIP,r1-cn" line.
  EXPECT_FALSE(covers(mainland, "8.8.8.8"));
  EXPECT_FALSE(covers(mainland, "1.1.1.1"));
  EXPECT_FALSE(covers(mainland, "2001:4860:4860::8888"));

  const QList<Block> telegram = blocksOf(QStringLiteral("geoip-r1-telegram.txt"));
  EXPECT_TRUE(covers(telegram, "149.154.167.50"));
  EXPECT_TRUE(covers(telegram, "91.108.56.130"));
  EXPECT_TRUE(covers(telegram, "2001:67c:4e8:f002::a"));
  // The telegram line stands before the mainland one, so a domestic address in this set would go
  // to the proxy.
  EXPECT_FALSE(covers(telegram, "223.5.5.5"));
}

}  // namespace
}  // namespace tarnwick::app
