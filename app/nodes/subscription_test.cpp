#include "app/nodes/subscription.h"

#include <gtest/gtest.h>

#include "app/net/share_link.h"
#include "app/testing/test_printers.h"

namespace tarnwick::app {
namespace {

QString b64s(const QString& text, QByteArray::Base64Options options = QByteArray::Base64Encoding) {
  return QString::fromLatin1(text.toUtf8().toBase64(options));
}

QStringList linksOf(const QList<ProxyNode>& nodes) {
  QStringList links;
  for (const auto& node : nodes) links.append(node.link);
  return links;
}

const QString kBody = QStringLiteral(
    "trojan://pw@t.example:443#T1\r\n"
    "ss://YWVzLTI1Ni1nY206cHc@s.example:8388#S1\n"
    "VMESS://eyJhZGQiOiJ2LmV4YW1wbGUifQ\n\n"
    "ssr://whatever\n"
    "hysteria2://pw@h.example:443\n"
    "http://proxy.example:8080\n"
    "mieru://a:b@m.example?port=1&protocol=TCP\n"
    "  vless://id@v.example#no-port  \n"
    "mierus://a:b@m.example?port=1&protocol=TCP#M1\n"
    "mierus://a:b@m.example?port=0&protocol=TCP#bad\n"
    "anytls://pw@a.example:443\n");

TEST(SubscriptionTest, ParseKeepsSupportedSchemesInOrder) {
  QStringList logged;
  const auto nodes = Subscription::parse(kBody, [&](const QString& l) { logged.append(l); });
  EXPECT_EQ(
      linksOf(nodes),
      (QStringList{"trojan://pw@t.example:443#T1", "ss://YWVzLTI1Ni1nY206cHc@s.example:8388#S1",
                   "VMESS://eyJhZGQiOiJ2LmV4YW1wbGUifQ", "vless://id@v.example#no-port",
                   "mierus://a:b@m.example?port=1&protocol=TCP#M1", "anytls://pw@a.example:443"}));
  EXPECT_EQ(nodes[0].name, "T1");
  EXPECT_EQ(nodes[4].name, "M1");
  EXPECT_EQ(logged, QStringList{"订阅: 跳过一条格式不对的 mieru 线路"});
}

TEST(SubscriptionTest, ParseOpensBase64Bodies) {
  const auto expected = linksOf(Subscription::parse(kBody));
  // Wrapped with CR LF every 76 characters, URL-safe alphabet, no padding.
  QString wrapped = b64s(kBody, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
  for (int i = 76; i < wrapped.size(); i += 78) wrapped.insert(i, QStringLiteral("\r\n"));
  EXPECT_EQ(linksOf(Subscription::parse(QStringLiteral("  ") + wrapped + QStringLiteral("\n"))),
            expected);
  EXPECT_EQ(linksOf(Subscription::parse(b64s(kBody))), expected);
  // Base64 whose text holds no "://" is read as it stands: no nodes.
  EXPECT_TRUE(Subscription::parse(b64s(QStringLiteral("just some text"))).isEmpty());
  EXPECT_TRUE(Subscription::parse(QStringLiteral("<html>blocked</html>")).isEmpty());
}

// Lists joined from files saved with a byte-order mark carry one at the
// start of a later line; it is trimmed like the blanks around it.
TEST(SubscriptionTest, ParseTrimsByteOrderMarksWithTheBlanks) {
  const QString text = QStringLiteral(
      "trojan://pw@t.example:443#T1\n"
      "\uFEFFss://YWVzLTI1Ni1nY206cHc@s.example:8388#S1\n"
      " \uFEFF anytls://pw@a.example:443 \uFEFF\n");
  EXPECT_EQ(linksOf(Subscription::parse(text)),
            (QStringList{"trojan://pw@t.example:443#T1",
                         "ss://YWVzLTI1Ni1nY206cHc@s.example:8388#S1",
                         "anytls://pw@a.example:443"}));
}

// Line breaks are found several characters at a time: every break
// position relative to the start, every kind of break and a last line
// without one must split as one character at a time would.
TEST(SubscriptionTest, ParseSplitsAtEveryKindOfBreakAndPosition) {
  const QString breaks[] = {QStringLiteral("\n"), QStringLiteral("\r\n"), QStringLiteral("\r"),
                            QStringLiteral("\n\n\r")};
  QString body;
  QStringList expected;
  QStringList names;
  // Characters as low as the marks ("!", the quotation mark, a blank) are
  // passed over wherever they stand, before the "#" and after it.
  const QString filler = QStringLiteral("x!\"x x\"!xxx!x\"xx x!x\"");
  for (int length = 0; length < 20; ++length) {
    const QString link = QStringLiteral("ss://YWVzLTI1Ni1nY206cHc@s.example:8388/?p=") +
                         filler.left(length) + QLatin1Char('#') + filler.left(length) +
                         QLatin1Char('x');
    body += link + breaks[length % 4];
    expected.append(link);
    names.append(filler.left(length) + QLatin1Char('x'));
  }
  body += QStringLiteral("anytls://pw@a.example:443");
  expected.append(QStringLiteral("anytls://pw@a.example:443"));
  names.append(QStringLiteral("a.example"));
  const auto nodes = Subscription::parse(body);
  EXPECT_EQ(linksOf(nodes), expected);
  QStringList parsedNames;
  for (const auto& node : nodes) parsedNames.append(node.name);
  EXPECT_EQ(parsedNames, names);
  EXPECT_EQ(linksOf(Subscription::parse(QStringLiteral("\r\r") + body)), expected);
}

// The line scan also finds each line's first "#" for its name: wherever
// the "#" and the line stand, and whatever blanks come first, the names
// must be those nameOf gives the same links.
TEST(SubscriptionTest, ParseNamesLinksAsNameOfDoes) {
  const QString vmessPayload = b64s(QStringLiteral(R"({"add":"v.example","ps":"In payload"})"));
  QStringList links = {
      QStringLiteral("vmess://") + vmessPayload,
      QStringLiteral("vmess://") + vmessPayload + QStringLiteral("#"),
      QStringLiteral("vmess://") + vmessPayload + QStringLiteral("#VM+1"),
      QStringLiteral("vmess://") + vmessPayload + QStringLiteral("  #x"),
      QStringLiteral("mierus://a:b@m.example?port=1&protocol=TCP#M+1%20x"),
      QStringLiteral("mierus://a:b@m.example?port=1&protocol=TCP&profile=p#"),
      QStringLiteral("MIERUS://a:b@m.example?port=1&protocol=TCP#%E9%A6%99"),
      QStringLiteral("trojan://pw@t.example:443#a#b"),
      QStringLiteral("trojan://pw@t.example:443#"),
      QStringLiteral("trojan://pw@t.example:443"),
      QStringLiteral("trojan://pw@t.example:443#100%"),
      QStringLiteral("trojan://pw@t.example:443#%zz+x"),
      QStringLiteral("trojan://pw@t.example:443#%FF"),
      QStringLiteral("trojan://pw@t.example:443#%E9%A6"),
      QStringLiteral("trojan://pw@t.example:443#\u9999%20\u6e2f+1"),
      QStringLiteral("trojan://pw@t.example:443#%F0%9F%87%AD%F0%9F%87%B0+HK"),
  };
  for (int length = 0; length < 18; ++length) {
    links.append(QStringLiteral("anytls://") + QString(length, QLatin1Char('p')) +
                 QStringLiteral("@a.example:443#A+") + QString::number(length));
  }
  const QString lead[] = {QString(), QStringLiteral(" "), QStringLiteral("\uFEFF  "),
                          QStringLiteral("\t\t\t\t\t\t\t"), QStringLiteral("         ")};
  QString body = QStringLiteral("#comment\n");
  for (const QString& blanks : lead) {
    for (const QString& link : links) body += blanks + link + QStringLiteral(" \r\n#x\n");
  }
  const auto nodes = Subscription::parse(body);
  ASSERT_EQ(nodes.size(), qsizetype(std::size(lead)) * links.size());
  for (qsizetype i = 0; i < nodes.size(); ++i) {
    EXPECT_EQ(nodes[i].link, links[i % links.size()]);
    EXPECT_EQ(nodes[i].name, ShareLink::nameOf(nodes[i].link)) << nodes[i].link.toStdString();
  }
}

// A node named by its link's fragment keeps both texts in one block: each
// must still read, end and change as a string of its own.
TEST(SubscriptionTest, NodesNamedByTheirFragmentBehaveAsTwoStrings) {
  const QString link = QStringLiteral("trojan://pw@t.example:443#%E9%A6%99+%E6%B8%AF");
  const QString name = QString::fromUtf8("香 港");
  const auto parse = [&] {
    const auto nodes = Subscription::parse(link + QStringLiteral("\n"));
    return nodes.size() == 1 ? nodes[0] : ProxyNode{};
  };
  ProxyNode node = parse();
  ASSERT_EQ(node.link, link);
  ASSERT_EQ(node.name, name);
  // Each ends in a zero, as any string's characters do.
  EXPECT_EQ(node.link.utf16()[node.link.size()], 0);
  EXPECT_EQ(node.name.utf16()[node.name.size()], 0);
  // A change to either leaves the other as it was.
  node.name.append(QStringLiteral("-changed"));
  node.link.prepend(QStringLiteral(" "));
  EXPECT_EQ(node.name, name + QStringLiteral("-changed"));
  EXPECT_EQ(node.link, QStringLiteral(" ") + link);
  // Alone in the block, each still grows into the other's old room.
  ProxyNode onlyName = parse();
  onlyName.link = QString();
  onlyName.name.append(QString(200, QLatin1Char('n')));
  EXPECT_EQ(onlyName.name, name + QString(200, QLatin1Char('n')));
  ProxyNode onlyLink = parse();
  onlyLink.name = QString();
  onlyLink.link.prepend(QStringLiteral("xx"));
  onlyLink.link.append(QStringLiteral("yy"));
  EXPECT_EQ(onlyLink.link, QStringLiteral("xx") + link + QStringLiteral("yy"));
}

TEST(SubscriptionTest, BustedUrlKeepsFragmentLast) {
  EXPECT_EQ(Subscription::bustedUrl("https://p.example/s", 1700000000123),
            "https://p.example/s?_=1700000000123");
  EXPECT_EQ(Subscription::bustedUrl("https://p.example/s?token=t#frag", 5),
            "https://p.example/s?token=t&_=5#frag");
}

}  // namespace
}  // namespace tarnwick::app
