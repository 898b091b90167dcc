// The signed trailer of a setup program. Its parts, put back together, are
// the file; the metadata lies at the end of the signed bytes; no file whose
// signature was not made with the publisher's key passes the check (the pin
// here belongs to no key anyone holds); and a file signed with the pinned
// key passes, and once changed (a byte of the program, of its metadata or
// of the footer flipped, its end cut or extended, its metadata length moved)
// is refused: by the signature check or by the reading of its metadata.

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <stdexcept>

#include "app/update/setup_signature.h"
#include "fuzz/fuzz_target.h"
#include "tools/setup_sign/setup_signer.h"

using namespace tarnwick::app;

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

EVP_PKEY* publisherKey() {
  static const std::unique_ptr<EVP_PKEY, KeyFree> key(
      EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) std::abort();
  return key.get();
}

// The file changed as the first six input bytes say: byte 0 the kind of
// change, bytes 1-4 where, byte 5 how. The bytes flipped are those of the
// program, the metadata and the footer; inside the signature's envelope,
// what it does not sign (its certificate's names and dates, its version
// fields) means nothing here, as the publisher is the signer's key.
QByteArray changed(QByteArray file, const std::uint8_t* how) {
  std::uint32_t where = 0;
  std::memcpy(&where, how + 1, sizeof where);
  const qsizetype at = qsizetype(where % std::uint32_t(file.size()));
  const auto parts = splitSignedSetup(file);
  if (!parts) std::abort();
  const qsizetype signedSize = parts->signedBytes.size();
  switch (how[0] % 4) {
    case 0: {  // one byte of the signed bytes or of the footer flipped
      const qsizetype flipped = qsizetype(where % std::uint32_t(signedSize + kSetupFooterSize));
      const qsizetype index =
          flipped < signedSize ? flipped : file.size() - kSetupFooterSize + (flipped - signedSize);
      file[index] = char(file[index] ^ (how[5] | 1));
      break;
    }
    case 1:  // the end cut off
      file.truncate(at);
      break;
    case 2:  // bytes added at the end
      file.append(QByteArray(1 + how[5] % 32, char(where)));
      break;
    default: {  // the footer's metadata length moved
      const qsizetype field = file.size() - kSetupFooterSize + 8;
      file[field + 3] = char(file[field + 3] + (how[5] % 2 ? 1 : -1) * (1 + at % 4));
      break;
    }
  }
  return file;
}

}  // namespace

TARNWICK_FUZZ_ENTRY {
  const QByteArray file = tarnwick::fuzz::byteArrayOf(data, size);
  if (const auto parts = splitSignedSetup(file)) {
    FUZZ_CHECK(parts->signedBytes.size() + parts->signature.size() + kSetupFooterSize ==
               file.size());
    FUZZ_CHECK(parts->signedBytes.endsWith(parts->metadata));
    FUZZ_CHECK(assembleSignedSetup(parts->signedBytes, parts->metadata, parts->signature) == file);
  }
  try {
    readSetupMetadata(file);
  } catch (const std::runtime_error&) {
  }
  static const QByteArray pin = QByteArray(64, 'a');
  FUZZ_CHECK(!verifySetupSignature(file, pin).isEmpty());
  FUZZ_CHECK(!verifySetupSignature(file, QByteArray()).isEmpty());

  if (size < 6) return 0;
  static const QByteArray publisher = publisherPinOf(publisherKey());
  const QByteArray program = file.mid(6);
  const nlohmann::json metadata = tarnwick::tools::setupMetadata(
      QStringLiteral("Tarnwick"), QStringLiteral("1.5.0"), nlohmann::json{1, 5, 0, 0});
  const QByteArray genuine = tarnwick::tools::signSetupProgram(program, metadata, publisherKey());
  FUZZ_CHECK(verifySetupSignature(genuine, publisher).isEmpty());
  FUZZ_CHECK(readSetupMetadata(genuine) == metadata);
  const QByteArray altered = changed(genuine, data);
  if (altered == genuine) return 0;
  bool refused = !verifySetupSignature(altered, publisher).isEmpty();
  try {
    readSetupMetadata(altered);
  } catch (const std::runtime_error&) {
    refused = true;
  }
  FUZZ_CHECK(refused);
  return 0;
}
