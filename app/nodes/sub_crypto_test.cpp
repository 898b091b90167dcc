/*
 * Checks SubCrypto on fixed values: the key made from a token, the opening of a sealed body, and
 * the token found in a URL. One sealed sample, its token and its plain text serve the decryption
 * test, so these three constants can only be changed together. Failures are expected as nullopt or
 * "", not as exceptions.
 */
#include "app/nodes/sub_crypto.h"

#include <gtest/gtest.h>

#include "app/testing/test_printers.h"

namespace tarnwick::app {
namespace {

// Made with the openssl command line: AES-128-ECB under "tok12345" +
// "xyz98765", the two ends of kToken.
const QString kToken = QStringLiteral("tok12345MIDDLExyz98765");
// 64 Base64 characters are 48 bytes, or three AES blocks: the 41 bytes of kOpened and 7 bytes of
// padding.
const QString kSealed =
    QStringLiteral("V2+YyOGBSyRwR6C7OARvnRwbBmZZnchUmHe2WtnrleJ/MmLvvwOnhpujR4kdrPVo");
const QString kOpened = QStringLiteral("ss://YWVzLTEyOC1nY206cHc@c.example:8388#C");

TEST(SubCryptoTest, KeyIsTheTwoEndsOfTheTrimmedToken) {
  EXPECT_EQ(SubCrypto::keyOf(kToken), QByteArray("tok12345xyz98765"));
  EXPECT_EQ(SubCrypto::keyOf(QStringLiteral("  ") + kToken + QStringLiteral("\n")),
            QByteArray("tok12345xyz98765"));
  // The shortest token allowed: its two ends meet without overlapping, and the key is the whole
  // token.
  EXPECT_EQ(SubCrypto::keyOf(QStringLiteral("0123456789abcdef")), QByteArray("0123456789abcdef"));
  EXPECT_EQ(SubCrypto::keyOf(QStringLiteral("0123456789abcde")), std::nullopt) << "15 characters";
  // Both Chinese characters take three bytes, so the first end has 12 bytes and the key would have
  // 20.
  EXPECT_EQ(SubCrypto::keyOf(QStringLiteral("密钥345678MIDDLE12345678")), std::nullopt)
      << "non-ASCII in the first 8 makes more than 16 bytes";
  // The same in the last 8 characters, where "é" makes 9 bytes and 17 in all.
  EXPECT_EQ(SubCrypto::keyOf(QStringLiteral("12345678MIDDLE123456é8")), std::nullopt);
}

TEST(SubCryptoTest, OpensTheLegacyCipherAndNothingElse) {
  EXPECT_EQ(SubCrypto::tryDecrypt(kSealed, kToken), kOpened);
  // White space anywhere in the body is removed first.
  const QString wrapped = kSealed.left(20) + QStringLiteral("\r\n") + kSealed.mid(20) + " ";
  EXPECT_EQ(SubCrypto::tryDecrypt(wrapped, kToken), kOpened);

  // Differs from kToken in the last character, which is part of the key; a change within "MIDDLE"
  // would go unnoticed.
  EXPECT_EQ(SubCrypto::tryDecrypt(kSealed, QStringLiteral("tok12345MIDDLExyz98766")), std::nullopt);
  EXPECT_EQ(SubCrypto::tryDecrypt(kSealed, QStringLiteral("short")), std::nullopt);
  // A body that is already plain gives nothing and is not handed back, so the caller has to keep
  // the original.
  EXPECT_EQ(SubCrypto::tryDecrypt(kOpened, kToken), std::nullopt);
  EXPECT_EQ(SubCrypto::tryDecrypt(QString(), kToken), std::nullopt);
}

TEST(SubCryptoTest, TokenComesFromTheSubscriptionUrl) {
  // A token from the query has no minimum length: "abc" is returned although keyOf would refuse
  // it.
  EXPECT_EQ(
      SubCrypto::tokenOf(QStringLiteral("https://p.example/api/v1/client/subscribe?token=abc")),
      QStringLiteral("abc"));
  EXPECT_EQ(SubCrypto::tokenOf(QStringLiteral("https://p.example/s")), QString());
}

TEST(SubCryptoTest, TokenOf) {
  // In order: a query item trimmed after decoding, a path token with each allowed mark, a slash at
  // the end, a lone segment, 15 characters, a character outside the set, an empty query item with
  // too short a path, and a port above 65535, which makes the URL invalid.
  const struct {
    const char* url;
    const char* token;
  } cases[] = {
      {" https://p.example/api/v1/client/subscribe?token=%20abc%20&flag=x ", "abc"},
      {"https://p.example/s/ABCDEFGHijklmnop_-=.", "ABCDEFGHijklmnop_-=."},
      {"https://p.example/s/ABCDEFGHijklmnop/", "ABCDEFGHijklmnop"},
      {"https://p.example/ABCDEFGHijklmnop", ""},
      {"https://p.example/s/ABCDEFGHijklmno", ""},
      {"https://p.example/s/ABCDEFGHijklmn!p", ""},
      {"https://p.example/s?token=", ""},
      {"https://p.example:99999/s/ABCDEFGHijklmnop", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SubCrypto::tokenOf(QString::fromUtf8(c.url)), QString::fromUtf8(c.token)) << c.url;
  }
}

}  // namespace
}  // namespace tarnwick::app
