#include "app/connection/diagnostics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "app/base/diag_log.h"
#include "app/base/diag_log_file.h"
#include "app/base/scrub_diagnostics.h"
#include "app/connection/vpn_bridge.h"
#include "app/testing/fake_vpn_host.h"
#include "app/testing/store_test_fixture.h"
#include "bridge/engine.h"

namespace tarnwick::app {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using A = ScriptedAnswer;

class DiagnosticsTest : public StoreFixture {
 protected:
  DiagnosticsReport collect() { return run(Diagnostics::collect(vpn_)); }
  QString ring() { return run(DiagLog::load()); }

  bridge::Engine engine_;
  FakeVpnHost runner_{engine_};
  VpnBridge vpn_{engine_.appMessenger()};
};

TEST_F(DiagnosticsTest, SectionsInOrderThenTheFlushedLogFile) {
  runner_.script("readCrashLog", A::value("段错误 at 0x0"));
  runner_.script("neLog", A::value("==== 装机环境体检(Linux)====\n系统 : Debian"));
  DiagLog::add("第一行");
  ASSERT_FALSE(DiagLogFile::pending().isEmpty());
  const std::optional<QString> path = DiagLogFile::path();
  ASSERT_TRUE(path.has_value());

  const DiagnosticsReport report = collect();
  EXPECT_EQ(report.sections().toString(), QString("==== ⚠️ 上次崩溃 ====\n段错误 at 0x0\n\n"
                                     "==== App 诊断 ====\n") +
                                 ring() + "\n\n==== 内核日志 ====\n"
                                 "==== 装机环境体检(Linux)====\n系统 : Debian\n");
  EXPECT_EQ(report.logFile().toString(), "\n==== 完整日志文件 ====\n" + *path);
  EXPECT_EQ(report.text(), report.sections().toString() + report.logFile().toString());
  EXPECT_TRUE(DiagLogFile::pending().isEmpty()) << "flushed before the file is named";
  QFile file(*path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_THAT(QString::fromUtf8(file.readAll()).toStdString(), HasSubstr("第一行"));
}

// What the runner answers, and what the report then holds between the
// in-app log and the end.
TEST_F(DiagnosticsTest, CrashAndCoreLogAnswers) {
  struct Case {
    const char* name;
    A crash;
    A core;
    const char* crashSection;  // "" when there is none
    const char* coreBody;
  };
  const Case cases[] = {
      {"idle runner", A::notImplemented(), A::value("report"), "", "report"},
      {"null core log", A::null(), A::null(), "", "(空)"},
      {"failing calls", A::error("boom", "it broke"), A::error("boom", "it broke"), "",
       "读取失败:boom: it broke"},
      {"missing core log", A::value(" \n\t\n "), A::notImplemented(), "",
       "读取失败:no method neLog on bridge/vpn"},
      {"crash log", A::value("crashed\n"), A::value(""), "==== ⚠️ 上次崩溃 ====\ncrashed\n\n\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runner_.script("readCrashLog", c.crash);
    runner_.script("neLog", c.core);
    const QString sections = collect().sections().toString();
    EXPECT_EQ(sections, QString::fromUtf8(c.crashSection) + "==== App 诊断 ====\n" + ring() +
                            "\n\n==== 内核日志 ====\n" + QString::fromUtf8(c.coreBody) + "\n");
  }
}

TEST_F(DiagnosticsTest, SecretsInEitherLogAreMaskedButThePathIsNot) {
  const QString subscription =
      "https://panel.example.net/api/v1/client/subscribe?token=9f8e7d6c5b4a3210fedc";
  const QString shareLink = "vless://0f1e2d3c-aaaa-bbbb-cccc-0123456789ab@203.0.113.9:443#HK";
  DiagLog::add("订阅下载失败: " + subscription);
  DiagLog::add(R"(登录 {"email":"a@b.io","password":"hunter2-Secret"})");
  DiagLog::add("Authorization: Bearer 12|AbCdEfGhIjKlMnOp");
  runner_.script("neLog",
                 A::value(QString("core: outbound " + shareLink + "\n"
                                  "controller secret: cTrL-s3cret-Value\n"
                                  "fetch " + subscription + "\n"
                                  "trojan://p4ssw0rd@198.51.100.7:443?sni=x#JP")
                              .toStdString()));
  const QString text = collect().text();
  for (const QString& secret :
       {QString("9f8e7d6c5b4a3210fedc"), QString("hunter2-Secret"), QString("AbCdEfGhIjKlMnOp"),
        QString("cTrL-s3cret-Value"), QString("panel.example.net"), QString("p4ssw0rd"),
        QString("0f1e2d3c"), QString("203.0.113.9")}) {
    EXPECT_THAT(text.toStdString(), Not(HasSubstr(secret.toStdString()))) << secret.toStdString();
  }
  EXPECT_THAT(text.toStdString(), HasSubstr("<节点链接已隐去>"));
  EXPECT_THAT(text.toStdString(), EndsWith(("/app.log")));
  EXPECT_THAT(text.toStdString(), EndsWith(DiagLogFile::path()->toStdString()));
}

// Collecting scrubs the sections; what is shown and copied is them as they
// are, not scrubbed a second time.
TEST_F(DiagnosticsTest, TheReportIsScrubbedOnceWhenCollected) {
  runner_.script("neLog", A::value("token=Ab12Cd34Ef56 at 203.0.113.9"));
  const DiagnosticsReport report = collect();
  EXPECT_THAT(report.sections().toString().toStdString(), HasSubstr("token=Ab***56 at 203.0.*.*\n"));

  const QString sections = "token=Ab12Cd34Ef56 at 203.0.113.9\n";
  const QString logFile = "\n==== 完整日志文件 ====\n/home/a/app.log";
  const DiagnosticsReport collected(sections, logFile);
  EXPECT_EQ(collected.text(), sections + logFile);
}

TEST_F(DiagnosticsTest, WithoutALogFileTheReportSaysSoOutsideTestMode) {
  tempHome_.setEnv("HOME", std::nullopt);
  tempHome_.setEnv("XDG_DATA_HOME", std::nullopt);
  DiagLog::add("没有日志文件");
  ASSERT_EQ(DiagLogFile::path(), std::nullopt);
  EXPECT_EQ(collect().logFile().toString(), "\n==== 完整日志文件 ====\n(没能打开日志文件,这次没有落盘记录)");

  DiagLog::setTestMode(true);
  EXPECT_EQ(collect().logFile().toString(), "");
}

TEST_F(DiagnosticsTest, AHugeCoreLogKeepsItsLastWholeLines) {
  // 10,000 lines of 60 characters: more than the limit, each line with a
  // token whose tail alone would pass the scrubber.
  QString huge;
  for (int i = 0; i < 10'000; ++i) {
    huge += QString("line %1 token=%2\n").arg(i, 5, 10, QChar('0')).arg(QString(38, 'k'));
  }
  huge += "the last line";
  ASSERT_GT(huge.size(), Diagnostics::kLogLimit);

  const QString cut = Diagnostics::cutCoreLog(huge);
  const QString marker = "(内核日志太长,只留下最后 524288 个字符)\n";
  ASSERT_THAT(cut.toStdString(), StartsWith(marker.toStdString()));
  const QString kept = cut.mid(marker.size());
  EXPECT_LE(kept.size(), Diagnostics::kLogLimit);
  EXPECT_GT(kept.size(), Diagnostics::kLogLimit - 60);
  EXPECT_TRUE(huge.endsWith("\n" + kept)) << "whole lines from the end";
  EXPECT_THAT(kept.toStdString(), StartsWith("line "));

  EXPECT_EQ(Diagnostics::cutCoreLog("short\nlog"), "short\nlog");
  // One line longer than the limit has no line start to begin at.
  EXPECT_EQ(Diagnostics::cutCoreLog(QString(Diagnostics::kLogLimit + 1, 'x')), marker);

  runner_.script("neLog", A::value(huge.toStdString()));
  const QString text = collect().text();
  EXPECT_THAT(text.toStdString(), HasSubstr(marker.toStdString()));
  EXPECT_THAT(text.toStdString(), Not(HasSubstr("line 00000 ")));
  EXPECT_THAT(text.toStdString(), HasSubstr("token=kk***kk\nthe last line\n"));
  EXPECT_THAT(text.toStdString(), Not(HasSubstr(QString(6, 'k').toStdString())));
}

// The in-app log is bounded as the core log is: a ring of long lines keeps
// its last whole lines, under a line that says it was cut, and no line is
// shown from inside (where its secret would have lost its key).
TEST_F(DiagnosticsTest, ALongInAppLogKeepsItsLastWholeLines) {
  runner_.script("neLog", A::value("report"));
  for (int i = 0; i < DiagLog::kRingLines; ++i) {
    DiagLog::add(QString("第 %1 行 password=Zq7Wv2Lm9Xc4Rt8KpHs ").arg(i, 3, 10, QChar('0')) +
                 QString(DiagLog::kLineChars - 60, u'香'));
  }
  const QString ringText = ring();
  ASSERT_GT(ringText.size(), Diagnostics::kLogLimit);

  const QString sections = collect().sections().toString();
  const QString head = "==== App 诊断 ====\n(App 日志太长,只留下最后 524288 个字符)\n";
  ASSERT_THAT(sections.toStdString(), StartsWith(head.toStdString()));
  const QString app = sections.mid(head.size(), sections.indexOf("\n\n==== 内核日志 ====\n") - head.size());
  EXPECT_LE(app.size(), Diagnostics::kLogLimit);
  EXPECT_GT(app.size(), Diagnostics::kLogLimit * 9 / 10) << "most of what fits, masked";
  EXPECT_THAT(app.toStdString(), StartsWith("[")) << "a whole line, stamp first";
  EXPECT_THAT(app.toStdString(), Not(HasSubstr("Zq7")));
  EXPECT_THAT(app.toStdString(), HasSubstr(" 第 299 行 password=Zq***Hs "));
}

// The in-app log is cut where an entry starts, wherever the limit falls in
// an entry: a line break inside one (a panel's message, an error's text)
// starts no entry, so a value on the line after its key is never shown
// without the key that has it masked.
TEST(DiagnosticsCutTest, TheInAppLogIsCutOnlyWhereAnEntryStarts) {
  constexpr qsizetype kLimit = Diagnostics::kLogLimit;
  const QString secret = "S3cr3tV4lue99Zq7Wv2Lm";
  const QString note = "(App 日志太长,只留下最后 524288 个字符)\n";
  const QRegularExpression stamp("^\\[\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] ");
  // What follows the entry that the limit falls in: entries of about the
  // length the log keeps of a line.
  const QString start = "[12-18 09:51:00] 测速完成 香港 ";
  const QString full = start + QString(2000 - start.size(), u'香');
  const QString entries[] = {
      "[12-18 09:50:23] 接口 /api/v1/user/getSubscribe: HTTP=500 后台说=password:\n  " + secret,
      "[12-18 09:50:24] 错误: token=\n\n" + secret,
      "[12-18 09:50:25] 命令输出: passwd:\r\n\t" + secret + " 完",
  };
  for (const QString& entry : entries) {
    SCOPED_TRACE(entry.toStdString());
    ASSERT_THAT(scrubDiagnostics(entry).toStdString(), Not(HasSubstr(secret.toStdString())))
        << "masked when whole";
    // Where the limit fell when the secret showed, when the cut started
    // elsewhere than at a stamp, and when it kept other than whole entries.
    QList<qsizetype> shown;
    QList<qsizetype> unstamped;
    QList<qsizetype> notWhole;
    for (qsizetype at = 0; at <= entry.size(); ++at) {
      // The limit falls `at` characters into the entry: what follows its
      // start is the limit and `at` characters long.
      const qsizetype after = kLimit + at - entry.size() - 1;
      const qsizetype fulls = (after - 2 * full.size()) / (full.size() + 1);
      QStringList ring{"[12-18 09:50:00] App 启动", entry};
      for (qsizetype i = 0; i < fulls; ++i) ring << full;
      ring << start + QString(after - fulls * (full.size() + 1) - start.size(), u'香');
      const QString cut = Diagnostics::cutAppLog(ring);
      ASSERT_TRUE(cut.startsWith(note));
      const QStringView kept = QStringView(cut).mid(note.size());
      // The entry and all after it, or all after it.
      if (kept.size() != (at == 0 ? kLimit : after) || !kept.startsWith(at == 0 ? entry : full) ||
          !kept.endsWith(ring.last())) {
        notWhole << at;
      }
      if (!stamp.match(kept).hasMatch()) unstamped << at;
      // Scrubbed where it was cut: the entries after it hold nothing that
      // is masked, and no mask reaches across the line break between two.
      if (scrubDiagnostics(cut.left(4096)).contains(secret)) shown << at;
    }
    EXPECT_TRUE(shown.isEmpty()) << shown.size() << " of " << entry.size() + 1 << " offsets, from "
                                 << shown.value(0);
    EXPECT_TRUE(unstamped.isEmpty()) << unstamped.size() << " offsets";
    EXPECT_TRUE(notWhole.isEmpty()) << notWhole.size() << " offsets";
  }

  const QStringList small = {"[12-18 09:50:00] 一", "[12-18 09:50:01] 二\n  续"};
  EXPECT_EQ(Diagnostics::cutAppLog(small), small.join('\n'));
  EXPECT_EQ(Diagnostics::cutAppLog({}), "(暂无)");
  // An entry longer than the limit has no start to begin at within it.
  EXPECT_EQ(Diagnostics::cutAppLog({"[12-18 09:50:00] " + QString(kLimit, 'x')}), note);
}

// The runner's report opens with the system, the version and which log
// files exist; a cut of the logs after that keeps it whole, however long a
// line of theirs is, and cuts them at a line start.
TEST(DiagnosticsCutTest, TheCoreLogKeepsItsEnvironmentWhenItsLogsAreCut) {
  constexpr qsizetype kLimit = Diagnostics::kLogLimit;
  const QString note = "(内核日志太长,只留下最后 524288 个字符)\n";
  const QString head =
      "==== 装机环境体检(Linux)====\n"
      "系统        : Debian GNU/Linux 12 (bookworm) (内部版本 )\n"
      "App 版本    : 1.0.4 (6)\n"
      "日志目录    : /var/lib/Tarnwick/logs\n"
      "\n[日志文件在不在]\n"
      "  ✓ /var/lib/Tarnwick/logs/kavo-core.log  2097152 字节\n"
      "  ✓ /var/lib/Tarnwick/logs/helper.log  524288 字节\n\n";
  const QString core = "==== 内核 kavo-core.log ====\n";
  const QString helper = "\n==== 后台小助手 helper.log ====\n";
  QString lines;
  for (int i = 0; lines.size() < kLimit; ++i) lines += QString("line %1 level=info\n").arg(i);
  struct Case {
    const char* name;
    QString logs;
    QString kept;  // what is kept of the logs when not their last lines
  };
  const Case cases[] = {
      {"one long helper.log line", core + "ok\n" + helper + QString(kLimit, 'h') + "\n", ""},
      {"a long line, then a short one", core + helper + QString(kLimit, 'h') + "\nlast", "last"},
      {"warnings and long logs",
       "==== 最近一次连接的配置告警 ====\nwarn\n\n" + core + lines + helper + lines, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString cut = Diagnostics::cutCoreLog(head + c.logs);
    ASSERT_TRUE(cut.startsWith(head + note)) << cut.left(400).toStdString();
    const QString kept = cut.mid(head.size() + note.size());
    EXPECT_LE(head.size() + kept.size(), kLimit);
    if (!c.kept.isNull()) {
      EXPECT_EQ(kept, c.kept);
    } else {
      EXPECT_TRUE(c.logs.endsWith("\n" + kept)) << "whole lines from the end";
      EXPECT_GT(head.size() + kept.size(), kLimit - 30) << "as many as fit";
    }
  }
  const QString fits = head + core + "ok\n" + helper + "ok\n";
  EXPECT_EQ(Diagnostics::cutCoreLog(fits), fits);
  // An opening section longer than it may be is cut with the rest.
  const QString longHead = "==== 装机环境体检(Linux)====\n" + QString(Diagnostics::kCoreHeadLimit, 'e') +
                           "\n\n" + core + lines;
  EXPECT_TRUE(Diagnostics::cutCoreLog(longHead).startsWith(note + "line "));
}

}  // namespace
}  // namespace tarnwick::app
