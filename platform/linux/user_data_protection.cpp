#include "platform/user_data_protection.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "platform/libcrypto.h"
#include "platform/text_util.h"

namespace tarnwick::platform {
namespace {

constexpr std::string_view kMagic = "TWDP";
constexpr char kVersion = 1;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
constexpr std::size_t kHeaderBytes = 4 + 1 + kNonceBytes;

// Separates the fields of the associated data, so "ab"+"c" and "a"+"bc"
// never bind alike.
constexpr char kFieldSeparator = '\0';

std::string AssociatedData(const ProtectionBinding& binding, std::string_view entropy) {
  std::string aad = "tarnwick-user-data-v1";
  aad += kFieldSeparator;
  aad += binding.machineId;
  aad += kFieldSeparator;
  aad += binding.userId;
  // Without entropy the data stays as before, so values sealed without one
  // keep opening.
  if (!entropy.empty()) {
    aad += kFieldSeparator;
    aad += entropy;
  }
  return aad;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(LibCrypto::EVP_CIPHER_CTX_free)>;

CipherCtx NewCtx(const LibCrypto& crypto) {
  return CipherCtx(crypto.EVP_CIPHER_CTX_new(), crypto.EVP_CIPHER_CTX_free);
}

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

unsigned char* Bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

std::string ReadFirstLine(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[256];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (n <= 0) return {};
  std::string text(buffer, static_cast<std::size_t>(n));
  const std::size_t newline = text.find('\n');
  if (newline != std::string::npos) text.resize(newline);
  return TrimAscii(text);
}

std::string MachineId() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::string id = ReadFirstLine(path);
    if (!id.empty()) return id;
  }
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') {
    return std::string("host:") + host;
  }
  return "unknown-machine";
}

// Reads a key file. Nothing when it is missing, unreadable or not a key.
std::optional<std::string> ReadKeyFile(const std::string& path, int* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return std::nullopt;
  }
  struct stat st {};
  std::string key(kUserKeyBytes + 1, '\0');
  ssize_t total = 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    while (total < static_cast<ssize_t>(key.size())) {
      const ssize_t n =
          ::read(fd, key.data() + total, key.size() - static_cast<std::size_t>(total));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      total += n;
    }
  }
  ::close(fd);
  *error = 0;
  if (total != static_cast<ssize_t>(kUserKeyBytes)) return std::nullopt;
  key.resize(kUserKeyBytes);
  return key;
}

// Writes a fresh random key to `path`. With `replace` unset an existing file
// is kept (another process may have made the key a moment ago, and data may
// already be sealed under it); the key in the file afterwards is returned.
std::optional<std::string> MakeKeyFile(const std::string& path, bool replace) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || !EnsureDir(path.substr(0, slash), 0700).ok) return std::nullopt;
  const LibCrypto* crypto = Crypto();
  std::string key(kUserKeyBytes, '\0');
  if (crypto == nullptr || crypto->RAND_bytes(Bytes(key), static_cast<int>(key.size())) != 1) {
    return std::nullopt;
  }
  if (replace) {
    if (!WriteFileAtomic(path, key, 0600, true, TempName::kUnique).ok) return std::nullopt;
    return key;
  }
  // Written aside and linked into place: link() never replaces, so the key
  // that wins a race is the one every process ends up using.
  const std::string temp = path + "." + std::to_string(::getpid()) + ".new";
  ::unlink(temp.c_str());
  if (!WriteFileAtomic(temp, key, 0600, true).ok) return std::nullopt;
  const bool linked = ::link(temp.c_str(), path.c_str()) == 0;
  const int linkError = errno;
  ::unlink(temp.c_str());
  if (linked) return key;
  if (linkError != EEXIST) return std::nullopt;
  int error = 0;
  return ReadKeyFile(path, &error);
}

std::mutex keyMutex;
std::map<std::string, std::string>& KeyCache() {
  static std::map<std::string, std::string> cache;
  return cache;
}

// The current user's key; made when `create` is set and there is none (or
// the file holds no key: data sealed under a damaged key is lost already,
// and a fresh key lets sealing work again).
std::optional<std::string> UserKey(bool create) {
  const std::string path = UserKeyPath();
  if (path.empty()) return std::nullopt;
  std::lock_guard lock(keyMutex);
  auto& cache = KeyCache();
  if (auto it = cache.find(path); it != cache.end()) return it->second;
  int error = 0;
  std::optional<std::string> key = ReadKeyFile(path, &error);
  if (!key && create) {
    if (error == ENOENT) {
      key = MakeKeyFile(path, false);
    } else if (error == 0) {
      key = MakeKeyFile(path, true);
    }
  }
  if (key) cache[path] = *key;
  return key;
}

}  // namespace

ProtectionBinding CurrentProtectionBinding() {
  return ProtectionBinding{MachineId(), std::to_string(::getuid())};
}

std::string UserKeyPath() {
  const std::string product = ProductLocalDir();
  if (product.empty()) return {};
  return JoinPath(product, "keys/user.key");
}

std::optional<std::string> SealWithKey(std::string_view key, const ProtectionBinding& binding,
                                       std::string_view plain, std::string_view entropy) {
  const LibCrypto* crypto = Crypto();
  if (key.size() != kUserKeyBytes || crypto == nullptr) return std::nullopt;
  std::string out(kHeaderBytes + plain.size() + kTagBytes, '\0');
  out.replace(0, kMagic.size(), kMagic);
  out[kMagic.size()] = kVersion;
  unsigned char* nonce = Bytes(out) + kMagic.size() + 1;
  if (crypto->RAND_bytes(nonce, static_cast<int>(kNonceBytes)) != 1) return std::nullopt;

  const std::string aad = AssociatedData(binding, entropy);
  CipherCtx ctx = NewCtx(*crypto);
  int len = 0;
  if (!ctx ||
      crypto->EVP_EncryptInit_ex(ctx.get(), crypto->EVP_aes_256_gcm(), nullptr, Bytes(key),
                                 nonce) != 1 ||
      crypto->EVP_EncryptUpdate(ctx.get(), nullptr, &len, Bytes(aad),
                                static_cast<int>(aad.size())) != 1) {
    return std::nullopt;
  }
  unsigned char* cipher = Bytes(out) + kHeaderBytes;
  if (!plain.empty() && crypto->EVP_EncryptUpdate(ctx.get(), cipher, &len, Bytes(plain),
                                                  static_cast<int>(plain.size())) != 1) {
    return std::nullopt;
  }
  if (crypto->EVP_EncryptFinal_ex(ctx.get(), cipher + plain.size(), &len) != 1 ||
      crypto->EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                                  cipher + plain.size()) != 1) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> OpenWithKey(std::string_view key, const ProtectionBinding& binding,
                                       std::string_view sealed, std::string_view entropy) {
  const LibCrypto* crypto = Crypto();
  if (key.size() != kUserKeyBytes || crypto == nullptr ||
      sealed.size() < kHeaderBytes + kTagBytes || sealed.substr(0, kMagic.size()) != kMagic ||
      sealed[kMagic.size()] != kVersion) {
    return std::nullopt;
  }
  const unsigned char* nonce = Bytes(sealed) + kMagic.size() + 1;
  const std::size_t cipherBytes = sealed.size() - kHeaderBytes - kTagBytes;
  const unsigned char* cipher = Bytes(sealed) + kHeaderBytes;
  std::string tag(sealed.substr(kHeaderBytes + cipherBytes));

  const std::string aad = AssociatedData(binding, entropy);
  std::string plain(cipherBytes, '\0');
  CipherCtx ctx = NewCtx(*crypto);
  int len = 0;
  if (!ctx ||
      crypto->EVP_DecryptInit_ex(ctx.get(), crypto->EVP_aes_256_gcm(), nullptr, Bytes(key),
                                 nonce) != 1 ||
      crypto->EVP_DecryptUpdate(ctx.get(), nullptr, &len, Bytes(aad),
                                static_cast<int>(aad.size())) != 1) {
    return std::nullopt;
  }
  // GCM hands out clear bytes before the tag is checked: a value that does
  // not open leaves none of them behind.
  if (cipherBytes > 0 && crypto->EVP_DecryptUpdate(ctx.get(), Bytes(plain), &len, cipher,
                                                   static_cast<int>(cipherBytes)) != 1) {
    WipeBytes(plain);
    return std::nullopt;
  }
  if (crypto->EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes),
                                  Bytes(tag)) != 1 ||
      crypto->EVP_DecryptFinal_ex(ctx.get(), Bytes(plain) + cipherBytes, &len) != 1) {
    WipeBytes(plain);
    return std::nullopt;  // wrong key, wrong binding, other entropy or damaged bytes
  }
  return plain;
}

std::optional<std::string> SealForUser(std::string_view plain, std::string_view entropy) {
  const std::optional<std::string> key = UserKey(true);
  if (!key) return std::nullopt;
  return SealWithKey(*key, CurrentProtectionBinding(), plain, entropy);
}

std::optional<std::string> OpenForUser(std::string_view sealed, std::string_view entropy) {
  const std::optional<std::string> key = UserKey(false);
  if (!key) return std::nullopt;
  return OpenWithKey(*key, CurrentProtectionBinding(), sealed, entropy);
}

void WipeBytes(std::string& bytes) {
  if (!bytes.empty()) ::explicit_bzero(bytes.data(), bytes.size());
  bytes.clear();
}

}  // namespace tarnwick::platform
