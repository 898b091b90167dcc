#include "app/base/secure_box.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

#include "testing/temp_home.h"

namespace tarnwick::app {
namespace {

class SecureBoxTest : public tarnwick::testing::TempHomeTest {};

TEST_F(SecureBoxTest, SealedTextIsMarkedAndOpensToTheOriginal) {
  for (const QString& plain : {QString(""), QString("token"), QString("香港 🚀 節點"),
                              QChar(0xFEFF) + QString("token")}) {
    const auto sealed = QCoro::waitFor(SecureBox::seal(plain));
    ASSERT_TRUE(sealed);
    EXPECT_TRUE(SecureBox::isSealed(*sealed));
    EXPECT_TRUE(sealed->startsWith("TWSEAL1:"));
    EXPECT_FALSE(!plain.isEmpty() && sealed->contains(plain));
    EXPECT_EQ(QCoro::waitFor(SecureBox::open(*sealed)), plain);
  }
}

TEST_F(SecureBoxTest, PlainTextOpensUnchangedAndDamagedSealedTextNotAtAll) {
  EXPECT_EQ(QCoro::waitFor(SecureBox::open("plain")), "plain");
  EXPECT_FALSE(SecureBox::isSealed("plain TWSEAL1:"));
  const QString sealed = *QCoro::waitFor(SecureBox::seal("secret"));
  QString flipped = sealed;
  flipped[20] = flipped[20] == 'A' ? 'B' : 'A';
  for (const QString& bad :
       {QString("TWSEAL1:"), QString("TWSEAL1:%%%"), sealed.left(20), flipped}) {
    EXPECT_EQ(QCoro::waitFor(SecureBox::open(bad)), std::nullopt) << bad.toStdString();
  }
}

TEST_F(SecureBoxTest, SealingFailsWithoutAPlaceForTheUserKey) {
  tempHome_.setEnv("HOME", std::nullopt);
  tempHome_.setEnv("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(QCoro::waitFor(SecureBox::seal("x")), std::nullopt);
}

}  // namespace
}  // namespace tarnwick::app
