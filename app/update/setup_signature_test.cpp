#include "app/update/setup_signature.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/testing/setup_fixtures.h"

namespace tarnwick::app {
namespace {

using testing::makeTestKey;
using testing::pinOf;
using testing::signedSetup;

const QByteArray kProgram = QByteArrayLiteral("\x7f" "ELF setup program body");

TEST(SetupSignature, SignedProgramVerifiesAndCarriesItsMetadata) {
  const auto key = makeTestKey();
  const QByteArray file = signedSetup(kProgram, key, QStringLiteral("枭舟"));
  EXPECT_EQ(verifySetupSignature(file, pinOf(key)), QString());
  EXPECT_TRUE(file.startsWith(kProgram));
  const nlohmann::json metadata = readSetupMetadata(file);
  EXPECT_EQ(metadata["productName"], "枭舟");
  EXPECT_EQ(metadata["productVersion"], "1.5.0");
  EXPECT_EQ(metadata["fileVersion"], nlohmann::json({1, 5, 0, 0}));
}

TEST(SetupSignature, RefusesWhatWasNotSignedByThePinnedKey) {
  const auto key = makeTestKey();
  const auto otherKey = makeTestKey();
  const QByteArray good = signedSetup(kProgram, key);
  const auto parts = splitSignedSetup(good);
  ASSERT_TRUE(parts);
  const qsizetype signatureAt = parts->signedBytes.size();
  const qsizetype metadataAt = signatureAt - parts->metadata.size();

  struct Case {
    const char* what;
    std::function<QByteArray()> file;
    QByteArray pin;
    const char* detail;
  };
  const auto flipped = [&good](qsizetype at) {
    QByteArray bytes = good;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
  };
  const Case cases[] = {
      {"tampered body", [&] { return flipped(3); }, pinOf(key), "installer signature is not valid"},
      {"tampered metadata", [&] { return flipped(metadataAt + 2); }, pinOf(key),
       "installer signature is not valid"},
      {"another publisher's key", [&] { return signedSetup(kProgram, otherKey); }, pinOf(key),
       "installer is signed by another publisher"},
      {"the other key pinned", [&] { return good; }, pinOf(otherKey),
       "installer is signed by another publisher"},
      {"no pin", [&] { return good; }, QByteArray(), "no publisher key is pinned"},
      {"upper-case pin", [&] { return good; }, pinOf(key).toUpper(), "no publisher key is pinned"},
      {"unsigned program", [&] { return kProgram; }, pinOf(key), "installer is not signed"},
      {"empty file", [&] { return QByteArray(); }, pinOf(key), "installer is not signed"},
      {"garbage signature",
       [&] {
         QByteArray bytes = good;
         for (qsizetype i = signatureAt; i < signatureAt + 8; ++i) bytes[i] = 'x';
         return bytes;
       },
       pinOf(key), "installer signature unreadable"},
      {"footer lengths past the start",
       [&] {
         QByteArray bytes = good;
         bytes[bytes.size() - 8] = '\x7f';
         return bytes;
       },
       pinOf(key), "installer is not signed"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(verifySetupSignature(c.file(), c.pin), QString::fromLatin1(c.detail)) << c.what;
}

TEST(SetupSignature, MetadataMustBeReadable) {
  EXPECT_THROW(readSetupMetadata(kProgram), std::runtime_error);
  const QByteArray notJson = assembleSignedSetup(kProgram + "{nope", "{nope", "sig");
  EXPECT_THROW(readSetupMetadata(notJson), std::runtime_error);
}

}  // namespace
}  // namespace tarnwick::app
