// The backup of the user's proxy settings is a file that a disk, a hand or
// another program may spoil. What its reader takes, written out again, reads
// back as the same values, the same port and the same copy of the desktop's
// settings, and writes out the same; and a copy of the desktop's settings
// that reads (in the backup or given alone) comes back as the same settings
// when written out again.

#include "fuzz/fuzz_target.h"
#include "platform/linux/store_internet_options.h"
#include "runner/fastmode/sysproxy_backup.h"

namespace {

using namespace tarnwick;

void checkKeptSettings(std::string_view text) {
  platform::DesktopProxyState state;
  platform::DesktopProxyKeys keys;
  if (!platform::DecodeKeptSettings(text, &state, &keys)) return;
  const std::string written = platform::EncodeKeptSettings(state, keys);
  platform::DesktopProxyState stateAgain;
  platform::DesktopProxyKeys keysAgain;
  FUZZ_CHECK(platform::DecodeKeptSettings(written, &stateAgain, &keysAgain));
  FUZZ_CHECK(stateAgain == state);
  FUZZ_CHECK(keysAgain == keys);
  FUZZ_CHECK(platform::EncodeKeptSettings(stateAgain, keysAgain) == written);
}

}  // namespace

TARNWICK_FUZZ_ENTRY {
  const std::string_view text = tarnwick::fuzz::bytesOf(data, size);
  checkKeptSettings(text);
  runner::ProxySnapshot snapshot;
  int port = 0;
  std::optional<std::string> desktop;
  if (!runner::DecodeSysProxyBackup(text, &snapshot, &port, &desktop)) return 0;
  FUZZ_CHECK(port >= 1 && port <= 65535);
  const std::string written = runner::EncodeSysProxyBackup(snapshot, port, desktop);
  runner::ProxySnapshot snapshotAgain;
  int portAgain = 0;
  std::optional<std::string> desktopAgain;
  FUZZ_CHECK(runner::DecodeSysProxyBackup(written, &snapshotAgain, &portAgain, &desktopAgain));
  FUZZ_CHECK(snapshotAgain == snapshot);
  FUZZ_CHECK(portAgain == port);
  FUZZ_CHECK(desktopAgain == desktop);
  FUZZ_CHECK(runner::EncodeSysProxyBackup(snapshotAgain, portAgain, desktopAgain) == written);
  if (desktop) checkKeptSettings(*desktop);
  return 0;
}
