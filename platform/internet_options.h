#pragma once

// The per-user Internet proxy settings: the values under "Internet Settings"
// and the per-connection options, with the names, flag bits and error numbers
// that Windows gives them, so that a Windows implementation can sit beside
// this one.
//
// On Linux the values live in the per-user store (platform/key_value_store.h) and
// the per-connection options of the LAN connection write through to the same
// values. There are no dial-up or VPN connection entries. A change
// notification carries the values one way into the desktop's own proxy
// settings where the desktop has them; there, the desktop's settings are
// the values in force, and every read of the present values reads them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::platform {

// The key and values of the proxy settings in the per-user store.
inline constexpr std::string_view kInternetSettingsKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
inline constexpr std::string_view kProxyEnableValue = "ProxyEnable";
inline constexpr std::string_view kProxyServerValue = "ProxyServer";
inline constexpr std::string_view kProxyOverrideValue = "ProxyOverride";
inline constexpr std::string_view kAutoConfigUrlValue = "AutoConfigURL";
// Where the LAN connection's option flags are kept.
inline constexpr std::string_view kConnectionsKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
inline constexpr std::string_view kLanFlagsValue = "LanConnectionFlags";

// Per-connection flag bits.
inline constexpr std::uint32_t kProxyTypeDirect = 1;
inline constexpr std::uint32_t kProxyTypeProxy = 2;
inline constexpr std::uint32_t kProxyTypeAutoProxyUrl = 4;
inline constexpr std::uint32_t kProxyTypeAutoDetect = 8;

// What is written for one connection: the flags always, each text only when
// present; a present empty text clears that option.
struct PerConnectionOptions {
  std::uint32_t flags = kProxyTypeDirect;
  std::optional<std::string> server;
  std::optional<std::string> bypass;
  std::optional<std::string> pac;
};

// The proxy values in force, as the per-user values and the LAN
// connection's flags hold them.
struct PresentProxyValues {
  std::optional<std::uint32_t> enable;
  std::optional<std::string> server;
  std::optional<std::string> bypass;
  std::optional<std::string> pac;
  std::optional<std::uint32_t> flags;
};

class InternetOptions {
 public:
  virtual ~InternetOptions() = default;

  // Writes `options` for the connection entry `entry`, or for the LAN
  // connection when `entry` is empty. 0 or a Windows error.
  virtual std::uint32_t setPerConnection(const std::optional<std::string>& entry,
                                         const PerConnectionOptions& options) = 0;

  // Readies the write of `options` for the LAN connection as far as it goes
  // without changing anything, so that a setPerConnection() of the same
  // options with nothing changed in between does not wait on the disk. The
  // next write, or dropPreparedLan(), lets it go. Nothing by default.
  virtual void prepareLan(const PerConnectionOptions& options) { (void)options; }
  virtual void dropPreparedLan() {}

  // The LAN connection's flags. `ui` asks for the flags as the settings
  // dialog shows them. 0 or a Windows error (2 when none were ever set).
  virtual std::uint32_t queryLanFlags(bool ui, std::uint32_t* flags) = 0;

  // The names of the user's dial-up and VPN connection entries.
  virtual std::uint32_t listConnectionEntries(std::vector<std::string>* names) = 0;

  // "The proxy settings changed": carries the stored values to the desktop.
  virtual std::uint32_t notifySettingsChanged() = 0;
  // "Reload the settings".
  virtual std::uint32_t notifyRefresh() = 0;

  // Where the desktop has proxy settings of its own, they are the values
  // in force: reads them as they are now into `values` and says true.
  // False where the stored values are the ones in force.
  virtual bool readDesktopValues(PresentProxyValues* values) {
    (void)values;
    return false;
  }

  // The desktop's settings as they are now, key by key (the keys our writes
  // change; a key at its default stays a default), as one text for
  // keepDesktopSettings(). False where the desktop has none or they cannot
  // be read.
  virtual bool readDesktopSettings(std::string* settings) {
    (void)settings;
    return false;
  }
  // Keeps `settings` (readDesktopSettings()), so that a later change notice
  // that brings back the stored values they stand for gives the desktop
  // exactly these settings again. The caller keeps a copy of the text
  // beside its backup, so that they outlive a store that is lost. 0, or a
  // Windows error (13 for a text that is no such settings).
  virtual std::uint32_t keepDesktopSettings(const std::string& settings) {
    (void)settings;
    return 0;
  }
  // The settings keepDesktopSettings() kept, as that text. False where none
  // are kept or they cannot be read.
  virtual bool readKeptSettings(std::string* settings) {
    (void)settings;
    return false;
  }
  // Lets go of the settings keepDesktopSettings() kept, once no restore
  // can need them. 0 or a Windows error.
  virtual std::uint32_t forgetDesktopSettings() { return 0; }

  // Where the desktop holds the user's own choice made over our proxy (the
  // proxy switched off, one of their own typed in), gives back what our
  // proxy wrote there and the user left as it was: each key we write that
  // still holds our value (an endpoint as the write of `ours` left it; on
  // one of `ownPorts`, its port, and its host when that is ours or a
  // loopback host; off them, only a port as `ours` left it, since every
  // local proxy has our loopback host; the bypass list as `ours` left it;
  // the login switch we turned off) takes the kept settings' value again
  // (keepDesktopSettings()); the mode and every key the user changed stay.
  // The stored values then take the desktop's. `gaveBack` says whether any
  // key went back. Nothing where no settings are kept. 0, or a Windows
  // error (also when the desktop's keys cannot be read).
  virtual std::uint32_t giveBackUntouched(const PerConnectionOptions& ours,
                                          const std::vector<int>& ownPorts, bool* gaveBack) {
    (void)ours;
    (void)ownPorts;
    *gaveBack = false;
    return 0;
  }

  // Where the desktop has proxy settings of its own, the store stands for
  // them only as long as it can be read: a store with no file, an empty
  // one, one that cannot be read, or one whose proxy values are of the
  // wrong types (a number that is none, a text that is not a string) is
  // never carried to the desktop. Its file is kept aside under a name that
  // says so (KeyValueStore::setAside), and the store's proxy values are
  // made anew from the desktop as it reads, noted as what the desktop
  // holds; the desktop is not touched. Without `thorough`, only a file
  // that cannot be read is mended, at the cost of one read: no file, an
  // empty one or values of the wrong types take what a write of the proxy
  // settings writes (every value it changes, in their types). `report`
  // receives what was found and done ("store=" the state, "set_aside="
  // the file's new name, ...), and stays empty for a sound store or where
  // the store is the one in force. 0 or a Windows error.
  virtual std::uint32_t mendStore(bool thorough, std::string* report) {
    (void)thorough;
    report->clear();
    return 0;
  }

  // The stored values that the desktop's settings kept by
  // keepDesktopSettings() stand for: what the user had before our proxy,
  // where the backup of them cannot be read. False where none are kept.
  virtual bool readKeptValues(PresentProxyValues* values) {
    (void)values;
    return false;
  }

  // Re-synchronises the desktop's proxy settings with the stored ones (at
  // start-up, at the log-in restore and on the way out): where the desktop
  // was changed by someone else since we last wrote it, the stored values
  // take the desktop's (so the user's own desktop proxy is never
  // overwritten); otherwise the stored values go to the desktop. A desktop
  // left half-written by us is never the user's, nor one in manual mode
  // whose every scheme with a host points at a loopback host on one of
  // `ownPorts` where something says we put it there: `ourBackup` (the
  // caller holds a backup of the user's settings), the store's note of a
  // write of ours or of settings kept for a restore, or nothing listening
  // on those ports. The stored values go to it then; a proxy that answers
  // on one of them and that nothing of ours wrote is the user's own. 0 or
  // a Windows error.
  virtual std::uint32_t resynchronise(const std::vector<int>& ownPorts, bool ourBackup = false) = 0;
};

InternetOptions& SystemInternetOptions();

// Replaces what SystemInternetOptions() returns, for tests; nullptr puts the
// default back. Returns the one installed before.
InternetOptions* SetInternetOptionsForTesting(InternetOptions* options);

}  // namespace tarnwick::platform
