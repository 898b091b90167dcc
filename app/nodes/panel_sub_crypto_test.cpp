/*
 * Tests the subscription cipher helpers against fixed cipher texts and small hand-built byte
 * strings. The constants below form one matching set of key, IV, plain text and cipher text, and
 * the refusal cases are mostly made by changing one of them. Results are compared as optionals, so
 * "no bytes" and "nothing" count as different answers. The last test draws real random IVs and
 * judges them by statistics.
 */
#include "app/nodes/panel_sub_crypto.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QSet>

#include "app/testing/test_printers.h"

namespace tarnwick::app {
namespace {

// Made with the openssl command line, so both sides are not this code.
const QString kKey = QStringLiteral("0123456789abcdef0123456789ABCDEF");
const QString kIv = QStringLiteral("AbCdEfGh12345678");
// These 54 bytes are padded with ten bytes of value 10 to 64, so the cipher text covers four
// blocks and the chaining between blocks is tested too.
const QByteArray kPlain = "trojan://pw@a.example:443#A\nvless://id@b.example:443#B";
const QString kCipher = QStringLiteral(
    "YCZE1SG/Ba4YX44zrUbdItOUXOzmKT+Pl/d3hMTvyLqF6JcWAZjYCQpQIs1q6VjfSIIZF46c+F140Bt86jB+pg==");

TEST(PanelSubCryptoTest, DecryptsWhatTheCbcCipherMadeAndItsDigestMatches) {
  EXPECT_EQ(PanelSubCrypto::decryptV1(kCipher, kIv, kKey), kPlain);
  EXPECT_EQ(PanelSubCrypto::decryptV1(QStringLiteral(" \r\n") + kCipher + QStringLiteral("\n"), kIv,
                                      kKey),
            kPlain)
      << "white space around the body is allowed";
  // The digest is taken over the plain bytes, not over the Base64 or the cipher text.
  EXPECT_EQ(PanelSubCrypto::sha16OfBytes(kPlain), QStringLiteral("3e8700d0106f0ef1"));
  // A text that is only padding decrypts to no bytes at all.
  EXPECT_EQ(PanelSubCrypto::decryptV1(QStringLiteral("oj+ghnWmXYsz1dvUCNjGnA=="), kIv, kKey),
            QByteArray());
}

TEST(PanelSubCryptoTest, RefusesWhatIsNotItsCipherText) {
  struct Case {
    // Printed when the case fails, as the loop gives no other hint which row it was.
    const char* why;
    QString body;
    QString iv;
    QString key;
  };
  // The break falls after 44 of 88 characters, between two groups of four, so both halves are
  // still well-formed and only the break can cause the refusal.
  const QString inner = kCipher.left(44) + QStringLiteral("\n") + kCipher.mid(44);
  // Each row spoils one input and keeps the others valid. The key with a dot still has 32
  // characters, so only the character rule can refuse it. The "wrong key" row passes isKeyText and
  // gets as far as the padding check.
  const Case cases[] = {
      {"key of 31 characters", kCipher, kIv, kKey.left(31)},
      {"key with a dot", kCipher, kIv, kKey.left(31) + QStringLiteral(".")},
      {"IV with a dash", kCipher, kIv.left(15) + QStringLiteral("-"), kKey},
      {"IV of 17 characters", kCipher, kIv + QStringLiteral("A"), kKey},
      {"white space inside", inner, kIv, kKey},
      {"URL-safe alphabet", QString(kCipher).replace('/', '_').replace('+', '-'), kIv, kKey},
      {"length not divisible by 4", kCipher.chopped(1), kIv, kKey},
      {"empty body", QString(), kIv, kKey},
      {"bytes not a whole block", QStringLiteral("YWJjZA=="), kIv, kKey},
      {"wrong key", kCipher, kIv, QString(kKey).replace('0', 'x')},
      {"padding ends in 0", QStringLiteral("nUciOtiBesmNeOVSW1RAIQ=="), kIv, kKey},
      {"padding ends in 17", QStringLiteral("Ir7ZH/xvx/CV+QC92ixjug=="), kIv, kKey},
      {"padding bytes differ", QStringLiteral("fSUngcu1v+8PAj/VAdgE6A=="), kIv, kKey},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PanelSubCrypto::decryptV1(c.body, c.iv, c.key), std::nullopt) << c.why;
  }
}

TEST(PanelSubCryptoTest, Pkcs7RemovalChecksEveryPaddingByte) {
  EXPECT_EQ(PanelSubCrypto::stripPkcs7(QByteArray("abc\x01")), QByteArray("abc"));
  // A whole block of padding stands for empty plain text.
  EXPECT_EQ(PanelSubCrypto::stripPkcs7(QByteArray(16, '\x10')), QByteArray());
  EXPECT_EQ(PanelSubCrypto::stripPkcs7(QByteArray("ab\x02\x02")), QByteArray("ab"));
  // The last byte asks for two padding bytes, but the one before it is 1.
  EXPECT_EQ(PanelSubCrypto::stripPkcs7(QByteArray("ab\x01\x02")), std::nullopt);
  EXPECT_EQ(PanelSubCrypto::stripPkcs7(QByteArray("abc\x04")), std::nullopt)
      << "padding longer than the bytes";
  // 17 bytes of value 17 agree with each other and fit the length, so only the upper limit of 16
  // refuses them.
  EXPECT_EQ(PanelSubCrypto::stripPkcs7(QByteArray(17, '\x11')), std::nullopt);
  // The zero byte is appended separately, because a QByteArray made from a bare literal ends at
  // the first NUL.
  EXPECT_EQ(PanelSubCrypto::stripPkcs7(QByteArray("abc", 3) + QByteArray(1, '\0')), std::nullopt);
  EXPECT_EQ(PanelSubCrypto::stripPkcs7(QByteArray()), std::nullopt);
}

TEST(PanelSubCryptoTest, ShapeTests) {
  const QString notUtf8 = QStringLiteral("KhH1E0s3iXTC7SV27b2QSg==");  // random-looking bytes
  // Two whole blocks of the letter "a": the shape is right, but the bytes are valid UTF-8, so the
  // text does not count as encrypted.
  const QString utf8Blocks = QByteArray(32, 'a').toBase64();           // readable bytes
  struct Case {
    QString body;
    bool cipherShape;
    bool looksEncrypted;
  };
  // The row with a line break in the middle separates the two tests: hasCipherShape trims only the
  // ends, while looksEncrypted drops all white space first.
  const Case cases[] = {
      {kCipher, true, true},
      {QStringLiteral("  ") + kCipher + QStringLiteral("\n"), true, true},
      {kCipher.left(44) + QStringLiteral("\r\n") + kCipher.mid(44), false, true},
      {notUtf8, true, true},
      {utf8Blocks, true, false},
      {QStringLiteral("YWJj"), false, false},  // 3 bytes
      {QStringLiteral("trojan://pw@a.example:443"), false, false},
      {QString(), false, false},
      {QStringLiteral("   "), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PanelSubCrypto::hasCipherShape(c.body), c.cipherShape) << c.body.toStdString();
    EXPECT_EQ(PanelSubCrypto::looksEncrypted(c.body), c.looksEncrypted) << c.body.toStdString();
  }
}

TEST(PanelSubCryptoTest, KeyIvAndBase64TextsEndAtTheTextsEnd) {
  const QString key = QString(32, u'k');
  const QString iv = QString(16, u'v');
  EXPECT_TRUE(PanelSubCrypto::isKeyText(key));
  EXPECT_TRUE(PanelSubCrypto::isIvText(iv));
  EXPECT_TRUE(PanelSubCrypto::strictBase64(QStringLiteral("QUJD")).has_value());
  // A final line break is part of the text, not its end.
  EXPECT_FALSE(PanelSubCrypto::isKeyText(key + u'\n'));
  EXPECT_FALSE(PanelSubCrypto::isIvText(iv + u'\n'));
  // Four characters, so the length check passes and the pattern has to refuse the line break.
  EXPECT_FALSE(PanelSubCrypto::strictBase64(QStringLiteral("QUJ\n")).has_value());
}

TEST(PanelSubCryptoTest, IvsAreFreshAndEveryCharacterIsEquallyLikely) {
  QHash<QChar, int> counts;
  QSet<QString> seen;
  constexpr int kDraws = 4000;
  for (int i = 0; i < kDraws; ++i) {
    const QString iv = PanelSubCrypto::newIv();
    // Stops at the first bad IV; the count of 62 below relies on no other characters getting into
    // the table.
    ASSERT_TRUE(PanelSubCrypto::isIvText(iv)) << iv.toStdString();
    seen.insert(iv);
    for (QChar c : iv) ++counts[c];
  }
  // With 62^16 possible IVs, a repeat within 4,000 draws is practically impossible unless the
  // source is stuck.
  EXPECT_EQ(seen.size(), kDraws);
  ASSERT_EQ(counts.size(), 62);
  // 64,000 characters, about 1,032 each (sd ~32). Taking a byte modulo 62
  // without rejection would give the first eight characters a quarter more.
  const double expected = kDraws * 16.0 / 62;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
    // The band runs from about 877 to 1,187, nearly five standard deviations each way, so chance
    // failures are rare. Plain modulo would give the first eight characters 5 of 256 byte values,
    // about 1,250 each, which falls outside.
    EXPECT_NEAR(it.value(), expected, expected * 0.15) << QString(it.key()).toStdString();
  }
}

}  // namespace
}  // namespace tarnwick::app
