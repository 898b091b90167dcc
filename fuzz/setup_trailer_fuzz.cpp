// The signed trailer of a setup program. Its parts, put back together, are
// the file; the metadata lies at the end of the signed bytes; and no file
// whose signature was not made with the publisher's key passes the check
// (the pin here belongs to no key anyone holds).

#include <stdexcept>

#include "app/update/setup_signature.h"
#include "fuzz/fuzz_target.h"

using namespace tarnwick::app;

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
  return 0;
}
