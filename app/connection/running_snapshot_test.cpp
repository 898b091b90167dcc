/*
 * Sends a snapshot through toJson(), JSON text and adopt() and expects an equal one, with a
 * leading byte order mark kept in values and tag keys alike.
 */
#include "app/connection/running_snapshot.h"

#include <gtest/gtest.h>

namespace tarnwick::app {
namespace {

TEST(RunningSnapshotTest, StoredFormReadsBackWithTextsBeginningWithAByteOrderMark) {
  const QString bom(QChar(0xFEFF));
  RunningSnapshot written;
  written.nodesFp = bom + "fp";
  written.tagKeys = {{bom + "香港 01", bom + "key"}, {QStringLiteral("plain"), QStringLiteral("k2")}};
  // Empty but set: it must not come back as nothing.
  written.rulesFp = QString();
  written.selName = bom + "香港 01";
  written.selKey = bom + "key";

  RunningSnapshot read;
  read.adopt(nlohmann::ordered_json::parse(written.toJson().dump()));
  EXPECT_EQ(read, written);
  EXPECT_EQ(read.runningTagFor(bom + "香港 01", bom + "key"), bom + "香港 01");
}

}  // namespace
}  // namespace tarnwick::app
