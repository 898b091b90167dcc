#include "platform/libcrypto.h"

#include <openssl/macros.h>
#include <openssl/opensslv.h>

namespace tarnwick::platform {

const LibCrypto* Crypto() {
  // The library of the version the program was built against.
  return OnDemandTable<LibCrypto>("libcrypto.so." OPENSSL_MSTR(OPENSSL_SHLIB_VERSION),
                                  [](LibCrypto& t, OnDemandResolver& r) {
                                    TARNWICK_LIBCRYPTO_CALLS(TARNWICK_ON_DEMAND_RESOLVE)
                                  });
}

}  // namespace tarnwick::platform
