/*
 * Signs small programs with throwaway keys, damages the result in one way at a time and checks the
 * exact text with which verification refuses it. Good files are cut apart with splitSignedSetup
 * and put together again with assembleSignedSetup, so the footer fits and the failure comes from
 * the damaged part. OpenSSL's allocations are counted from program start, which lets one test run
 * all the refusals repeatedly and look for memory left behind. The metadata reader is tested
 * separately, since a file can have a valid signature and still be refused there.
 */
#include "app/update/setup_signature.h"

#include <gtest/gtest.h>

#include <openssl/cms.h>
#include <openssl/crypto.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "app/testing/setup_fixtures.h"

namespace tarnwick::app {
namespace {

using testing::makeTestKey;
using testing::pinOf;
using testing::signedSetup;

// The literal is split because E is a hex digit and would otherwise be read as part of the escape.
const QByteArray kProgram = QByteArrayLiteral("\x7f" "ELF setup program body");

// Every OpenSSL allocation of this test program is counted from before its
// first one, so that a test can see whether a check leaves any behind.
std::atomic<long> liveOpenSslAllocations{0};

void* countedMalloc(size_t size, const char*, int) {
  void* p = std::malloc(size);
  if (p != nullptr) ++liveOpenSslAllocations;
  return p;
}
// Resizing an existing block leaves the number of live blocks as it was; a call with a null
// pointer is a new allocation.
void* countedRealloc(void* p, size_t size, const char*, int) {
  void* q = std::realloc(p, size);
  if (p == nullptr && q != nullptr) ++liveOpenSslAllocations;
  return q;
}
// Freeing null is allowed and must not lower the count.
void countedFree(void* p, const char*, int) {
  if (p != nullptr) --liveOpenSslAllocations;
  std::free(p);
}

// OpenSSL accepts new memory functions only before its first allocation, so this runs during
// static initialisation. The result is kept for the leak test, whose count would mean nothing if
// the call had failed.
const bool countingOpenSslAllocations =
    CRYPTO_set_mem_functions(countedMalloc, countedRealloc, countedFree) == 1;

TEST(SetupSignature, SignedProgramVerifiesAndCarriesItsMetadata) {
  const auto key = makeTestKey();
  const QByteArray file = signedSetup(kProgram, key, QStringLiteral("枭舟"));
  // An empty text means the signature is good.
  EXPECT_EQ(verifySetupSignature(file, pinOf(key)), QString());
  EXPECT_TRUE(file.startsWith(kProgram));
  const nlohmann::json metadata = readSetupMetadata(file);
  EXPECT_EQ(metadata["productName"], "枭舟");
  EXPECT_EQ(metadata["productVersion"], "1.5.0");
  EXPECT_EQ(metadata["fileVersion"], nlohmann::json({1, 5, 0, 0}));
}

// Every way a file can fail the check, once each.
class SetupSignatureRefusals : public ::testing::Test {
 protected:
  struct Case {
    const char* what;
    QByteArray file;
    QByteArray pin;
    const char* detail;
  };

  void SetUp() override {
    const QByteArray good = signedSetup(kProgram, key);
    // The parts are views into good, which must stay unchanged while they are used; the damaged
    // files below are made from copies.
    const auto parts = splitSignedSetup(good);
    ASSERT_TRUE(parts);
    const QByteArray signedBytes = parts->signedBytes.toByteArray();
    const QByteArray metadata = parts->metadata.toByteArray();
    const QByteArray signature = parts->signature.toByteArray();
    // The signed bytes end with the metadata, so the signature starts at their size and the
    // metadata lies directly before it.
    const qsizetype signatureAt = signedBytes.size();
    const qsizetype metadataAt = signatureAt - metadata.size();

    // Changes one bit and no length, so the file still splits as before and the signature check
    // has to notice.
    const auto flipped = [&good](qsizetype at) {
      QByteArray bytes = good;
      bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
      return bytes;
    };
    // Writes a new footer for the given signature, so a signature of another size is still found
    // whole.
    const auto signedWith = [&](const QByteArray& cms) {
      return assembleSignedSetup(signedBytes, metadata, cms);
    };
    const auto signedBy = [&](const std::vector<EVP_PKEY*>& signers, unsigned flags) {
      return signedWith(tools::cmsSignature(signedBytes, signers, flags));
    };
    QByteArray garbage = good;
    // Spoils the start of the encoded signature and leaves the footer alone: the file splits, but
    // the signature cannot be decoded.
    for (qsizetype i = signatureAt; i < signatureAt + 8; ++i) garbage[i] = 'x';
    QByteArray pastTheStart = good;
    // The footer is 8 bytes of magic and two 4-byte lengths, so this is the highest byte of the
    // metadata length. The length becomes at least 0x7f000000, over two billion bytes, far more
    // than the file holds.
    pastTheStart[pastTheStart.size() - 8] = '\x7f';
    constexpr unsigned kSetupFlags = CMS_DETACHED | CMS_BINARY;
    // The signed data's list of digest algorithms (its first SHA-256)
    // naming one nobody knows, while the signer's own stays SHA-256.
    QByteArray unknownDigest = signature;
    const qsizetype sha256At = unknownDigest.indexOf(QByteArray::fromHex("0609608648016503040201"));
    // The pattern is 11 bytes long and index 10 is its last byte. No length changes, so the
    // signature still decodes and the failure comes later, in the verification. Were the pattern
    // not found, the signature would stay good and its row below would fail.
    if (sha256At >= 0) unknownDigest[sha256At + 10] = '\x7f';

    // The expected texts follow the order of the checks. A bad pin is refused before the file is
    // looked at, and two signers before anything is verified. A missing certificate passes the
    // limit of one certificate and fails in the verification, which then has no key to use.
    // Another publisher's file has a valid signature and fails at the pin, the last check.
    cases = {
        {"tampered body", flipped(3), pinOf(key), "installer signature is not valid"},
        {"tampered metadata", flipped(metadataAt + 2), pinOf(key),
         "installer signature is not valid"},
        {"another publisher's key", signedSetup(kProgram, otherKey), pinOf(key),
         "installer is signed by another publisher"},
        {"the other key pinned", good, pinOf(otherKey), "installer is signed by another publisher"},
        {"no pin", good, QByteArray(), "no publisher key is pinned"},
        {"upper-case pin", good, pinOf(key).toUpper(), "no publisher key is pinned"},
        {"unsigned program", kProgram, pinOf(key), "installer is not signed"},
        {"empty file", QByteArray(), pinOf(key), "installer is not signed"},
        {"garbage signature", garbage, pinOf(key), "installer signature unreadable"},
        {"bytes after the signature", signedWith(signature + "x"), pinOf(key),
         "installer signature unreadable"},
        {"footer lengths past the start", pastTheStart, pinOf(key), "installer is not signed"},
        {"content inside the signature", signedBy({key.get()}, CMS_BINARY), pinOf(key),
         "installer signature is not a detached signature"},
        {"two signers", signedBy({key.get(), otherKey.get()}, kSetupFlags), pinOf(key),
         "installer signature must have exactly one signer"},
        {"an unknown digest algorithm", signedWith(unknownDigest), pinOf(key),
         "installer signature is not valid"},
        {"no signer certificate", signedBy({key.get()}, kSetupFlags | CMS_NOCERTS), pinOf(key),
         "installer signature is not valid"},
        // Outside what is signed, yet started with the program.
        {"an unsigned attribute",
         signedWith(tools::cmsSignature(signedBytes, {key.get()}, kSetupFlags,
                                        {{}, QByteArray(64 * 1024, 'A')})),
         pinOf(key), "installer signature carries unsigned attributes"},
        {"another key's certificate beside the signer's",
         signedWith(tools::cmsSignature(signedBytes, {key.get()}, kSetupFlags,
                                        {{otherKey.get()}, {}})),
         pinOf(key), "installer signature carries other certificates"},
    };
  }

  testing::TestKey key = makeTestKey();
  testing::TestKey otherKey = makeTestKey();
  std::vector<Case> cases;
};

TEST_F(SetupSignatureRefusals, EachFailedTestIsNamed) {
  for (const Case& c : cases)
    EXPECT_EQ(verifySetupSignature(c.file, c.pin), QString::fromLatin1(c.detail)) << c.what;
}

TEST_F(SetupSignatureRefusals, RefusingAFileLeavesNothingAllocated) {
  // Without the counting functions the count would stay at zero and the test would pass without
  // having measured anything.
  ASSERT_TRUE(countingOpenSslAllocations) << "OpenSSL allocated before this program could count";
  const auto checkAll = [this] {
    for (const Case& c : cases) verifySetupSignature(c.file, c.pin);
  };
  checkAll();  // OpenSSL fills its tables on first use
  const long before = liveOpenSslAllocations.load();
  // Repeated so that even one block left per round adds up to 200.
  for (int round = 0; round < 200; ++round) checkAll();
  // Not an exact zero, because OpenSSL may also release something it held before the count was
  // taken.
  EXPECT_LE(liveOpenSslAllocations.load() - before, 0);
}

TEST(SetupSignature, MetadataMustBeReadable) {
  EXPECT_THROW(readSetupMetadata(kProgram), std::runtime_error);
  // The metadata is passed twice because the signed bytes must already end with it; the second
  // argument supplies just its length for the footer. The footer is therefore good and the JSON is
  // what fails.
  const QByteArray notJson = assembleSignedSetup(kProgram + "{nope", "{nope", "sig");
  EXPECT_THROW(readSetupMetadata(notJson), std::runtime_error);
}

// The footer's metadata length is outside the signature: moved over blanks
// at the end of the program, it still named a JSON text with the same
// metadata, and the changed file passed every check.
TEST(SetupSignature, AMetadataLengthMovedOverBlanksIsRefused) {
  const auto key = makeTestKey();
  // The two blanks end the program and stand directly before the metadata.
  const QByteArray file = signedSetup(kProgram + "  ", key);
  const auto parts = splitSignedSetup(file);
  ASSERT_TRUE(parts);
  // Names a metadata text two bytes longer, which now begins with the two blanks. The signature
  // keeps its place and length, so only the footer's metadata length differs from the original
  // file.
  const QByteArray moved =
      assembleSignedSetup(parts->signedBytes, parts->signedBytes.last(parts->metadata.size() + 2),
                          parts->signature);
  ASSERT_TRUE(verifySetupSignature(moved, pinOf(key)).isEmpty());  // the signed bytes are the same
  // JSON allows leading blanks, so the text still parses; it is refused because writing the object
  // out again gives a text two bytes shorter.
  EXPECT_THROW(readSetupMetadata(moved), std::runtime_error);
  // The same blanks are harmless while the footer counts them as part of the program.
  EXPECT_NO_THROW(readSetupMetadata(file));
}

}  // namespace
}  // namespace tarnwick::app
