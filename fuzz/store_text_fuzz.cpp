// The per-user store file is text that people and other programs may edit,
// and that a crash or a full disk may leave cut short. What the reader
// takes, written out again, reads back as the same content and writes out
// the same. The reader tells a missing, an empty, a readable and an
// unreadable file apart, and no writer ever turns a file it calls
// unreadable into one it calls readable: the ordinary writer leaves it
// alone, the mend's set-aside and the crash-time editor keep it byte for
// byte under a name of its own and make the store anew. On a readable
// file the crash-time editor, which edits in place without the heap,
// leaves the same content the ordinary writer does, or leaves the file
// alone when it cannot edit it.

#include <unistd.h>

#include <cctype>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "fuzz/fuzz_target.h"
#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "platform/linux/key_value_store_file.h"
#include "platform/staged_store_edit.h"

namespace {

using namespace tarnwick::platform;

constexpr std::string_view kKey = "Software\\Test";

using Content = std::map<std::string, std::map<std::string, StoreValue>>;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

Content contentOf(const std::vector<StoreKeyData>& keys) {
  Content content;
  for (const StoreKeyData& key : keys) {
    auto& values = content[lower(key.key)];
    for (const auto& [name, value] : key.values) values[lower(name)] = value;
  }
  return content;
}

// The file's bytes; nothing where there is no file.
std::optional<std::string> fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The content of a file the reader calls readable; none otherwise.
std::optional<Content> readableContent(const std::optional<std::string>& text) {
  std::vector<StoreKeyData> keys;
  if (!text || !IsWholeStoreText(*text, &keys)) return std::nullopt;
  return contentOf(keys);
}

// Puts the store file back as the input has it (no file for `missing`).
void lay(const std::string& path, std::string_view text, bool missing) {
  if (missing) {
    ::unlink(path.c_str());
  } else {
    FUZZ_CHECK(WriteFileAtomic(path, text, 0600, false, TempName::kTmpSuffix, FolderSync::kLeave)
                   .ok);
  }
}

void checkRoundTrip(std::string_view text) {
  std::vector<StoreKeyData> keys;
  if (!ParseStoreText(text, &keys)) return;
  const std::string formatted = FormatStoreText(keys);
  std::vector<StoreKeyData> again;
  FUZZ_CHECK(IsWholeStoreText(formatted, &again));
  FUZZ_CHECK(contentOf(again) == contentOf(keys));
  FUZZ_CHECK(FormatStoreText(again) == formatted);
}

void checkWriters(std::string_view text, bool missing) {
  const std::string k(kKey);
  const std::vector<StoreEdit> edits = {{k, "Server", StoreValue::String("new:1")},
                                        {k, "Gone", std::nullopt},
                                        {k, "New", StoreValue::Dword(3)},
                                        {k, "#Hash=", StoreValue::String("x\r\ny")},
                                        {"Software\\Other", "Flags", StoreValue::Dword(9)}};
  const std::string path = UserStorePath();
  KeyValueStoreFile store(&UserStorePath, false);

  // What the edits alone make of a store: once, from no file.
  static const Content own = [&] {
    ::unlink(path.c_str());
    FUZZ_CHECK(store.apply(edits).ok);
    return *readableContent(fileText(path));
  }();

  lay(path, text, missing);
  std::uint32_t error = 0;
  const StoreFileState state = store.fileState(&error);
  const std::optional<Content> before = readableContent(std::string(text));
  FUZZ_CHECK(state == (missing        ? StoreFileState::kMissing
                       : text.empty() ? StoreFileState::kEmpty
                       : before       ? StoreFileState::kReadable
                                      : StoreFileState::kUnreadable));
  const bool unreadable = state == StoreFileState::kUnreadable;
  const bool hasKey = before && before->count(lower(k)) > 0;

  // The ordinary writer: a file the reader refuses stays as it was.
  const OpResult ordinary = store.apply(edits);
  const std::optional<std::string> written = fileText(path);
  const std::optional<Content> ordinaryContent = readableContent(written);
  if (unreadable) {
    FUZZ_CHECK(!ordinary.ok && written == std::string(text));
  } else if (ordinary.ok) {
    FUZZ_CHECK(ordinaryContent.has_value());
  }

  // The mend's road: the file goes aside whole, and the store holds the
  // edits over what it read, or over nothing.
  lay(path, text, missing);
  std::string aside;
  FUZZ_CHECK(store.setAside(edits, true, &aside).ok);
  FUZZ_CHECK(missing ? aside.empty() : fileText(aside) == std::string(text));
  const std::optional<Content> rebuilt = readableContent(fileText(path));
  FUZZ_CHECK(rebuilt.has_value());
  if (unreadable) FUZZ_CHECK(*rebuilt == own);
  if (ordinary.ok) FUZZ_CHECK(*rebuilt == *ordinaryContent);
  if (!aside.empty()) ::unlink(aside.c_str());

  // The crash-time editor.
  lay(path, text, missing);
  StagedStoreEdit staged;
  FUZZ_CHECK(StageUserStoreEdit(kKey, "", "", edits, &staged));
  const StagedEditResult result = ApplyStagedStoreEdit(staged);
  const std::optional<std::string> after = fileText(path);
  FUZZ_CHECK(result != StagedEditResult::kGuardMismatch);
  if (unreadable) {
    // Kept whole under the name its note gives; the store its own values.
    FUZZ_CHECK(result == StagedEditResult::kWritten);
    const std::optional<Content> made = readableContent(after);
    FUZZ_CHECK(made.has_value());
    const std::string crashAside = TakeStoreSetAsideNote();
    FUZZ_CHECK(crashAside.starts_with(path + ".broken-"));
    FUZZ_CHECK(fileText(crashAside) == std::string(text));
    Content expected = own;
    expected[lower(std::string(kStoreSetAsideKey))][lower(std::string(kStoreSetAsideValue))] =
        StoreValue::String(crashAside);
    FUZZ_CHECK(*made == expected);
    ::unlink(crashAside.c_str());
  } else if (result == StagedEditResult::kWritten) {
    FUZZ_CHECK(ordinary.ok);
    FUZZ_CHECK(readableContent(after) == ordinaryContent);
  } else {
    FUZZ_CHECK(missing ? !after : after == std::string(text));
    if (ordinary.ok && hasKey) FUZZ_CHECK(result == StagedEditResult::kFailed);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return EnsureDir(ProductLocalDir()).ok ? 0 : 1;
}

TARNWICK_FUZZ_ENTRY {
  const std::string_view text = tarnwick::fuzz::bytesOf(data, size);
  checkRoundTrip(text);
  if (size <= kStoreMaxBytes) {
    // No bytes: the store with no file, then the empty file.
    if (size == 0) checkWriters(text, true);
    checkWriters(text, false);
  }
  return 0;
}
