#pragma once

// InternetOptions over the per-user store, mirrored into the desktop.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/internet_options.h"
#include "platform/key_value_store.h"
#include "platform/linux/gsettings_proxy.h"

namespace tarnwick::platform {

// Where the mirror notes what it last wrote to the desktop.
inline constexpr std::string_view kMirrorKey = "Software\\Tarnwick";
inline constexpr std::string_view kMirrorValue = "DesktopProxyMirror";
// What a write to the desktop is about to put there, noted before it starts
// (with the LAN connection's values that it carries, when they come first):
// a desktop that is a key-by-key mix of the mirror value and this one was
// left half-written by us. A change notice whose write put all of it there
// leaves the note as it is, and the next re-synchronisation clears it; a
// write that fell short notes what the desktop holds instead.
inline constexpr std::string_view kMirrorPendingValue = "DesktopProxyMirrorPending";
// The desktop's settings kept by keepDesktopSettings(): as the mirror reads
// them, and key by key (the keys our writes change: never the proxy's user
// name or password); kept only as long as a restore may need them
// (forgetDesktopSettings()).
inline constexpr std::string_view kKeptValue = "DesktopProxyKept";
inline constexpr std::string_view kKeptKeysValue = "DesktopProxyKeptKeys";

// The stored proxy values as the desktop expresses them: a PAC address makes
// "auto", an enabled proxy with a server "manual"; a bare "host:port" server
// serves HTTP, HTTPS and FTP, "scheme=host:port" pieces their own scheme; the
// bypass list loses "<local>" and its "10.*"-style IPv4 prefixes become
// CIDR ranges; the IPv4 loopback range brings the IPv6 loopback address
// with it, as the desktop's own list has them.
DesktopProxyState DesktopStateFromStore(const KeyValueStore& store);
// The other way, for adopting the desktop's settings into the store.
std::vector<StoreEdit> StoreEditsFromDesktop(const DesktopProxyState& state);

// The desktop is ours: in manual mode, and every scheme that has a host
// names a loopback host on one of `ports` (at least one does). A desktop
// switched off or to automatic, or one in which the user typed a proxy of
// their own into any scheme, is the user's.
bool DesktopStateIsOurs(const DesktopProxyState& state, const std::vector<int>& ports);
// `state` is what a write from `from` to `to` leaves when cut short: each
// endpoint, and the main schema's keys together, as in `from` or in `to`.
bool DesktopStateIsMixOf(const DesktopProxyState& state, const DesktopProxyState& from,
                         const DesktopProxyState& to);

std::string EncodeDesktopState(const DesktopProxyState& state);
std::optional<DesktopProxyState> DecodeDesktopState(std::string_view text);
std::string EncodeDesktopKeys(const DesktopProxyKeys& keys);
std::optional<DesktopProxyKeys> DecodeDesktopKeys(std::string_view text);
// The desktop's settings kept for a restore as one text (the mirror's
// reading of them and their keys, each as the store keeps it): what
// StoreInternetOptions::readDesktopSettings() gives, and the copy of it that
// a backup holds. Only the keys our writes change are taken.
std::string EncodeKeptSettings(const DesktopProxyState& state, const DesktopProxyKeys& keys);
bool DecodeKeptSettings(std::string_view text, DesktopProxyState* state, DesktopProxyKeys* keys);

class StoreInternetOptions : public InternetOptions {
 public:
  // `desktop` may be empty: no desktop to mirror into.
  explicit StoreInternetOptions(std::unique_ptr<DesktopProxyBackend> desktop);

  std::uint32_t setPerConnection(const std::optional<std::string>& entry,
                                 const PerConnectionOptions& options) override;
  // The store's replacement for the LAN write, prepared (KeyValueStore::prepare).
  void prepareLan(const PerConnectionOptions& options) override;
  void dropPreparedLan() override;
  std::uint32_t queryLanFlags(bool ui, std::uint32_t* flags) override;
  std::uint32_t listConnectionEntries(std::vector<std::string>* names) override;
  std::uint32_t notifySettingsChanged() override;
  std::uint32_t notifyRefresh() override;
  std::uint32_t mendStore(bool thorough, std::string* report) override;
  bool readKeptValues(PresentProxyValues* values) override;
  std::uint32_t resynchronise(const std::vector<int>& ownPorts, bool ourBackup = false) override;
  bool readDesktopValues(PresentProxyValues* values) override;
  bool readDesktopSettings(std::string* settings) override;
  std::uint32_t keepDesktopSettings(const std::string& settings) override;
  bool readKeptSettings(std::string* settings) override;
  std::uint32_t forgetDesktopSettings() override;
  std::uint32_t giveBackUntouched(const PerConnectionOptions& ours,
                                  const std::vector<int>& ownPorts, bool* gaveBack) override;

 private:
  // What the desktop is to hold for the stored values that read `stored`
  // there, while it holds `have`: the kept settings when they stand for
  // these values (with `keys`, their keys), else `stored` with the PAC
  // address the desktop keeps outside the automatic mode.
  DesktopProxyState target(const DesktopProxyState& stored, const DesktopProxyState& have,
                           std::optional<DesktopProxyKeys>* keys = nullptr) const;
  // The store edits of a write of the LAN connection's options.
  std::vector<StoreEdit> lanEdits(const PerConnectionOptions& options);
  // `settle`: the note of the write is replaced by what the desktop holds
  // after it even when it took all of it (a re-synchronisation leaves no
  // note behind).
  std::uint32_t push(const DesktopProxyState& want, const DesktopProxyState& have, bool settle);
  // Notes what the desktop holds now; the write in flight is over.
  std::uint32_t remember(const DesktopProxyState& written);

  std::unique_ptr<DesktopProxyBackend> desktop_;
};

}  // namespace tarnwick::platform
