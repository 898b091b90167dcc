/*
 * Checks the texts made from reason codes, the descriptors made from share links, and the complete
 * log output of a round. The first two call the static functions with tables of cases. The log
 * tests build servers S1 to Sn through a fixture, run one summary on an emptied log and compare
 * the lines it leaves, down to their order.
 */
#include "app/connection/latency_summary.h"

#include <gtest/gtest.h>

#include "app/nodes/kernel_config.h"
#include "app/testing/logged_lines.h"
#include "app/testing/test_printers.h"
#include "app/testing/store_test_fixture.h"

namespace tarnwick::app {
namespace {

TEST(LatencySummaryTexts, ReasonsReadAsCodeNoteAndDetails) {
  struct Case {
    QString reason;
    QString shortLabel;  // of the histogram code
    QString text;
  };
  // The rows cover both fallbacks to the code itself: DIAL_UNREACHABLE has no label of its own,
  // DIAL_RESET no explanation. In "OK_T3: |x" the note is blank, so no parentheses appear, while
  // the detail after the bar still does.
  const Case cases[] = {
      {"DIAL_TIMEOUT|i/o timeout|10s", "拨号超时", "连不上:节点没反应或太慢 [i/o timeout 10s]"},
      {"DIAL_UNREACHABLE", "DIAL_UNREACHABLE", "连不上:网络不可达"},
      {"DIAL_RESET", "拨号被掐断", "DIAL_RESET"},
      {"READ_TIMEOUT_EOF", "目标无回应", "隧道通了,但测速目标没回应(被静默丢弃)"},
      {"HTTP_403", "HTTP_403", "隧道通了,但目标回了 HTTP 403(正常该是 204) —— 多半被劫持或被门户页拦了"},
      {"OK_T2:backup", "换目标才通", "第 1 个测速目标不通,靠第 2 个(backup)测通了"},
      {"OK_T3: |x", "换目标才通", "第 1 个测速目标不通,靠第 3 个测通了 [x]"},
      {"OK_TX", "OK_TX", "OK_TX"},
      {"SKIPPED", "SKIPPED", "SKIPPED"},
      {"WEIRD|a|b", "WEIRD", "WEIRD [a b]"},
  };
  for (const Case& c : cases) {
    const QString key = LatencySummary::reasonKey(c.reason);
    // whyShort() expects a histogram code, so the note is cut off here as the summary does it:
    // OK_T2:backup is looked up as OK_T2.
    EXPECT_EQ(LatencySummary::whyShort(key.section(u':', 0, 0)), c.shortLabel) << c.reason.toStdString();
    EXPECT_EQ(LatencySummary::whyText(c.reason), c.text) << c.reason.toStdString();
  }
}

TEST(LatencySummaryTexts, DescriptorsNeverShowTheEncodedPartOfALink) {
  const QString sip002 = "ss://" + QByteArray("aes-256-gcm:secret").toBase64(
                                       QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals) +
                         "@ss.example:8388#Tokyo";
  const QString oldSs = "ss://" + QByteArray("chacha20-ietf-poly1305:secret@old.example:443").toBase64() +
                        "#Old";
  // The id contains "secret" just as the ss passwords above do, so one search in the loop covers
  // user ids and passwords alike.
  const QString vmess =
      "vmess://" +
      QByteArray(R"({"v":"2","ps":"V","add":"vm.example","port":"443","id":"uuid-secret"})").toBase64();
  struct Case {
    QString link;
    QString descriptor;
  };
  // The two spaces in a row are expected: a link without a readable cipher leaves the middle field
  // of the descriptor empty.
  const Case cases[] = {
      {sip002, "ss aes-256-gcm ss.example:8388"},
      {"ss://aes-128-gcm:pw@plain.example:1?plugin=x#P", "ss aes-128-gcm plain.example:1"},
      {oldSs, "ss chacha20-ietf-poly1305 old.example:443"},
      {vmess, "vmess  vm.example:443"},
      {"trojan://pw@[2001:db8::1]:443?sni=a#T", "trojan  [2001:db8::1]:443"},
      {"vmess://not-base64!!", "vmess  ?"},
      {"ss://bm90IGEgbGluaw#broken", "ss  ?"},
      {"no scheme at all", "?  ?"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LatencySummary::descriptorOf(c.link), c.descriptor) << c.link.toStdString();
    EXPECT_FALSE(LatencySummary::descriptorOf(c.link).contains("secret"));
  }
}

class LatencySummaryLog : public StoreFixture {
 protected:
  // Summarises `reasons` over `n` trojan servers S1..Sn with `delays`.
  QStringList summary(int n, const LatencyReasons& reasons, const QMap<QString, int>& delays = {}) {
    QList<ProxyNode> nodes;
    for (int i = 1; i <= n; ++i) {
      nodes.append({QStringLiteral("S%1").arg(i), QStringLiteral("trojan://pw@h%1.example:443").arg(i)});
    }
    // Several tests call this more than once; without the reset, lines of an earlier summary would
    // show up in the next result.
    DiagLog::resetForTest();
    LatencySummary::logSpeedTestSummary(12345, reasons, nodes, KernelConfig::tagsFor(nodes), delays);
    return loggedLines();
  }
};

TEST_F(LatencySummaryLog, CountsHistogramAndGroups) {
  // Covers a count above one (S2 and S4 share a code, though S4 adds a detail), ties kept in order
  // of arrival, and a tag without a server, "ghost", which is shown with "?".
  const QStringList lines =
      summary(4,
              {{"S1", "OK_T2:backup"}, {"S2", "TLS_HANDSHAKE_FAIL"}, {"S3", "HTTP_403"},
               {"S4", "TLS_HANDSHAKE_FAIL|eof"}, {"ghost", "DIAL_REFUSED"}},
              {{"S1", 80}, {"S2", -1}, {"S3", -1}, {"S4", -1}});
  EXPECT_EQ(lines,
            (QStringList{
                "测速小结: 共 4 个,测出延迟 1 个,没结果 3 个,耗时 12.3s",
                "测速分布: TLS握手失败×2, 换目标才通×1, HTTP_403×1, 节点拒绝×1",
                "测速★重测/换目标才通的: S1[trojan  h1.example:443] 第 1 个测速目标不通,靠第 2 个(backup)测通了",
                "测速失败(连不上节点): S3[trojan  h3.example:443] 隧道通了,但目标回了 HTTP 403(正常该是 204) —— "
                "多半被劫持或被门户页拦了 | ghost[?] 连不上:节点主动拒绝(端口没开/服务挂了)",
                "测速失败(★但隧道是通的,节点多半能用): S2[trojan  h2.example:443] "
                "隧道通了,但节点那端连不上测速目标(谷歌)—— 中国大陆入口/中转节点常见,节点本身多半能用 | "
                "S4[trojan  h4.example:443] 隧道通了,但节点那端连不上测速目标(谷歌)—— "
                "中国大陆入口/中转节点常见,节点本身多半能用 [eof]"}));
  EXPECT_EQ(summary(3, {}), QStringList{"测速小结: 共 3 个,测出延迟 0 个,没结果 3 个,耗时 12.3s"});
}

TEST_F(LatencySummaryLog, TheHandshakeAlarmNeedsFiveServersNoDelayAndNinetyPercent) {
  const QString alarm10 = "★全部 10 条线路都挂在【握手】这一步 —— 最常见的两个原因:①设备时间不准 ②账号到期/被停用";
  // Gives the first `handshakes` of `of` servers one of the three alarm codes in turn and the rest
  // a plain timeout. With 9 of 10 each code occurs three times, so the bar is reached by their sum
  // alone.
  auto failing = [](int handshakes, int of) {
    LatencyReasons reasons;
    const char* codes[] = {"TLS_HANDSHAKE_FAIL", "DIAL_ERR|x", "CONN_CLOSED"};
    for (int i = 1; i <= of; ++i) {
      reasons.append({QStringLiteral("S%1").arg(i),
                      i <= handshakes ? QString(codes[i % 3]) : QStringLiteral("DIAL_TIMEOUT")});
    }
    return reasons;
  };
  EXPECT_TRUE(summary(10, failing(9, 10)).contains(alarm10));
  EXPECT_FALSE(summary(10, failing(8, 10)).contains(alarm10));
  EXPECT_FALSE(summary(10, failing(10, 10), {{"S1", 50}}).contains(alarm10)) << "a server worked";
  // All four fail at the handshake, yet the minimum is five servers. The check looks for the start
  // of the line, as the full alarm text would name another number.
  const QStringList four = summary(4, failing(4, 4));
  EXPECT_FALSE(std::any_of(four.begin(), four.end(), [](const QString& l) { return l.startsWith("★全部"); }));
}

}  // namespace
}  // namespace tarnwick::app
