/*
 * Runs the built signing tool as a separate process and checks its exit codes, its standard output
 * and the file it writes. One test creates a fresh key and a small program in a temporary
 * directory, then compares the tool's results with what the application's own signature and
 * metadata readers return. The refusal cases reuse the successful argument list with one value
 * changed, so each failure comes from that value.
 */
#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "app/testing/setup_fixtures.h"
#include "app/update/setup_signature.h"

namespace tarnwick::tools {
namespace {

struct ToolRun {
  int exitCode = -1;
  QByteArray output;
};

ToolRun runTool(const QStringList& args) {
  QProcess tool;
  tool.start(QStringLiteral(SETUP_SIGN_TOOL), args);
  tool.waitForFinished(30000);
  // A crash is reported as -1, which keeps it apart from the tool's own codes 0, 1 and 2.
  return {tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1,
          tool.readAllStandardOutput()};
}

TEST(SetupSignTool, SignsWithTheGivenKeyAndPrintsItsPin) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const auto key = app::testing::makeTestKey();
  const QString keyPath = tmp.filePath(QStringLiteral("key.pem"));
  FILE* file = std::fopen(keyPath.toLocal8Bit().constData(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(PEM_write_PrivateKey(file, key.get(), nullptr, nullptr, 0, nullptr, nullptr), 1);
  // Closing flushes the key to disk before the child process opens it.
  std::fclose(file);
  const QString in = tmp.filePath(QStringLiteral("setup"));
  const QString out = tmp.filePath(QStringLiteral("setup.signed"));
  QFile program(in);
  ASSERT_TRUE(program.open(QIODevice::WriteOnly));
  program.write("program body");
  program.close();

  const ToolRun pin = runTool({QStringLiteral("--pin"), keyPath});
  EXPECT_EQ(pin.exitCode, 0);
  EXPECT_EQ(pin.output.trimmed(), app::testing::pinOf(key));

  const QStringList sign = {"--key", keyPath, "--product", "枭舟", "--version", "1.5",
                            "--file-version", "1.5.7.0", in, out};
  ASSERT_EQ(runTool(sign).exitCode, 0);
  QFile signedFile(out);
  ASSERT_TRUE(signedFile.open(QIODevice::ReadOnly));
  const QByteArray bytes = signedFile.readAll();
  EXPECT_TRUE(bytes.startsWith("program body"));
  // An empty string from verifySetupSignature means the signature was accepted.
  EXPECT_EQ(app::verifySetupSignature(bytes, app::testing::pinOf(key)), QString());
  EXPECT_EQ(app::readSetupMetadata(bytes),
            (nlohmann::json{{"productName", "枭舟"}, {"productVersion", "1.5"},
                            {"fileVersion", {1, 5, 7, 0}}}));

  // A file version that contradicts the version is refused, as is a
  // missing key.
  QStringList contradicting = sign;
  contradicting[7] = QStringLiteral("1.6.0.0");
  EXPECT_EQ(runTool(contradicting).exitCode, 1);
  QStringList noKey = sign;
  noKey[1] = tmp.filePath(QStringLiteral("missing.pem"));
  EXPECT_EQ(runTool(noKey).exitCode, 1);
}

}  // namespace
}  // namespace tarnwick::tools
