/*
 * Keeps typed values, grouped under keys, in one text file: a header line, then "[key]" sections
 * with "name=type:data" lines. A read loads and parses the whole file and keeps no copy of it; a
 * write parses it, edits the list in memory, formats it anew and replaces the file while holding a
 * lock. prepare() can do that work ahead and leave the result in a second file, which apply()
 * moves into place if it still fits. Text that was formatted here must parse and format back to
 * the same bytes, because apply() compares texts to skip needless writes. UserStore() and
 * MachineStore() hand out the stores that the whole process shares.
 */
#include "platform/linux/key_value_store_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "platform/atomic_file.h"
#include "platform/file_tail.h"
#include "platform/folders.h"
#include "platform/process_turn.h"
#include "platform/text_util.h"
#include "platform/win_error.h"

namespace tarnwick::platform {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Parses "type:data"; with no `value`, only checks it, without the heap.
bool ParseValue(std::string_view data, StoreValue* value) {
  // The first colon alone splits, so a text may hold more of them: "sz:a:b" is the string "a:b".
  const std::size_t colon = data.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view type = data.substr(0, colon);
  const std::string_view rest = data.substr(colon + 1);
  if (type == "sz" || type == "expand_sz") {
    if (value == nullptr) return IsStoreText(rest);
    value->type = type == "sz" ? StoreValueType::kString : StoreValueType::kExpandString;
    return UnescapeStoreText(rest, &value->text);
  }
  if (type == "dword" || type == "dword_be") {
    std::uint32_t number = 0;
    if (!ParseDecimalU32(rest, &number)) return false;
    if (value != nullptr) {
      value->type = type == "dword" ? StoreValueType::kDword : StoreValueType::kDwordBigEndian;
      value->number = number;
    }
    return true;
  }
  if (type == "binary") {
    // Two digits make one byte: "0AFF" gives the bytes 10 and 255, and no digits at all give an
    // empty value. After a bad digit `value` may be half filled; the caller drops it on false.
    if (rest.size() % 2 != 0) return false;
    if (value != nullptr) {
      value->type = StoreValueType::kBinary;
      value->text.clear();
    }
    for (std::size_t i = 0; i < rest.size(); i += 2) {
      const int hi = HexDigitValue(rest[i]);
      const int lo = HexDigitValue(rest[i + 1]);
      if (hi < 0 || lo < 0) return false;
      if (value != nullptr) value->text.push_back(static_cast<char>(hi * 16 + lo));
    }
    return true;
  }
  return false;
}

// Writes the form that ParseValue() reads. Both dword types store the plain decimal number and
// differ in their type name alone, so a new type needs a branch in both functions.
std::string FormatValue(const StoreValue& value) {
  switch (value.type) {
    case StoreValueType::kString:
      return "sz:" + EscapeStoreText(value.text);
    case StoreValueType::kExpandString:
      return "expand_sz:" + EscapeStoreText(value.text);
    case StoreValueType::kDword:
      return "dword:" + std::to_string(value.number);
    case StoreValueType::kDwordBigEndian:
      return "dword_be:" + std::to_string(value.number);
    case StoreValueType::kBinary:
      break;
  }
  std::string out = "binary:";
  // The byte must be unsigned: as a signed char, 0xFF would shift to a negative index into kHex
  // instead of giving 15 and 15, "FF".
  for (unsigned char c : value.text) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

// The pointer goes into the vector and dies when that grows, so callers fetch it again or keep an
// index across a push_back.
StoreKeyData* FindKey(std::vector<StoreKeyData>& keys, std::string_view key) {
  for (StoreKeyData& data : keys) {
    if (EqualsIgnoringAsciiCase(data.key, key)) return &data;
  }
  return nullptr;
}

// "/a/b.txt" gives "/a"; a bare "b.txt" and "/b.txt" both give an empty string.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

}  // namespace

namespace {

// What may start a line that is not a value: a comment or a section.
bool IsLineMark(char c) { return c == '#' || c == ';' || c == '['; }

void AppendEscape(std::string& out, char c) {
  char escape[3];
  StoreCharEscape(c, escape);
  out.append(escape, 3);
}

}  // namespace

// These bytes would be misread if written raw: '%' starts an escape, a line feed ends the line, a
// carriage return at the end of a line is stripped, and '=' ends a name. Names and data share the
// one set.
bool IsEscapedStoreChar(char c) noexcept {
  return c == '%' || c == '\n' || c == '\r' || c == '\0' || c == '=';
}

// Fills exactly three characters and adds no terminator: '=' (0x3D) becomes "%3D".
void StoreCharEscape(char c, char out[3]) noexcept {
  const auto byte = static_cast<unsigned char>(c);
  out[0] = '%';
  out[1] = kHex[byte >> 4];
  out[2] = kHex[byte & 15];
}

std::string EscapeStoreText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (IsEscapedStoreChar(c)) {
      AppendEscape(out, c);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// A mark matters in the first place of the line alone, so "#a=b" becomes "%23a%3Db" while "a#b"
// stays as it is. Section names need no such care, as they follow a '['.
std::string EscapeStoreName(std::string_view name) {
  if (name.empty() || !IsLineMark(name.front())) return EscapeStoreText(name);
  std::string out;
  AppendEscape(out, name.front());
  return out + EscapeStoreText(name.substr(1));
}

// Decodes the byte at *pos and moves *pos past it, by one for a raw byte and by three for an
// escape. The caller guarantees *pos < text.size(); on false *pos has not moved.
bool NextStoreTextByte(std::string_view text, std::size_t* pos, char* c) noexcept {
  const std::size_t i = *pos;
  if (text[i] != '%') {
    *c = text[i];
    *pos = i + 1;
    return true;
  }
  // Both digits must be there: in "%3" the second would be at index 2, which equals the size, so
  // the text is refused.
  if (i + 2 >= text.size()) return false;
  const int hi = HexDigitValue(text[i + 1]);
  const int lo = HexDigitValue(text[i + 2]);
  if (hi < 0 || lo < 0) return false;
  *c = static_cast<char>(hi * 16 + lo);
  // Accepts just the escapes that the writers may produce. "%41" is an error rather than an 'A',
  // so a byte that needs no escape has a single spelling.
  if (!IsEscapedStoreChar(*c) && !IsLineMark(*c)) return false;
  *pos = i + 3;
  return true;
}

bool IsStoreText(std::string_view text) noexcept {
  char c;
  for (std::size_t i = 0; i < text.size();) {
    if (!NextStoreTextByte(text, &i, &c)) return false;
  }
  return true;
}

// Compares while decoding and so needs no heap. `i` walks the escaped text and `at` the plain one:
// for "a%3Db" against "A=B", `i` goes 0, 1, 4, 5 while `at` goes 0, 1, 2, 3. A malformed escape
// counts as no match.
bool StoreTextMatches(std::string_view text, std::string_view plain) noexcept {
  std::size_t at = 0;
  char c;
  for (std::size_t i = 0; i < text.size(); ++at) {
    if (!NextStoreTextByte(text, &i, &c)) return false;
    if (at >= plain.size() || LowerAsciiChar(c) != LowerAsciiChar(plain[at])) return false;
  }
  // Fails when `plain` goes on after the stored text has ended.
  return at == plain.size();
}

// Decodes into a string of its own, so *out is unchanged when the text is malformed.
bool UnescapeStoreText(std::string_view text, std::string* out) {
  std::string result;
  result.reserve(text.size());
  char c;
  for (std::size_t i = 0; i < text.size();) {
    if (!NextStoreTextByte(text, &i, &c)) return false;
    result.push_back(c);
  }
  *out = std::move(result);
  return true;
}

// Sorts one line, passed without its line feed, by its first character and its '='. `text` keeps a
// trailing carriage return while `content` has lost it, so files with CRLF ends parse too. A line
// of no known form, such as "abc" or "[a", keeps the kind a new StoreLine starts with.
StoreLine ReadStoreLine(std::string_view text) noexcept {
  StoreLine line;
  line.text = text;
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  if (text.empty() || text.front() == '#' || text.front() == ';') {
    line.kind = StoreLineKind::kIgnored;
  } else if (text.front() == '[') {
    // The size check keeps a lone "[" from being cut to a negative length; "[]" is a section with
    // an empty name.
    if (text.size() >= 2 && text.back() == ']') {
      line.kind = StoreLineKind::kSection;
      line.name = text.substr(1, text.size() - 2);
    }
  } else if (const std::size_t eq = text.find('='); eq != std::string_view::npos) {
    // A raw '=' cannot be part of a name, so the first one separates: "n=sz:a=b" has the name "n"
    // and the data "sz:a=b".
    line.kind = StoreLineKind::kValue;
    line.name = text.substr(0, eq);
    line.data = text.substr(eq + 1);
  }
  line.content = text;
  return line;
}

bool IsStoreValueLine(const StoreLine& line) noexcept {
  return line.kind == StoreLineKind::kValue && IsStoreText(line.name) &&
         ParseValue(line.data, nullptr);
}

// Builds the list on the side and hands it over at the end, so *keys is unchanged when any line is
// refused.
bool ParseStoreText(std::string_view text, std::vector<StoreKeyData>* keys) {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<StoreKeyData> result;
  std::size_t current = kNone;
  bool header = false;
  for (std::size_t start = 0; start <= text.size();) {
    // The last piece may lack a line feed and then ends at the size. For "a\n" the pieces are "a"
    // and an empty one at index 2, which is ignored; `start` then becomes 3 and the loop ends.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const StoreLine line = ReadStoreLine(text.substr(start, end - start));
    start = end + 1;
    if (line.kind == StoreLineKind::kIgnored) continue;
    // The first line that is neither blank nor a comment has to be the header, whatever its kind.
    if (!header) {
      if (line.content != kStoreHeader) return false;
      header = true;
      continue;
    }
    if (line.kind == StoreLineKind::kSection) {
      std::string key;
      if (!UnescapeStoreText(line.name, &key)) return false;
      // Values of a repeated section join the first one.
      StoreKeyData* existing = FindKey(result, key);
      if (existing == nullptr) {
        result.push_back({key, {}});
        current = result.size() - 1;
      } else {
        // An index and not the pointer is kept, since a later section may grow the vector and move
        // its elements.
        current = static_cast<std::size_t>(existing - result.data());
      }
      continue;
    }
    // Refuses a value ahead of the first section as well as a line of no known form.
    if (current == kNone || line.kind != StoreLineKind::kValue) return false;
    std::string name;
    StoreValue value;
    if (!UnescapeStoreText(line.name, &name)) return false;
    if (!ParseValue(line.data, &value)) return false;
    auto& values = result[current].values;
    bool replaced = false;
    for (auto& entry : values) {
      if (EqualsIgnoringAsciiCase(entry.first, name)) {
        entry.second = value;  // the last of repeated names counts
        replaced = true;
      }
    }
    if (!replaced) values.emplace_back(std::move(name), std::move(value));
  }
  // Reached without a header when the text is empty or holds nothing but comments and blank lines;
  // load() deals with an empty file before it gets here.
  if (!header) return false;
  *keys = std::move(result);
  return true;
}

// The name "a=b" with the dword 7 gives "a%3Db=dword:7" and a line feed. IsWholeStoreText()
// depends on that line feed to notice a file that was cut.
std::string FormatStoreValueLine(std::string_view name, const StoreValue& value) {
  return EscapeStoreName(name) + "=" + FormatValue(value) + "\n";
}

// Writes keys and values in list order. Comments and blank lines of the file read are not in the
// list, so a rewrite does not carry them over.
std::string FormatStoreText(const std::vector<StoreKeyData>& keys) {
  std::string out(kStoreHeader);
  out.push_back('\n');
  for (const StoreKeyData& data : keys) {
    // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict
    // for a literal prepended to a temporary string.
    out += '[';
    out += EscapeStoreText(data.key);
    out += "]\n";
    for (const auto& [name, value] : data.values) {
      out += FormatStoreValueLine(name, value);
    }
  }
  return out;
}

// The path is a function that each operation calls anew. Methods that need it more than once
// therefore take it into a local first, so that one operation stays with one file.
KeyValueStoreFile::KeyValueStoreFile(PathSource path, bool readOnly)
    : path_(path), readOnly_(readOnly) {}

// Gives a missing file its own code, which callers treat as an empty store. After other errors
// *text may hold a part of the file and must not be used.
std::uint32_t KeyValueStoreFile::readFile(const std::string& path, std::string* text) {
  text->clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? kErrorFileNotFound : LastWinError();
  char buffer[16384];
  std::uint32_t error = kErrorSuccess;
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = LastWinError();
      break;
    }
    if (n == 0) break;
    text->append(buffer, static_cast<std::size_t>(n));
    // Checked after each piece, so an oversized file costs at most one buffer more than the limit;
    // exactly kStoreMaxBytes is still accepted.
    if (text->size() > kStoreMaxBytes) {
      error = kErrorFileTooLarge;
      break;
    }
  }
  ::close(fd);
  return error;
}

// Cut after "dword:12", a line that was "dword:1234" would still parse, as the number 12; the
// missing line feed gives it away.
bool IsWholeStoreText(std::string_view text, std::vector<StoreKeyData>* keys) {
  // Every line the writers write ends in LF: a file that ends inside a
  // line was cut short, and what is left of that line says something else.
  return !text.empty() && text.back() == '\n' && ParseStoreText(text, keys);
}

// *keys ends up empty on each failure, and *read stays empty for a missing or empty file. A cut
// last line is refused for kWrite alone: reading may still use what parses, but writing would make
// the damage permanent.
std::uint32_t KeyValueStoreFile::load(const std::string& path, std::vector<StoreKeyData>* keys,
                                      std::string* read, LoadFor use) const {
  keys->clear();
  if (read) read->clear();
  if (path.empty()) return kErrorPathNotFound;
  std::string text;
  const std::uint32_t error = readFile(path, &text);
  // No file yet is an empty store.
  if (error == kErrorFileNotFound) return kErrorSuccess;
  if (error != kErrorSuccess) return error;
  if (text.empty()) return kErrorSuccess;
  if (use == LoadFor::kWrite ? !IsWholeStoreText(text, keys) : !ParseStoreText(text, keys)) {
    return kErrorInvalidData;
  }
  if (read) *read = std::move(text);
  return kErrorSuccess;
}

std::uint32_t KeyValueStoreFile::openKey(std::string_view key) const {
  std::vector<StoreKeyData> keys;
  const std::uint32_t error = load(path_(), &keys);
  if (error != kErrorSuccess) return error;
  return FindKey(keys, key) ? kErrorSuccess : kErrorFileNotFound;
}

// Takes no lock, as writers move a whole new file over the path. A missing file, key or name gives
// the same kErrorFileNotFound; a null `value` just asks whether the name exists.
std::uint32_t KeyValueStoreFile::readValue(std::string_view key, std::string_view name,
                                           StoreValue* value) const {
  std::vector<StoreKeyData> keys;
  const std::uint32_t error = load(path_(), &keys);
  if (error != kErrorSuccess) return error;
  const StoreKeyData* data = FindKey(keys, key);
  if (data == nullptr) return kErrorFileNotFound;
  for (const auto& entry : data->values) {
    if (EqualsIgnoringAsciiCase(entry.first, name)) {
      if (value) *value = entry.second;
      return kErrorSuccess;
    }
  }
  return kErrorFileNotFound;
}

namespace {

// Edits apply in order, each seeing the ones before it. A key whose last value is deleted stays as
// an empty section, so openKey() still finds it, and a name that is already there keeps its old
// spelling.
void ApplyEdits(const std::vector<StoreEdit>& edits, std::vector<StoreKeyData>& keys) {
  for (const StoreEdit& edit : edits) {
    StoreKeyData* data = FindKey(keys, edit.key);
    if (data == nullptr) {
      if (!edit.value) continue;  // deleting from a missing key: nothing to do
      keys.push_back({edit.key, {}});
      data = &keys.back();
    }
    auto& values = data->values;
    auto it = std::find_if(values.begin(), values.end(),
                           [&](const auto& entry) { return EqualsIgnoringAsciiCase(entry.first, edit.name); });
    if (!edit.value) {
      if (it != values.end()) values.erase(it);
    } else if (it != values.end()) {
      it->second = *edit.value;
    } else {
      values.emplace_back(edit.name, *edit.value);
    }
  }
}

// Lies in the store's own folder, so that the rename in apply() stays within one file system.
std::string PreparedPathOf(const std::string& storePath) { return storePath + ".prepared"; }

}  // namespace

std::optional<KeyValueStoreFile::Prepared> KeyValueStoreFile::takePrepared() {
  std::lock_guard<std::mutex> lock(preparedMutex_);
  std::optional<Prepared> taken = std::move(prepared_);
  // A moved-from optional still counts as set, so without the reset a second caller would take an
  // empty husk.
  prepared_.reset();
  return taken;
}

void KeyValueStoreFile::dropPrepared() {
  if (const std::optional<Prepared> prepared = takePrepared()) {
    ::unlink(PreparedPathOf(prepared->path).c_str());
  }
}

// Does the work of apply() ahead of time, without the lock, so the result is no more than a guess
// that apply() checks again. Failures go unreported: with nothing prepared, apply() writes the
// file itself.
void KeyValueStoreFile::prepare(const std::vector<StoreEdit>& edits) {
  dropPrepared();
  const std::string path = path_();
  if (readOnly_ || path.empty() || edits.empty()) return;
  std::vector<StoreKeyData> keys;
  std::string before;
  if (load(path, &keys, &before, LoadFor::kWrite) != kErrorSuccess) return;
  ApplyEdits(edits, keys);
  std::string text = FormatStoreText(keys);
  if (text.size() > kStoreMaxBytes || text == before) return;
  // Flushed and in place under its own name: moved over the store later,
  // it is a whole file on disk whenever the move is.
  const std::string preparedPath = PreparedPathOf(path);
  if (!WriteFileAtomic(preparedPath, text, 0600, true, TempName::kTmpSuffix, FolderSync::kLeave)
           .ok) {
    return;
  }
  struct stat status {};
  if (::lstat(preparedPath.c_str(), &status) != 0) return;
  std::lock_guard<std::mutex> lock(preparedMutex_);
  // The name is the same for each process using this store, so another one may put its file there.
  // Device and inode let apply() recognise the file written here.
  prepared_ = Prepared{path, std::move(text), static_cast<std::uint64_t>(status.st_dev),
                       static_cast<std::uint64_t>(status.st_ino)};
}

OpResult KeyValueStoreFile::apply(const std::vector<StoreEdit>& edits) {
  if (readOnly_) return OpResult::Failure("open", kErrorAccessDenied);
  const std::string path = path_();
  if (path.empty()) return OpResult::Failure("open", kErrorPathNotFound);
  if (edits.empty()) return OpResult::Success();
  // The folder comes before the lock, as the lock file lies in it too.
  OpResult folder = EnsureDir(FolderOf(path), 0700);
  if (!folder.ok) return OpResult::Failure("open", folder.err);

  // Held from before the load until the return: a write by another process between the two would
  // otherwise be overwritten with the older contents.
  const ProcessTurn lock(StoreLockPath(path), ProcessTurn::kNoLimit);
  if (lock.error() != kErrorSuccess) return OpResult::Failure("open", lock.error());
  // A prepared replacement serves this write or none: unless it is moved
  // over the store below, it goes.
  struct PreparedFile {
    // Declared after `lock` and so destroyed before it, which means an unused file is removed
    // while the lock is still held.
    std::optional<Prepared> prepared;
    ~PreparedFile() {
      if (prepared) ::unlink(PreparedPathOf(prepared->path).c_str());
    }
  } unused{takePrepared()};
  const auto usePrepared = [&](const std::string& text) {
    const std::optional<Prepared>& prepared = unused.prepared;
    // The text was worked out again under the lock. If the store changed since prepare(), the two
    // differ and the prepared file is of no use.
    if (!prepared || prepared->path != path || prepared->text != text) return false;
    const std::string preparedPath = PreparedPathOf(path);
    struct stat status {};
    if (::lstat(preparedPath.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::uint64_t>(status.st_dev) != prepared->device ||
        static_cast<std::uint64_t>(status.st_ino) != prepared->inode ||
        ::rename(preparedPath.c_str(), path.c_str()) != 0) {
      return false;
    }
    // Emptied so that the destructor does not unlink the name, which after the rename may belong
    // to a file another process has prepared.
    unused.prepared.reset();
    FolderSyncBatch::syncOrDefer(FolderOf(path));
    return true;
  };

  std::vector<StoreKeyData> keys;
  // A store that fileState() calls unreadable is left alone rather than
  // replaced, so nothing in it is lost and nothing cut in it is made whole:
  // the mend sets it aside, under a name the log gives (setAside()).
  std::string before;
  const std::uint32_t error = load(path, &keys, &before, LoadFor::kWrite);
  if (error != kErrorSuccess) return OpResult::Failure("open", error);
  ApplyEdits(edits, keys);
  const std::string text = FormatStoreText(keys);
  // readFile() refuses anything above this size, so a larger store could be written but not read
  // again.
  if (text.size() > kStoreMaxBytes) return OpResult::Failure("write", kErrorFileTooLarge);
  // Edits that leave every byte as it was (a value set to what it holds)
  // cost no rewrite, and no flush.
  if (text == before) return OpResult::Success();
  if (usePrepared(text)) return OpResult::Success();
  OpResult written = WriteFileAtomic(path, text, 0600, true, TempName::kTmpSuffix);
  if (!written.ok) return OpResult::Failure("write", written.err);
  return OpResult::Success();
}

// Judges the contents by the same test that apply() loads with, so both agree on what is
// unreadable. Missing and empty files have states of their own but no error, as load() takes both
// for an empty store.
StoreFileState KeyValueStoreFile::fileState(std::uint32_t* error) const {
  *error = kErrorSuccess;
  const std::string path = path_();
  if (path.empty()) return StoreFileState::kReadable;  // no file behind it
  std::string text;
  const std::uint32_t read = readFile(path, &text);
  if (read == kErrorFileNotFound) return StoreFileState::kMissing;
  if (read == kErrorSuccess && text.empty()) return StoreFileState::kEmpty;
  std::vector<StoreKeyData> keys;
  *error = read != kErrorSuccess                ? read
           : !IsWholeStoreText(text, &keys) ? kErrorInvalidData
                                            : kErrorSuccess;
  return *error == kErrorSuccess ? StoreFileState::kReadable : StoreFileState::kUnreadable;
}

// Keeps the present file under a second name and writes a fresh store in its place. Unlike apply()
// it writes even when there are no edits or nothing would change.
OpResult KeyValueStoreFile::setAside(const std::vector<StoreEdit>& edits, bool keepContents,
                                     std::string* aside) {
  aside->clear();
  if (readOnly_) return OpResult::Failure("open", kErrorAccessDenied);
  const std::string path = path_();
  if (path.empty()) return OpResult::Failure("open", kErrorPathNotFound);
  OpResult folder = EnsureDir(FolderOf(path), 0700);
  if (!folder.ok) return OpResult::Failure("open", folder.err);
  const ProcessTurn lock(StoreLockPath(path), ProcessTurn::kNoLimit);
  if (lock.error() != kErrorSuccess) return OpResult::Failure("open", lock.error());
  // A replacement prepared for the contents that go aside serves no write.
  dropPrepared();
  std::vector<StoreKeyData> keys;
  // Contents are carried over if asked for and if the whole file parses; otherwise the new store
  // starts with the edits alone.
  if (load(path, &keys, nullptr, LoadFor::kWrite) != kErrorSuccess || !keepContents) keys.clear();
  // A second name for the file itself: the store's name goes on naming it
  // until the replacement below is moved over it.
  const std::uint32_t kept = KeepBrokenFile(path, false, aside);
  // With no file there is nothing to keep and the new store is still written. Any other failure
  // stops here, before the contents could be replaced without a copy.
  if (kept != kErrorSuccess && kept != kErrorFileNotFound) return OpResult::Failure("aside", kept);
  ApplyEdits(edits, keys);
  const std::string text = FormatStoreText(keys);
  if (text.size() > kStoreMaxBytes) return OpResult::Failure("write", kErrorFileTooLarge);
  OpResult written = WriteFileAtomic(path, text, 0600, true, TempName::kTmpSuffix);
  if (!written.ok) return OpResult::Failure("write", written.err);
  return OpResult::Success();
}

// An empty path means there is no folder to use; loads and writes then fail with
// kErrorPathNotFound.
std::string UserStorePath() {
  const std::string dir = ProductLocalDir();
  return dir.empty() ? std::string() : JoinPath(dir, "user-store.txt");
}

std::string MachineStorePath() { return JoinPath(ProductProgramDataDir(), "machine-store.txt"); }

// The lock has a file of its own because each write puts a new file under the store's name, and a
// lock on the store would stay with the old one.
std::string StoreLockPath(const std::string& storePath) { return storePath + ".lock"; }

namespace {

// Made at the first call and not deleted, so it can still be used while the process exits.
KeyValueStoreFile& DefaultUserStore() {
  static KeyValueStoreFile* store = new KeyValueStoreFile(&UserStorePath, false);
  return *store;
}

KeyValueStoreFile& DefaultMachineStore() {
  // Opened read-only: apply() and setAside() answer kErrorAccessDenied.
  static KeyValueStoreFile* store = new KeyValueStoreFile(&MachineStorePath, true);
  return *store;
}

// Null means the default store. The swap is atomic but owns nothing, so a store set here must
// outlive its use.
std::atomic<KeyValueStore*> userOverride{nullptr};
std::atomic<KeyValueStore*> machineOverride{nullptr};

}  // namespace

KeyValueStore& UserStore() {
  KeyValueStore* store = userOverride.load();
  return store ? *store : DefaultUserStore();
}

KeyValueStore& MachineStore() {
  KeyValueStore* store = machineOverride.load();
  return store ? *store : DefaultMachineStore();
}

// Returns the store set before, or null, so that a test can put it back afterwards.
KeyValueStore* SetUserStoreForTesting(KeyValueStore* store) { return userOverride.exchange(store); }

KeyValueStore* SetMachineStoreForTesting(KeyValueStore* store) {
  return machineOverride.exchange(store);
}

}  // namespace tarnwick::platform
