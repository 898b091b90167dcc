/*
 * Answers set, get and delete calls for named secrets by sealing each value for the user and
 * keeping it in its own file. A call enters at HandleSecretMethod, which checks the method and the
 * name, then goes to an Answer function that runs the matching file function inside a try block
 * and replies once. The file functions share SecretFilePath, where an empty path means there is no
 * usable folder. Writing also draws on a process-wide counter for temporary names.
 * RegisterSecretChannel connects the handler to the engine, which has to happen before calls can
 * be answered.
 */
#include "runner/shell/secret_channel.h"

#include <QCoreApplication>
#include <atomic>
#include <utility>

#include "bridge/channel_names.h"
#include "platform/atomic_file.h"
#include "platform/file_tail.h"
#include "platform/folders.h"
#include "platform/text_util.h"
#include "platform/user_data_protection.h"
#include "platform/win_error.h"
#include "runner/shell/shell_names.h"
#include "runner/vpn_channel/vpn_channel_names.h"

namespace tarnwick::runner {
namespace {

constexpr std::size_t kMaxSecretNameLength = 64;

// Names for a temporary file tried before giving up.
constexpr int kTempNameAttempts = 16;

// Counts up across every secret and is never reset, so repeated writes of one secret do not begin
// again at a used number.
std::atomic<std::uint32_t> lastTempNumber{0};

constexpr std::string_view kArgumentError = "argument_error";
constexpr std::string_view kInvalidNameMessage = "Invalid secret name";
constexpr std::string_view kDeleteError = "secret_delete_failed";
constexpr std::string_view kDeleteErrorMessage = "Cannot delete secret";

// A clear secret this code holds; wiped when it goes.
class ClearText {
 public:
  explicit ClearText(std::string text) : text_(std::move(text)) {}
  ~ClearText() { platform::WipeBytes(text_); }
  ClearText(const ClearText&) = delete;
  ClearText& operator=(const ClearText&) = delete;

  std::string& text() { return text_; }

 private:
  std::string text_;
};

// Each answer stands by itself: whatever goes wrong inside, the method's
// failure answer still goes out.
void AnswerSet(const bridge::MethodCall& call, const std::string& name,
               bridge::MethodResult& result) {
  // A missing value, or one that is not a text, leaves this false, so the caller gets
  // success(false) rather than an error.
  bool stored = false;
  try {
    if (std::optional<std::string> value = FindStringArg(call.arguments, "value")) {
      ClearText clear(std::move(*value));
      stored = WriteSecretFile(name, clear.text());
    }
  } catch (...) {
    stored = false;
  }
  // Replying outside the try block means that a throw from the reply itself does not lead to a
  // second one.
  result.success(stored);
}

void AnswerGet(const std::string& name, bridge::MethodResult& result) {
  std::optional<std::string> value;
  try {
    value = ReadSecretFile(name);
  } catch (...) {
    value.reset();
  }
  if (!value) return result.success();
  bridge::EncodableValue reply(std::move(*value));
  platform::WipeBytes(*value);
  // The reply is passed without being moved, so its text is still here for the next line to wipe.
  result.success(reply);
  platform::WipeBytes(std::get<std::string>(reply));
}

void AnswerDelete(const std::string& name, bridge::MethodResult& result) {
  bool deleted = false;
  try {
    deleted = DeleteSecretFile(name);
  } catch (...) {
    deleted = false;
  }
  if (deleted) return result.success();
  result.error(kDeleteError, kDeleteErrorMessage);
}

}  // namespace

bool IsValidSecretName(std::string_view name) {
  if (name.empty() || name.size() > kMaxSecretNameLength) return false;
  for (const char c : name) {
    // Explicit ranges keep the test independent of the locale and refuse each byte of a non-ASCII
    // character, so "ключ" fails at its first byte.
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

std::optional<std::string> FindStringArg(const bridge::EncodableValue& arguments,
                                         std::string_view key) {
  const bridge::EncodableValue* value = arguments.find(key);
  // An absent key and a value of another type both give none, so a name sent as the number 5 is
  // answered like a missing name.
  if (value == nullptr || !value->isString()) return std::nullopt;
  return value->asString();
}

std::string SecretFilePath(std::string_view name, bool createFolders) {
  const std::string product = platform::ProductLocalDir();
  // A relative folder would move with the working directory: no place for
  // secrets.
  if (product.empty() || product.front() != '/') return {};
  const std::string folder = platform::JoinPath(product, kSecretFolderName);
  if (createFolders && !platform::EnsureDir(folder, 0700).ok) return {};
  return platform::JoinPath(folder, std::string(name) + std::string(kSecretFileExtension));
}

bool WriteSecretFile(std::string_view name, std::string_view value) {
  if (value.size() > kMaxSecretBytes) return false;
  // Checked before protecting: protecting makes the user's key on first use,
  // which must not happen for a folder that cannot hold the secret anyway.
  if (SecretFilePath(name, false).empty()) return false;
  std::optional<std::string> sealed = platform::SealForUser(value, kSecretEntropy);
  if (!sealed) return false;
  // The secret folder is asked for only now, once there are sealed bytes to put in it.
  const std::string path = SecretFilePath(name, true);
  bool stored = false;
  if (!path.empty()) {
    const std::string prefix =
        path + "." + std::to_string(QCoreApplication::applicationPid()) + ".";
    const auto nextTempPath = [&prefix] {
      // The number goes up before use: with the counter at 0 the first name tried ends in
      // ".1.tmp", and if that is taken the next ends in ".2.tmp".
      return prefix + std::to_string(++lastTempNumber) + ".tmp";
    };
    stored = platform::WriteFileAtomicNamed(path, *sealed, nextTempPath, kTempNameAttempts, 0600,
                                            true)
                 .ok;
  }
  platform::WipeBytes(*sealed);
  return stored;
}

std::optional<std::string> ReadSecretFile(std::string_view name) {
  const std::string path = SecretFilePath(name, false);
  if (path.empty()) return std::nullopt;
  platform::WholeFile file = platform::ReadWholeFile(path, kMaxSecretBytes);
  // A stored empty text still has sealed bytes in its file, so a file of length zero means no
  // secret rather than an empty one.
  if (file.status != platform::WholeFile::Status::kOk || file.bytes.empty()) return std::nullopt;
  std::optional<std::string> value = platform::OpenForUser(file.bytes, kSecretEntropy);
  platform::WipeBytes(file.bytes);
  return value;
}

bool DeleteSecretFile(std::string_view name) {
  const std::string path = SecretFilePath(name, false);
  if (path.empty()) return false;
  const std::uint32_t error = platform::RemoveFileReportingError(path);
  // A missing file or folder counts as deleted, which makes deleting twice succeed; other errors
  // give false.
  return error == platform::kErrorSuccess || error == platform::kErrorFileNotFound ||
         error == platform::kErrorPathNotFound;
}

std::uint32_t LastSecretTempNumber() { return lastTempNumber.load(); }

void HandleSecretMethod(const bridge::MethodCall& call,
                        std::unique_ptr<bridge::MethodResult> result) {
  const std::string& method = call.method;
  if (method != "set" && method != "get" && method != "delete") return result->notImplemented();
  const std::optional<std::string> name = FindStringArg(call.arguments, "name");
  // The file functions put the name into the path as given, so it must pass here first: with no
  // "/" or "." allowed, "../key" cannot lead out of the secret folder.
  if (!name || !IsValidSecretName(*name)) {
    return result->error(kArgumentError, kInvalidNameMessage);
  }
  if (method == "set") return AnswerSet(call, *name, *result);
  if (method == "get") return AnswerGet(*name, *result);
  AnswerDelete(*name, *result);
}

bool SecretChannelHost::registerChannel(bridge::BinaryMessenger* messenger) {
  if (messenger == nullptr || channel_) return false;
  channel_ = std::make_unique<bridge::MethodChannel>(*messenger, bridge::kSecretChannel);
  channel_->setMethodCallHandler(&HandleSecretMethod);
  return true;
}

SecretChannelHost& ProcessSecretChannel() {
  static SecretChannelHost* host = new SecretChannelHost();
  return *host;
}

bool RegisterSecretChannel(bridge::Engine& engine) {
  // The address of a reference is not null, so false here means the host was registered before.
  return ProcessSecretChannel().registerChannel(
      &engine.registrar(std::string(kVpnChannelRegistrarName)).messenger());
}

}  // namespace tarnwick::runner
