#include "platform/linux/store_internet_options.h"

#include <algorithm>
#include <atomic>
#include <tuple>

#include "platform/linux/key_value_store_file.h"
#include "platform/port_probe.h"
#include "platform/stored_proxy_values.h"
#include "platform/text_util.h"
#include "platform/win_error.h"
#include "platform/write_steps.h"

namespace tarnwick::platform {
namespace {

std::optional<std::string> ReadText(const KeyValueStore& store, std::string_view key,
                                    std::string_view name) {
  std::optional<std::string> text;
  if (ReadStoredText(store, key, name, &text) != kErrorSuccess) return std::nullopt;
  return text;
}

DesktopProxyEndpoint ParseEndpoint(std::string_view text, int defaultPort) {
  const std::string trimmed = TrimAscii(text);
  DesktopProxyEndpoint endpoint{trimmed, defaultPort};
  std::string_view portText;
  if (!trimmed.empty() && trimmed.front() == '[') {
    const std::size_t close = trimmed.find(']');
    if (close == std::string::npos) return endpoint;
    endpoint.host = trimmed.substr(1, close - 1);
    if (close + 1 < trimmed.size() && trimmed[close + 1] == ':') {
      portText = std::string_view(trimmed).substr(close + 2);
    }
  } else {
    const std::size_t colon = trimmed.find(':');
    if (colon != std::string::npos && trimmed.find(':', colon + 1) == std::string::npos) {
      endpoint.host = trimmed.substr(0, colon);
      portText = std::string_view(trimmed).substr(colon + 1);
    }
  }
  if (!portText.empty() && portText.size() <= 5 &&
      portText.find_first_not_of("0123456789") == std::string_view::npos) {
    const int port = std::stoi(std::string(portText));
    if (port <= 65535) endpoint.port = port;
  }
  return endpoint;
}

// "10.*", "172.16.*" and "192.168.1.*" as CIDR ranges; anything else as it is.
std::string BypassEntryForDesktop(const std::string& entry) {
  if (entry.size() < 3 || entry.compare(entry.size() - 2, 2, ".*") != 0) return entry;
  const std::vector<std::string> parts = SplitText(entry.substr(0, entry.size() - 2), '.');
  if (parts.size() > 3) return entry;
  for (const std::string& part : parts) {
    if (part.empty() || part.size() > 3 ||
        part.find_first_not_of("0123456789") != std::string::npos || std::stoi(part) > 255) {
      return entry;
    }
  }
  std::string cidr;
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0) cidr += ".";
    cidr += i < parts.size() ? std::to_string(std::stoi(parts[i])) : "0";
  }
  return cidr + "/" + std::to_string(parts.size() * 8);
}

std::string EndpointText(const DesktopProxyEndpoint& endpoint) {
  const bool v6 = endpoint.host.find(':') != std::string::npos;
  return (v6 ? "[" + endpoint.host + "]" : endpoint.host) + ":" + std::to_string(endpoint.port);
}

std::atomic<InternetOptions*> optionsOverride{nullptr};

bool IsLoopbackName(const std::string& host) {
  const std::string lower = LowerAscii(TrimAscii(host));
  return lower == "localhost" || lower == "::1" || lower == "[::1]" || lower.rfind("127.", 0) == 0;
}

std::optional<DesktopProxyState> StoredDesktopState(std::string_view name) {
  if (std::optional<std::string> text = ReadText(UserStore(), kMirrorKey, name)) {
    return DecodeDesktopState(*text);
  }
  return std::nullopt;
}

StoreEdit MirrorEdit(std::string_view name, const std::optional<DesktopProxyState>& state) {
  return {std::string(kMirrorKey), std::string(name),
          state ? std::optional(StoreValue::String(EncodeDesktopState(*state))) : std::nullopt};
}

// The store as it reads once `edits` are applied to it.
class EditedStore : public KeyValueStore {
 public:
  EditedStore(const KeyValueStore& base, const std::vector<StoreEdit>& edits)
      : base_(base), edits_(edits) {}

  std::uint32_t openKey(std::string_view key) const override {
    for (const StoreEdit& edit : edits_) {
      if (edit.value && EqualsIgnoringAsciiCase(edit.key, key)) return kErrorSuccess;
    }
    return base_.openKey(key);
  }
  std::uint32_t readValue(std::string_view key, std::string_view name,
                          StoreValue* value) const override {
    for (auto it = edits_.rbegin(); it != edits_.rend(); ++it) {
      if (!EqualsIgnoringAsciiCase(it->key, key) || !EqualsIgnoringAsciiCase(it->name, name)) {
        continue;
      }
      if (!it->value) return kErrorFileNotFound;
      *value = *it->value;
      return kErrorSuccess;
    }
    return base_.readValue(key, name, value);
  }
  OpResult apply(const std::vector<StoreEdit>& /*edits*/) override {
    return OpResult::Failure("open", kErrorAccessDenied);
  }

 private:
  const KeyValueStore& base_;
  const std::vector<StoreEdit>& edits_;
};

// The key that hands the http schema's user name and password to whatever
// proxy the http schema names.
constexpr std::string_view kHttpLoginKey = "http/use-authentication";

// The desktop's keys that our writes change: the mode, the PAC address, the
// bypass list, the four endpoints and the login switch. The proxy's user
// name and password are never written, so no copy of them is kept.
bool IsKeyWeWrite(const std::string& name) {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> list = {"mode", "autoconfig-url", "ignore-hosts", std::string(kHttpLoginKey)};
    for (const DesktopProxyEndpointSchema& endpoint : kDesktopProxyEndpoints) {
      list.push_back(std::string(endpoint.child) + "/host");
      list.push_back(std::string(endpoint.child) + "/port");
    }
    return list;
  }();
  return std::find(names.begin(), names.end(), name) != names.end();
}

DesktopProxyKeys OnlyKeysWeWrite(DesktopProxyKeys keys) {
  std::erase_if(keys, [](const auto& key) { return !IsKeyWeWrite(key.first); });
  return keys;
}

// Manual mode, and every scheme that has a host names a loopback host (on
// one of `ports`, when given); at least one does.
bool ManualOnLoopback(const DesktopProxyState& state, const std::vector<int>* ports) {
  if (state.mode != "manual") return false;
  bool any = false;
  for (const DesktopProxyEndpoint* endpoint : {&state.http, &state.https, &state.ftp, &state.socks}) {
    if (endpoint->host.empty()) continue;
    if (!IsLoopbackName(endpoint->host) ||
        (ports && std::find(ports->begin(), ports->end(), endpoint->port) == ports->end())) {
      return false;
    }
    any = true;
  }
  return any;
}

// A local proxy such as ours, which must not be given the user's login.
bool PointsAtLocalProxy(const DesktopProxyState& state) { return ManualOnLoopback(state, nullptr); }

// The store's note says we wrote our proxy to the desktop, or keeps the
// desktop's settings for a restore.
bool NotedAsOurs(const std::optional<DesktopProxyState>& written,
                 const std::optional<DesktopProxyState>& pending,
                 const std::vector<int>& ownPorts) {
  return (written && DesktopStateIsOurs(*written, ownPorts)) ||
         (pending && DesktopStateIsOurs(*pending, ownPorts)) ||
         ReadText(UserStore(), kMirrorKey, kKeptValue).has_value();
}

// No endpoint of `state` with a host has anything listening on its port:
// a proxy left pointing at a port whose server is gone.
bool NothingListens(const DesktopProxyState& state) {
  constexpr int kProbeLimitMs = 200;
  for (const DesktopProxyEndpoint* endpoint :
       {&state.http, &state.https, &state.ftp, &state.socks}) {
    if (!endpoint->host.empty() && ProbePortListening(endpoint->port, kProbeLimitMs)) return false;
  }
  return true;
}

std::uint32_t ApplyStoreEdits(const std::vector<StoreEdit>& edits) {
  WriteStep("store");
  const OpResult result = UserStore().apply(edits);
  return result.ok ? kErrorSuccess : result.err;
}

}  // namespace

DesktopProxyState DesktopStateFromStore(const KeyValueStore& store) {
  DesktopProxyState state;
  const bool enabled = StoredNumberOrNone(store, kInternetSettingsKey, kProxyEnableValue) == 1u;
  const std::optional<std::string> server =
      ReadText(store, kInternetSettingsKey, kProxyServerValue);
  const std::optional<std::string> bypass =
      ReadText(store, kInternetSettingsKey, kProxyOverrideValue);
  const std::optional<std::string> pac = ReadText(store, kInternetSettingsKey, kAutoConfigUrlValue);
  const std::optional<std::uint32_t> flags =
      StoredNumberOrNone(store, kConnectionsKey, kLanFlagsValue);

  if (server) {
    for (const std::string& raw : SplitText(*server, ';')) {
      const std::string piece = TrimAscii(raw);
      if (piece.empty()) continue;
      const std::size_t eq = piece.find('=');
      if (eq == std::string::npos) {
        state.http = state.https = state.ftp = ParseEndpoint(piece, 80);
        continue;
      }
      const std::string scheme = LowerAscii(TrimAscii(piece.substr(0, eq)));
      const std::string rest = piece.substr(eq + 1);
      if (scheme == "http") state.http = ParseEndpoint(rest, 80);
      if (scheme == "https") state.https = ParseEndpoint(rest, 80);
      if (scheme == "ftp") state.ftp = ParseEndpoint(rest, 80);
      if (scheme == "socks") state.socks = ParseEndpoint(rest, 1080);
    }
  }
  if (bypass) {
    std::size_t v4Loopback = std::string::npos;
    for (const std::string& raw : SplitText(*bypass, ';')) {
      const std::string entry = TrimAscii(raw);
      if (entry.empty() || LowerAscii(entry) == "<local>") continue;
      std::string host = BypassEntryForDesktop(entry);
      if (host == "127.0.0.0/8" && host != entry) v4Loopback = state.ignoreHosts.size();
      state.ignoreHosts.push_back(std::move(host));
    }
    auto& hosts = state.ignoreHosts;
    if (v4Loopback != std::string::npos && std::find(hosts.begin(), hosts.end(), "::1") == hosts.end()) {
      hosts.insert(hosts.begin() + static_cast<std::ptrdiff_t>(v4Loopback) + 1, "::1");
    }
  }
  const bool anyHost = !state.http.host.empty() || !state.https.host.empty() ||
                       !state.ftp.host.empty() || !state.socks.host.empty();
  if (pac && !pac->empty()) {
    state.mode = "auto";
    state.autoconfigUrl = *pac;
  } else if (enabled && anyHost) {
    state.mode = "manual";
  } else if (flags && (*flags & kProxyTypeAutoDetect) != 0) {
    state.mode = "auto";  // automatic detection, no script address
  }
  return state;
}

std::vector<StoreEdit> StoreEditsFromDesktop(const DesktopProxyState& state) {
  const std::string key(kInternetSettingsKey);
  std::vector<StoreEdit> edits;
  const bool manual = state.mode == "manual";
  const bool autoUrl = state.mode == "auto" && !state.autoconfigUrl.empty();
  edits.push_back({key, std::string(kProxyEnableValue), StoreValue::Dword(manual ? 1 : 0)});

  std::string server;
  const bool sameForAll = state.http == state.https && state.http == state.ftp &&
                          !state.http.host.empty() && state.socks.host.empty();
  if (sameForAll) {
    server = EndpointText(state.http);
  } else {
    const std::pair<const char*, const DesktopProxyEndpoint*> pieces[] = {{"http", &state.http},
                                                                          {"https", &state.https},
                                                                          {"ftp", &state.ftp},
                                                                          {"socks", &state.socks}};
    for (const auto& [scheme, endpoint] : pieces) {
      if (endpoint->host.empty()) continue;
      if (!server.empty()) server += ";";
      server += std::string(scheme) + "=" + EndpointText(*endpoint);
    }
  }
  edits.push_back({key, std::string(kProxyServerValue),
                   server.empty() ? std::nullopt : std::optional(StoreValue::String(server))});

  std::string bypass;
  for (const std::string& host : state.ignoreHosts) {
    if (!bypass.empty()) bypass += ";";
    bypass += host;
  }
  edits.push_back({key, std::string(kProxyOverrideValue),
                   bypass.empty() ? std::nullopt : std::optional(StoreValue::String(bypass))});
  edits.push_back(
      {key, std::string(kAutoConfigUrlValue),
       autoUrl ? std::optional(StoreValue::String(state.autoconfigUrl)) : std::nullopt});

  std::uint32_t flags = kProxyTypeDirect;
  if (manual) flags |= kProxyTypeProxy;
  if (autoUrl) flags |= kProxyTypeAutoProxyUrl;
  if (state.mode == "auto" && !autoUrl) flags |= kProxyTypeAutoDetect;
  edits.push_back(
      {std::string(kConnectionsKey), std::string(kLanFlagsValue), StoreValue::Dword(flags)});
  return edits;
}

bool DesktopStateIsOurs(const DesktopProxyState& state, const std::vector<int>& ports) {
  return ManualOnLoopback(state, &ports);
}

bool DesktopStateIsMixOf(const DesktopProxyState& state, const DesktopProxyState& from,
                         const DesktopProxyState& to) {
  const auto either = [](const auto& have, const auto& a, const auto& b) {
    return have == a || have == b;
  };
  // The main schema goes in one change set: its keys come all from one side.
  const auto main = [](const DesktopProxyState& s) {
    return std::tie(s.mode, s.autoconfigUrl, s.ignoreHosts);
  };
  return either(main(state), main(from), main(to)) &&
         either(state.http, from.http, to.http) && either(state.https, from.https, to.https) &&
         either(state.ftp, from.ftp, to.ftp) && either(state.socks, from.socks, to.socks);
}

std::string EncodeDesktopState(const DesktopProxyState& state) {
  std::string out = "mode=" + EscapeStoreText(state.mode) + "\n";
  out += "url=" + EscapeStoreText(state.autoconfigUrl) + "\n";
  for (const std::string& host : state.ignoreHosts) out += "ignore=" + EscapeStoreText(host) + "\n";
  const std::pair<const char*, const DesktopProxyEndpoint*> endpoints[] = {
      {"http", &state.http}, {"https", &state.https}, {"ftp", &state.ftp}, {"socks", &state.socks}};
  for (const auto& [name, endpoint] : endpoints) {
    out += std::string(name) + "=" + EscapeStoreText(endpoint->host) + "=" +
           std::to_string(endpoint->port) + "\n";
  }
  return out;
}

std::optional<DesktopProxyState> DecodeDesktopState(std::string_view text) {
  DesktopProxyState state;
  for (const std::string& line : SplitText(text, '\n')) {
    if (line.empty()) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) return std::nullopt;
    const std::string key = line.substr(0, eq);
    std::string rest = line.substr(eq + 1);
    DesktopProxyEndpoint* endpoint = key == "http"    ? &state.http
                                     : key == "https" ? &state.https
                                     : key == "ftp"   ? &state.ftp
                                     : key == "socks" ? &state.socks
                                                      : nullptr;
    if (endpoint) {
      const std::size_t sep = rest.rfind('=');
      if (sep == std::string::npos || !UnescapeStoreText(rest.substr(0, sep), &endpoint->host)) {
        return std::nullopt;
      }
      // A port that is no port number (0 to 65535) makes the value unreadable.
      std::uint32_t port = 0;
      if (!ParseDecimalU32(std::string_view(rest).substr(sep + 1), &port) || port > 65535) {
        return std::nullopt;
      }
      endpoint->port = static_cast<int>(port);
      continue;
    }
    std::string value;
    if (!UnescapeStoreText(rest, &value)) return std::nullopt;
    if (key == "mode") state.mode = value;
    if (key == "url") state.autoconfigUrl = value;
    if (key == "ignore") state.ignoreHosts.push_back(value);
  }
  return state;
}

std::string EncodeDesktopKeys(const DesktopProxyKeys& keys) {
  std::string out;
  for (const auto& [name, value] : keys) {
    out += EscapeStoreText(name);
    if (value) out += "=" + EscapeStoreText(*value);
    out += "\n";
  }
  return out;
}

std::optional<DesktopProxyKeys> DecodeDesktopKeys(std::string_view text) {
  DesktopProxyKeys keys;
  for (const std::string& line : SplitText(text, '\n')) {
    if (line.empty()) continue;
    const std::size_t eq = line.find('=');
    std::string name;
    if (!UnescapeStoreText(line.substr(0, eq), &name) || name.empty()) return std::nullopt;
    std::optional<std::string> value;
    if (eq != std::string::npos) {
      value.emplace();
      if (!UnescapeStoreText(line.substr(eq + 1), &*value)) return std::nullopt;
    }
    keys[name] = std::move(value);
  }
  return keys;
}

std::string EncodeKeptSettings(const DesktopProxyState& state, const DesktopProxyKeys& keys) {
  return "state=" + EscapeStoreText(EncodeDesktopState(state)) + "\nkeys=" +
         EscapeStoreText(EncodeDesktopKeys(OnlyKeysWeWrite(keys))) + "\n";
}

bool DecodeKeptSettings(std::string_view text, DesktopProxyState* state, DesktopProxyKeys* keys) {
  constexpr std::string_view kState = "state=";
  constexpr std::string_view kKeys = "keys=";
  const std::vector<std::string> lines = SplitText(text, '\n');
  // Two lines, each ended.
  if (lines.size() != 3 || !lines[2].empty() || !lines[0].starts_with(kState) ||
      !lines[1].starts_with(kKeys)) {
    return false;
  }
  std::string stateText;
  std::string keysText;
  if (!UnescapeStoreText(std::string_view(lines[0]).substr(kState.size()), &stateText) ||
      !UnescapeStoreText(std::string_view(lines[1]).substr(kKeys.size()), &keysText)) {
    return false;
  }
  std::optional<DesktopProxyState> decodedState = DecodeDesktopState(stateText);
  std::optional<DesktopProxyKeys> decodedKeys = DecodeDesktopKeys(keysText);
  if (!decodedState || !decodedKeys) return false;
  *state = std::move(*decodedState);
  *keys = OnlyKeysWeWrite(std::move(*decodedKeys));
  return true;
}

namespace {

// The desktop's settings kept key by key (keepDesktopSettings()); nothing
// when none are kept or they cannot be read.
std::optional<DesktopProxyKeys> KeptDesktopKeys() {
  const std::optional<std::string> text = ReadText(UserStore(), kMirrorKey, kKeptKeysValue);
  if (!text) return std::nullopt;
  // An earlier version kept every key of the schema.
  if (std::optional<DesktopProxyKeys> keys = DecodeDesktopKeys(*text)) return OnlyKeysWeWrite(*keys);
  return std::nullopt;
}

}  // namespace

StoreInternetOptions::StoreInternetOptions(std::unique_ptr<DesktopProxyBackend> desktop)
    : desktop_(std::move(desktop)) {}

std::uint32_t StoreInternetOptions::setPerConnection(const std::optional<std::string>& entry,
                                                     const PerConnectionOptions& options) {
  if (entry) return kErrorFileNotFound;  // there are no connection entries here
  return ApplyStoreEdits(lanEdits(options));
}

void StoreInternetOptions::prepareLan(const PerConnectionOptions& options) {
  UserStore().prepare(lanEdits(options));
}

void StoreInternetOptions::dropPreparedLan() { UserStore().dropPrepared(); }

namespace {

// The stored values a write of the LAN connection's options changes.
std::vector<StoreEdit> ConnectionEdits(const PerConnectionOptions& options) {
  const std::string key(kInternetSettingsKey);
  std::vector<StoreEdit> edits;
  const bool proxy = (options.flags & kProxyTypeProxy) != 0;
  edits.push_back({key, std::string(kProxyEnableValue), StoreValue::Dword(proxy ? 1 : 0)});
  if (options.server) {
    edits.push_back({key, std::string(kProxyServerValue), StoreValue::String(*options.server)});
  }
  if (options.bypass) {
    edits.push_back({key, std::string(kProxyOverrideValue), StoreValue::String(*options.bypass)});
  }
  if (options.pac) {
    // An empty script address switches the script off, as unticking the box does.
    edits.push_back(
        {key, std::string(kAutoConfigUrlValue),
         options.pac->empty() ? std::nullopt : std::optional(StoreValue::String(*options.pac))});
  }
  edits.push_back({std::string(kConnectionsKey), std::string(kLanFlagsValue),
                   StoreValue::Dword(options.flags)});
  return edits;
}

}  // namespace

std::vector<StoreEdit> StoreInternetOptions::lanEdits(const PerConnectionOptions& options) {
  std::vector<StoreEdit> edits = ConnectionEdits(options);
  // The note for the desktop write that the change notice will make goes in
  // the same replacement of the store, so that notice need not write the
  // store before it starts.
  DesktopProxyState have;
  if (desktop_ && desktop_->read(&have)) {
    const DesktopProxyState want =
        target(DesktopStateFromStore(EditedStore(UserStore(), edits)), have);
    if (want != have) {
      edits.push_back(MirrorEdit(kMirrorValue, have));
      edits.push_back(MirrorEdit(kMirrorPendingValue, want));
    }
  }
  return edits;
}

std::uint32_t StoreInternetOptions::queryLanFlags(bool /*ui*/, std::uint32_t* flags) {
  return ReadStoredNumber(UserStore(), kConnectionsKey, kLanFlagsValue, flags);
}

std::uint32_t StoreInternetOptions::listConnectionEntries(std::vector<std::string>* names) {
  names->clear();
  return kErrorSuccess;
}

std::uint32_t StoreInternetOptions::notifySettingsChanged() {
  DesktopProxyState have;
  if (!desktop_ || !desktop_->read(&have)) return kErrorSuccess;  // no desktop settings here
  return push(DesktopStateFromStore(UserStore()), have, false);
}

std::uint32_t StoreInternetOptions::notifyRefresh() { return kErrorSuccess; }

std::uint32_t StoreInternetOptions::resynchronise(const std::vector<int>& ownPorts,
                                                  bool ourBackup) {
  DesktopProxyState have;
  if (!desktop_ || !desktop_->read(&have)) return kErrorSuccess;
  const DesktopProxyState stored = DesktopStateFromStore(UserStore());
  const DesktopProxyState want = target(stored, have);
  const std::optional<DesktopProxyState> written = StoredDesktopState(kMirrorValue);
  const std::optional<DesktopProxyState> pending = StoredDesktopState(kMirrorPendingValue);
  if (have == want) {
    if (written != have || pending) return remember(have);
    return kErrorSuccess;
  }
  if (written && *written == have) return push(stored, have, true);
  // Our own write cut short, or our own proxy: never the user's, whatever
  // the store holds (a restore of the store from the backup follows where
  // the store is ours too).
  const bool cutShort = written && pending && DesktopStateIsMixOf(have, *written, *pending);
  if (cutShort ||
      (DesktopStateIsOurs(have, ownPorts) &&
       (ourBackup || NotedAsOurs(written, pending, ownPorts) || NothingListens(have)))) {
    return push(stored, have, true);
  }
  // The desktop was changed by someone else since we last wrote it (or we
  // never did): its settings are the user's, and the store takes them. The
  // desktop then stands for the stored values as it is (target()).
  std::vector<StoreEdit> edits = StoreEditsFromDesktop(have);
  edits.push_back(MirrorEdit(kMirrorValue, have));
  edits.push_back(MirrorEdit(kMirrorPendingValue, std::nullopt));
  return ApplyStoreEdits(edits);
}

std::uint32_t StoreInternetOptions::push(const DesktopProxyState& stored,
                                         const DesktopProxyState& have, bool settle) {
  std::optional<DesktopProxyKeys> keys;
  const DesktopProxyState want = target(stored, have, &keys);
  if (keys) {
    // Kept settings go back key by key, defaults as defaults, even where
    // the mirror's reading of them is there already.
    DesktopProxyKeys nowKeys;
    DesktopProxyState now;
    if (desktop_->readKeys(&now, &nowKeys) && OnlyKeysWeWrite(nowKeys) == *keys) {
      return remember(now);
    }
  } else if (want == have) {
    return remember(want);
  }
  // The desktop is written one schema at a time; until the write is over,
  // the store says what was there and what is coming, so a desktop left
  // half-way is known for ours at the next start. The LAN connection's
  // write may have noted it already.
  if (StoredDesktopState(kMirrorValue) != have || StoredDesktopState(kMirrorPendingValue) != want) {
    const std::uint32_t noted =
        ApplyStoreEdits({MirrorEdit(kMirrorValue, have), MirrorEdit(kMirrorPendingValue, want)});
    if (noted != kErrorSuccess) return noted;
  }
  bool ok = true;
  if (keys) {
    ok = desktop_->writeKeys(*keys);
  } else {
    const bool toLocal = PointsAtLocalProxy(want);
    if (toLocal) {
      // The user's proxy login is for the user's proxy: off before the
      // desktop points at a local one. The kept settings bring it back.
      DesktopProxyState read;
      DesktopProxyKeys nowKeys;
      if (desktop_->readKeys(&read, &nowKeys) && nowKeys[std::string(kHttpLoginKey)] == "true") {
        ok = desktop_->writeKeys({{std::string(kHttpLoginKey), "false"}});
      }
    }
    ok = desktop_->write(want, have) && ok;
    if (!toLocal && PointsAtLocalProxy(have)) {
      // Away from a local proxy to values the kept settings do not stand
      // for: the user's login switch comes back all the same.
      if (const std::optional<DesktopProxyKeys> kept = KeptDesktopKeys()) {
        const auto login = kept->find(std::string(kHttpLoginKey));
        if (login != kept->end()) ok = desktop_->writeKeys({*login}) && ok;
      }
    }
  }
  DesktopProxyState now;
  const bool read = desktop_->read(&now);
  // A desktop that holds all of the write needs no further note on the way
  // to a change (the one taken before it reads the same at the next start);
  // one that holds part of it is noted as it is, so the part is judged
  // rightly then.
  if (settle || !ok || !read || now != want) remember(read ? now : want);
  return ok ? kErrorSuccess : kErrorGenFailure;
}

DesktopProxyState StoreInternetOptions::target(const DesktopProxyState& stored,
                                               const DesktopProxyState& have,
                                               std::optional<DesktopProxyKeys>* keys) const {
  if (keys) keys->reset();
  if (std::optional<DesktopProxyState> kept = StoredDesktopState(kKeptValue)) {
    // The kept settings stand for the stored values that they make.
    const std::vector<StoreEdit> edits = StoreEditsFromDesktop(*kept);
    if (DesktopStateFromStore(EditedStore(UserStore(), edits)) == stored) {
      if (keys) *keys = KeptDesktopKeys();
      return *kept;
    }
  }
  // A desktop that makes the stored values already stands for them as it
  // is: the stored values read back never say more than it does.
  if (DesktopStateFromStore(EditedStore(UserStore(), StoreEditsFromDesktop(have))) == stored) {
    return have;
  }
  DesktopProxyState want = stored;
  // The desktop keeps a PAC address while another mode is chosen; the
  // stored values say nothing of it then.
  if (want.mode != "auto") want.autoconfigUrl = have.autoconfigUrl;
  return want;
}

namespace {

// The stored values that `state` makes.
PresentProxyValues PresentValuesOf(const DesktopProxyState& state) {
  PresentProxyValues out;
  for (const StoreEdit& edit : StoreEditsFromDesktop(state)) {
    if (!edit.value) continue;
    if (edit.name == kLanFlagsValue) out.flags = edit.value->number;
    if (edit.name == kProxyEnableValue) out.enable = edit.value->number;
    if (edit.name == kProxyServerValue) out.server = edit.value->text;
    if (edit.name == kProxyOverrideValue) out.bypass = edit.value->text;
    if (edit.name == kAutoConfigUrlValue) out.pac = edit.value->text;
  }
  return out;
}

// The names of the values the mirror reads from `store` that hold what no
// reader can take for them: a number that is none, a text that is no
// string.
std::vector<std::string_view> WrongTypedValues(const KeyValueStore& store) {
  std::vector<std::string_view> wrong;
  const auto number = [&](std::string_view key, std::string_view name) {
    std::uint32_t value = 0;
    if (ReadStoredNumber(store, key, name, &value) == kErrorInvalidData) wrong.push_back(name);
  };
  const auto text = [&](std::string_view key, std::string_view name) {
    StoreValue value;
    if (store.readValue(key, name, &value) == kErrorSuccess &&
        value.type != StoreValueType::kString && value.type != StoreValueType::kExpandString) {
      wrong.push_back(name);
    }
  };
  number(kInternetSettingsKey, kProxyEnableValue);
  for (const std::string_view name :
       {kProxyServerValue, kProxyOverrideValue, kAutoConfigUrlValue}) {
    text(kInternetSettingsKey, name);
  }
  number(kConnectionsKey, kLanFlagsValue);
  for (const std::string_view name : {kMirrorValue, kMirrorPendingValue}) text(kMirrorKey, name);
  return wrong;
}

}  // namespace

bool StoreInternetOptions::readDesktopValues(PresentProxyValues* values) {
  DesktopProxyState have;
  if (!desktop_ || !desktop_->read(&have)) return false;
  *values = PresentValuesOf(have);
  return true;
}

bool StoreInternetOptions::readKeptValues(PresentProxyValues* values) {
  const std::optional<DesktopProxyState> kept = StoredDesktopState(kKeptValue);
  if (!kept) return false;
  *values = PresentValuesOf(*kept);
  return true;
}

std::uint32_t StoreInternetOptions::mendStore(bool thorough, std::string* report) {
  report->clear();
  KeyValueStore& store = UserStore();
  std::uint32_t error = kErrorSuccess;
  const StoreFileState state = store.fileState(&error);
  std::string found;
  switch (state) {
    case StoreFileState::kUnreadable:
      found = "store=unreadable err=" + std::to_string(error);
      break;
    case StoreFileState::kMissing:
      found = "store=missing";
      break;
    case StoreFileState::kEmpty:
      found = "store=empty";
      break;
    case StoreFileState::kReadable: {
      if (!thorough) return kErrorSuccess;
      const std::vector<std::string_view> wrong = WrongTypedValues(store);
      if (wrong.empty()) return kErrorSuccess;
      found = "store=wrong_types values=";
      for (std::size_t i = 0; i < wrong.size(); ++i) {
        if (i > 0) found += ",";
        found += wrong[i];
      }
      break;
    }
  }
  if (!thorough && state != StoreFileState::kUnreadable) return kErrorSuccess;
  DesktopProxyState have;
  // Without settings of the desktop's own, the store is the one in force.
  if (!desktop_ || !desktop_->read(&have)) return kErrorSuccess;
  // The desktop stands: the store takes what it holds, and notes it as
  // what the desktop holds. A store that reads keeps its other values.
  std::vector<StoreEdit> edits = StoreEditsFromDesktop(have);
  edits.push_back(MirrorEdit(kMirrorValue, have));
  edits.push_back(MirrorEdit(kMirrorPendingValue, std::nullopt));
  std::string aside;
  WriteStep("store");
  const OpResult rebuilt = store.setAside(edits, state == StoreFileState::kReadable, &aside);
  *report = found;
  if (!aside.empty()) *report += " set_aside=" + aside;
  if (!rebuilt.ok) {
    *report += " op=store_" + rebuilt.op + " err=" + std::to_string(rebuilt.err);
    return rebuilt.err;
  }
  *report += " rebuilt=desktop";
  return kErrorSuccess;
}

bool StoreInternetOptions::readDesktopSettings(std::string* settings) {
  DesktopProxyState have;
  DesktopProxyKeys keys;
  if (!desktop_ || !desktop_->readKeys(&have, &keys)) return false;
  *settings = EncodeKeptSettings(have, keys);
  return true;
}

std::uint32_t StoreInternetOptions::keepDesktopSettings(const std::string& settings) {
  DesktopProxyState state;
  DesktopProxyKeys keys;
  if (!DecodeKeptSettings(settings, &state, &keys)) return kErrorInvalidData;
  return ApplyStoreEdits({MirrorEdit(kKeptValue, state),
                          {std::string(kMirrorKey), std::string(kKeptKeysValue),
                           StoreValue::String(EncodeDesktopKeys(keys))}});
}

bool StoreInternetOptions::readKeptSettings(std::string* settings) {
  const std::optional<DesktopProxyState> state = StoredDesktopState(kKeptValue);
  const std::optional<DesktopProxyKeys> keys = KeptDesktopKeys();
  if (!state || !keys) return false;
  *settings = EncodeKeptSettings(*state, *keys);
  return true;
}

std::uint32_t StoreInternetOptions::forgetDesktopSettings() {
  if (!ReadText(UserStore(), kMirrorKey, kKeptValue) &&
      !ReadText(UserStore(), kMirrorKey, kKeptKeysValue)) {
    return kErrorSuccess;
  }
  return ApplyStoreEdits(
      {MirrorEdit(kKeptValue, std::nullopt),
       {std::string(kMirrorKey), std::string(kKeptKeysValue), std::nullopt}});
}

std::uint32_t StoreInternetOptions::giveBackUntouched(const PerConnectionOptions& ours,
                                                     const std::vector<int>& ownPorts,
                                                     bool* gaveBack) {
  *gaveBack = false;
  const std::optional<DesktopProxyState> kept = StoredDesktopState(kKeptValue);
  const std::optional<DesktopProxyKeys> keptKeys = KeptDesktopKeys();
  DesktopProxyState have;
  DesktopProxyKeys haveKeys;
  if (!desktop_ || !kept || !keptKeys) return kErrorSuccess;
  // Unread, the desktop may still hold keys of ours.
  if (!desktop_->readKeys(&have, &haveKeys)) return kErrorGenFailure;
  // The desktop as our proxy's write left it.
  const DesktopProxyState written =
      DesktopStateFromStore(EditedStore(UserStore(), ConnectionEdits(ours)));
  DesktopProxyKeys back;
  const auto giveBack = [&](const std::string& name) {
    const auto value = keptKeys->find(name);
    if (value != keptKeys->end()) back[name] = value->second;
  };
  // Key by key: a host the user typed over ours keeps the port key they
  // left, which goes back to theirs. A host is no evidence of ours (every
  // local proxy has our loopback host), our port is: an endpoint the user
  // moved off our ports is theirs whole, host included, unless it is
  // exactly as our write left it.
  for (const auto& [childName, member] : kDesktopProxyEndpoints) {
    const std::string child(childName);
    const DesktopProxyEndpoint& now = have.*member;
    const DesktopProxyEndpoint& ours = written.*member;
    const DesktopProxyEndpoint& theirs = (*kept).*member;
    const bool onOurPort = std::find(ownPorts.begin(), ownPorts.end(), now.port) != ownPorts.end();
    const bool ourHost =
        now == ours || (onOurPort && (now.host == ours.host || IsLoopbackName(now.host)));
    const bool ourPort = now.port == ours.port || onOurPort;
    if (ourHost && now.host != theirs.host) giveBack(child + "/host");
    if (ourPort && now.port != theirs.port) giveBack(child + "/port");
  }
  if (have.ignoreHosts == written.ignoreHosts && have.ignoreHosts != kept->ignoreHosts) {
    giveBack("ignore-hosts");
  }
  // We only ever switch the login off, and only where the user had it on.
  const std::string login(kHttpLoginKey);
  if (haveKeys[login] == "false" && keptKeys->contains(login) && keptKeys->at(login) == "true") {
    back[login] = "true";
  }
  if (back.empty()) return kErrorSuccess;
  if (!desktop_->writeKeys(back)) return kErrorGenFailure;
  *gaveBack = true;
  DesktopProxyState now;
  if (!desktop_->read(&now)) return kErrorGenFailure;
  std::vector<StoreEdit> edits = StoreEditsFromDesktop(now);
  edits.push_back(MirrorEdit(kMirrorValue, now));
  edits.push_back(MirrorEdit(kMirrorPendingValue, std::nullopt));
  return ApplyStoreEdits(edits);
}

std::uint32_t StoreInternetOptions::remember(const DesktopProxyState& written) {
  return ApplyStoreEdits(
      {MirrorEdit(kMirrorValue, written), MirrorEdit(kMirrorPendingValue, std::nullopt)});
}

InternetOptions& SystemInternetOptions() {
  static StoreInternetOptions* options =
      new StoreInternetOptions(std::make_unique<GioDesktopProxy>());
  InternetOptions* overridden = optionsOverride.load();
  return overridden ? *overridden : *options;
}

InternetOptions* SetInternetOptionsForTesting(InternetOptions* options) {
  return optionsOverride.exchange(options);
}

}  // namespace tarnwick::platform
