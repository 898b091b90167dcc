/*
 * Runs the envelope tool as a separate process on files in a temporary directory and judges it by
 * its exit code and its output file. One test sends the output back through BrandConfig, the other
 * feeds input that must be refused. The build has to define BRAND_ENVELOPE_TOOL as a string
 * literal holding the path of the tool.
 */
#include <gtest/gtest.h>
#include <QProcess>
#include <QTemporaryDir>

#include "app/base/brand_config.h"
#include "app/base/brand_envelope.h"

namespace tarnwick::app {
namespace {

// An empty output means that the tool left no readable file or an empty one.
struct ToolRun {
  int exitCode = -1;
  QByteArray output;
};

ToolRun runTool(const QByteArray& input) {
  QTemporaryDir dir;
  EXPECT_TRUE(dir.isValid());
  const QString in = dir.filePath("brand.json");
  const QString out = dir.filePath("brand.envelope");
  QFile file(in);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(input);
  // Closing flushes the buffered bytes, so the other process sees the whole input.
  file.close();
  QProcess tool;
  tool.start(QStringLiteral(BRAND_ENVELOPE_TOOL), {in, out});
  EXPECT_TRUE(tool.waitForFinished(30'000));
  ToolRun run{tool.exitCode(), {}};
  QFile result(out);
  if (result.open(QIODevice::ReadOnly)) run.output = result.readAll();
  return run;
}

TEST(BrandEnvelopeToolTest, WhatTheToolWritesTheAppReadsBack) {
  const QByteArray json = R"({
    "appName": "信封品牌",
    "airport": {"apiBaseUrl": ["https://p.example/api/web"], "apiPrefix": "api/web"},
    "configUrl": ["https://c.example/brand"]
  })";
  const ToolRun run = runTool(json);
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_TRUE(run.output.startsWith("VXCFG1."));
  EXPECT_FALSE(run.output.contains("p.example"));  // not readable as it stands
  const auto decoded = BrandConfig::parseText(QString::fromLatin1(run.output));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, BrandConfig::Json::parse(json.constData()));
  const BrandConfig config = BrandConfig::fromJson(*decoded);
  EXPECT_EQ(config.appName, "信封品牌");
  // The configured address ends in the apiPrefix "api/web", and the parsed base URL is expected
  // without it.
  EXPECT_EQ(config.apiBaseUrls, QStringList{"https://p.example"});
}

TEST(BrandEnvelopeToolTest, RefusesWhatTheAppWouldNotRead) {
  // Each input fails at another point: the array and the empty input lack the leading brace, the
  // cut-off object does not parse, the text "airport" has the wrong type, and the bytes C0 AF are
  // not valid UTF-8. The tool opens its output only after these checks, so nothing may be written.
  for (const QByteArray& input :
       {QByteArray("[1, 2]"), QByteArray("{\"appName\": "), QByteArray("{\"airport\": \"x\"}"),
        QByteArray("{\"appName\": \"\xC0\xAF\"}"), QByteArray()}) {
    const ToolRun run = runTool(input);
    EXPECT_NE(run.exitCode, 0) << input.constData();
    EXPECT_TRUE(run.output.isEmpty()) << input.constData();
  }
}

}  // namespace
}  // namespace tarnwick::app
