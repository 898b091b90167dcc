/*
 * Checks the static cipher, digest and Base64 helpers against fixed results, without starting a
 * server.
 */
#include "peers/panel/panel_subscriptions.h"

#include <gtest/gtest.h>

namespace tarnwick::peers {
namespace {

// Fixed ciphertexts pin down what a round trip would miss, such as the padding and the way the
// legacy key is cut from the token.
TEST(PanelSubscriptionsTest, CiphersMatchTheOpensslCommandLine) {
  // openssl enc -aes-256-cbc / -aes-128-ecb with the same keys and IV.
  EXPECT_EQ(
      PanelSubscriptions::encryptCbc("trojan://pw@a.example:443#A\nvless://id@b.example:443#B",
                                     "0123456789abcdef0123456789ABCDEF", "AbBsCiHt73330084")
          .toBase64(),
      "YCZE1SG/Ba4YX44zrUbdItOUXOzmKT+Pl/d3hMTvyLqF6JcWAZjYCQpQIs1q6VjfSIIZF46c+F140Bt86jB+pg==");
  EXPECT_EQ(PanelSubscriptions::encryptLegacy("ss://YWVzLTEyOC1nY206cHc@c.example:8388#C",
                                              QStringLiteral("tok12345MIDDLExyz98765")),
            "V2+YyOGBSyRwR6C7OARvnRwbBmZZnchUmHe2WtnrleJ/MmLvvwOnhpujR4kdrPVo");
  EXPECT_EQ(PanelSubscriptions::sha16("abc"), "ba7816bf8f01cfea");
}

TEST(PanelSubscriptionsTest, Base64IsUrlSafeUnpaddedAndWrapped) {
  QByteArray bytes;
  // Bytes from 0xFB to 0xFF have their high bits set, which brings out the two characters where
  // the URL-safe alphabet differs.
  for (int i = 0; i < 200; ++i) bytes.append(static_cast<char>(0xFB + i % 5));
  const QByteArray text = PanelSubscriptions::wrappedBase64Url(bytes);
  const QList<QByteArray> lines = text.split('\n');
  ASSERT_EQ(lines.size(), 4);
  // Lines start 78 apart, 76 characters plus CR LF; splitting at the line feed leaves the CR on
  // the first three.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(lines[i], text.mid(i * 78, 76) + "\r");
  EXPECT_FALSE(text.contains('=') || text.contains('+') || text.contains('/'));
  EXPECT_TRUE(text.contains('-') && text.contains('_'));
  EXPECT_EQ(
      QByteArray::fromBase64(QByteArray(text).replace("\r\n", ""), QByteArray::Base64UrlEncoding),
      bytes);
}

}  // namespace
}  // namespace tarnwick::peers
