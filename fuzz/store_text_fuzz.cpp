// The per-user store file is text that people and other programs may edit.
// What the reader takes, written out again, reads back as the same content
// and writes out the same; and the crash-time editor, which edits the file
// in place without the heap, leaves the same content the ordinary writer
// does, or leaves the file alone when it cannot edit it.

#include <cctype>
#include <fstream>
#include <map>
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

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void checkRoundTrip(std::string_view text) {
  std::vector<StoreKeyData> keys;
  if (!ParseStoreText(text, &keys)) return;
  const std::string formatted = FormatStoreText(keys);
  std::vector<StoreKeyData> again;
  FUZZ_CHECK(ParseStoreText(formatted, &again));
  FUZZ_CHECK(contentOf(again) == contentOf(keys));
  FUZZ_CHECK(FormatStoreText(again) == formatted);
}

void checkStagedEdit(std::string_view text) {
  const std::string k(kKey);
  const std::vector<StoreEdit> edits = {{k, "Server", StoreValue::String("new:1")},
                                        {k, "Gone", std::nullopt},
                                        {k, "New", StoreValue::Dword(3)},
                                        {k, "#Hash=", StoreValue::String("x\r\ny")},
                                        {"Software\\Other", "Flags", StoreValue::Dword(9)}};
  const std::string path = UserStorePath();
  std::vector<StoreKeyData> before;
  const bool readable = ParseStoreText(text, &before);
  const bool hasKey = readable && contentOf(before).count(lower(k)) > 0;

  FUZZ_CHECK(WriteFileAtomic(path, text).ok);
  KeyValueStoreFile store(&UserStorePath, false);
  const OpResult ordinary = store.apply(edits);
  const std::string written = fileText(path);

  FUZZ_CHECK(WriteFileAtomic(path, text).ok);
  StagedStoreEdit staged;
  FUZZ_CHECK(StageUserStoreEdit(kKey, "", "", edits, &staged));
  const StagedEditResult result = ApplyStagedStoreEdit(staged);
  const std::string after = fileText(path);
  FUZZ_CHECK(result != StagedEditResult::kGuardMismatch);
  if (result == StagedEditResult::kWritten) {
    FUZZ_CHECK(ordinary.ok);
    std::vector<StoreKeyData> mine;
    std::vector<StoreKeyData> theirs;
    FUZZ_CHECK(ParseStoreText(after, &mine) && ParseStoreText(written, &theirs));
    FUZZ_CHECK(contentOf(mine) == contentOf(theirs));
  } else {
    FUZZ_CHECK(after == text);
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
  if (size <= kStoreMaxBytes) checkStagedEdit(text);
  return 0;
}
