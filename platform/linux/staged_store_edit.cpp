#include "platform/staged_store_edit.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include "platform/linux/key_value_store_file.h"
#include "platform/text_util.h"
#include "platform/win_error.h"

namespace tarnwick::platform {
namespace {

// The file being edited and the new text. Static, so a crash-time edit needs
// no heap and little stack; gBusy keeps two edits from sharing them.
char gIn[kStoreMaxBytes + 1];
char gOut[kStoreMaxBytes + kStagedEditSlots * (kStagedLineBytes + kStagedNameBytes) + 16];
char gGuard[kStagedGuardBytes];
// "<store>.broken-yyyyMMdd-HHmmss-NNN".
char gAside[kStagedPathBytes + 32];
std::atomic<int> gBusy{0};

// Names tried for a set-aside file in one second, as KeepBrokenFile tries.
constexpr int kAsideAttempts = 100;

// Attempts at the store's lock, 5 ms apart, before editing without it: the
// crashing thread may be the one that holds it.
constexpr int kLockAttempts = 40;

bool CopyText(char* dst, std::size_t capacity, std::string_view src) {
  if (src.size() >= capacity) return false;
  for (std::size_t i = 0; i < src.size(); ++i) dst[i] = src[i];
  dst[src.size()] = '\0';
  return true;
}

// A key or value name, kept as plain text: one holding a zero byte cannot be.
bool CopyName(char* dst, std::size_t capacity, std::string_view name) {
  return name.find('\0') == std::string_view::npos && CopyText(dst, capacity, name);
}

std::size_t Length(const char* text) {
  std::size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

bool EqualNoCase(const char* a, std::size_t an, const char* b, std::size_t bn) {
  return EqualsIgnoringAsciiCase(std::string_view(a, an), std::string_view(b, bn));
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// The line at `offset`, read as the store's reader reads it; `*next` is the
// offset of the following line.
StoreLine LineAt(const char* buffer, std::size_t size, std::size_t offset, std::size_t* next) {
  std::size_t end = offset;
  while (end < size && buffer[end] != '\n') ++end;
  *next = end < size ? end + 1 : size;
  return ReadStoreLine(std::string_view(buffer + offset, end - offset));
}

bool NameIs(const StoreLine& line, const char* name) {
  return line.kind == StoreLineKind::kValue && StoreTextMatches(line.name, name);
}

// Whether the guard value on `line` lets the edit go ahead: a string that
// equals the guard text, or anything the guard cannot judge (another type,
// longer than the buffer).
bool GuardAllows(const StoreLine& line, const StagedStoreEdit& edit) {
  std::string_view data = line.data;
  if (StartsWith(data, "sz:")) {
    data.remove_prefix(3);
  } else if (StartsWith(data, "expand_sz:")) {
    data.remove_prefix(10);
  } else {
    return true;
  }
  std::size_t out = 0;
  char c;
  for (std::size_t i = 0; i < data.size();) {
    if (!NextStoreTextByte(data, &i, &c)) return true;
    if (c == '\0') break;  // a string value ends at its first zero
    if (out + 1 >= sizeof gGuard) return true;
    gGuard[out++] = c;
  }
  return EqualNoCase(gGuard, out, edit.guardText, Length(edit.guardText));
}

bool Append(std::size_t& used, const char* text, std::size_t n) {
  if (used + n > sizeof gOut) return false;
  for (std::size_t i = 0; i < n; ++i) gOut[used + i] = text[i];
  used += n;
  return true;
}

// Appends the lines of the edits under the key whose escaped name is
// `section` that are not in yet.
bool AppendEdits(std::size_t& used, const StagedStoreEdit& edit, std::string_view section,
                 bool* inserted) {
  for (int i = 0; i < kStagedEditSlots; ++i) {
    const StagedValueEdit& slot = edit.edits[i];
    if (!slot.present || inserted[i] || !StoreTextMatches(section, slot.section)) continue;
    inserted[i] = true;
    if (slot.line[0] != '\0' && !Append(used, slot.line, Length(slot.line))) return false;
  }
  return true;
}

// Appends, each under its own section line, the edits whose key the file
// lacks: a key that some edit gives a value is added, as the ordinary
// writer adds it.
bool AppendMissingKeys(std::size_t& used, const StagedStoreEdit& edit, bool* inserted) {
  for (int i = 0; i < kStagedEditSlots; ++i) {
    const StagedValueEdit& first = edit.edits[i];
    if (!first.present || inserted[i]) continue;
    const std::size_t n = Length(first.section);
    bool sets = false;
    for (int j = i; j < kStagedEditSlots; ++j) {
      const StagedValueEdit& slot = edit.edits[j];
      sets = sets || (slot.present && !inserted[j] && slot.sets &&
                      EqualNoCase(slot.section, Length(slot.section), first.section, n));
    }
    if (sets && !Append(used, first.header, Length(first.header))) return false;
    for (int j = i; j < kStagedEditSlots; ++j) {
      const StagedValueEdit& slot = edit.edits[j];
      if (!slot.present || inserted[j] ||
          !EqualNoCase(slot.section, Length(slot.section), first.section, n)) {
        continue;
      }
      inserted[j] = true;
      if (sets && slot.line[0] != '\0' && !Append(used, slot.line, Length(slot.line))) {
        return false;
      }
    }
  }
  return true;
}

bool EditsName(const StoreLine& line, std::string_view section, const StagedStoreEdit& edit) {
  for (const StagedValueEdit& slot : edit.edits) {
    if (slot.present && StoreTextMatches(section, slot.section) && NameIs(line, slot.name)) {
      return true;
    }
  }
  return false;
}

bool WriteStagedBytes(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

int TakeLock(const char* path) {
  const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return fd;
    timespec pause{0, 5 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
  return fd;  // go on unlocked; the descriptor is closed all the same
}

// What the first pass finds in the file read into gIn.
struct Scan {
  bool whole = false;    // a store the reader calls readable
  bool found = false;    // it has the edit's key
  bool guarded = false;  // and a guard value there, the last one in `guard`
  StoreLine guard;
};

// Reads the file as the store's reader does (KeyValueStoreFile::fileState).
Scan ScanStore(const StagedStoreEdit& edit, std::size_t size) {
  Scan scan;
  bool header = false;
  bool inSection = false;
  bool anySection = false;
  for (std::size_t offset = 0; offset < size;) {
    const StoreLine line = LineAt(gIn, size, offset, &offset);
    if (line.kind == StoreLineKind::kIgnored) continue;
    if (!header) {
      if (line.content != kStoreHeader) return scan;
      header = true;
    } else if (line.kind == StoreLineKind::kSection) {
      if (!IsStoreText(line.name)) return scan;
      inSection = StoreTextMatches(line.name, edit.section);
      anySection = true;
      scan.found = scan.found || inSection;
    } else if (!anySection || !IsStoreValueLine(line)) {
      return scan;
    } else if (inSection && edit.guardName[0] != '\0' && NameIs(line, edit.guardName)) {
      scan.guard = line;  // the last one counts, as for every reader
      scan.guarded = true;
    }
  }
  // Every line the writers write ends in LF: a file that ends inside a
  // line was cut short, and what is left of that line says something else.
  scan.whole = header && gIn[size - 1] == '\n';
  return scan;
}

// "yyyyMMdd-HHmmss" of the local time, from the clock and the offset taken
// when the edit was staged: the zone's rules cannot be read here.
void FormatStamp(std::int64_t utcOffset, char* out) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t seconds = static_cast<std::int64_t>(now.tv_sec) + utcOffset;
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    days -= 1;
  }
  // Days since 1970-01-01 to a civil date (proleptic Gregorian).
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  const std::int64_t fields[] = {year, month, day, rest / 3600, rest / 60 % 60, rest % 60};
  const int widths[] = {4, 2, 2, 2, 2, 2};
  std::size_t at = 0;
  for (int i = 0; i < 6; ++i) {
    if (i == 3) out[at++] = '-';
    auto value = static_cast<std::uint64_t>(fields[i] < 0 ? 0 : fields[i]);
    for (int d = widths[i] - 1; d >= 0; --d) {
      out[at + static_cast<std::size_t>(d)] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    at += static_cast<std::size_t>(widths[i]);
  }
  out[at] = '\0';
}

// Gives the store file a second name that says it could not be read, in
// gAside: "-2", "-3" ... where the name is taken, never over another file.
// The store's name goes on naming it until its replacement is moved in.
bool LinkAside(const StagedStoreEdit& edit) {
  char stamp[32];
  FormatStamp(edit.utcOffset, stamp);
  const std::size_t pathLength = Length(edit.storePath);
  constexpr std::string_view kMark = ".broken-";
  for (int attempt = 1; attempt <= kAsideAttempts; ++attempt) {
    std::size_t at = 0;
    const auto put = [&](const char* text, std::size_t n) {
      for (std::size_t i = 0; i < n && at + 1 < sizeof gAside; ++i) gAside[at++] = text[i];
    };
    put(edit.storePath, pathLength);
    put(kMark.data(), kMark.size());
    put(stamp, Length(stamp));
    if (attempt > 1) {
      char suffix[8] = "-";
      std::size_t n = 1;
      for (int d = attempt >= 100 ? 100 : attempt >= 10 ? 10 : 1; d > 0; d /= 10) {
        suffix[n++] = static_cast<char>('0' + attempt / d % 10);
      }
      put(suffix, n);
    }
    gAside[at] = '\0';
    if (::link(edit.storePath, gAside) == 0) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

// Writes gOut[0, used) over the store in one replacement.
bool ReplaceStore(const StagedStoreEdit& edit, std::size_t used) {
  const int out =
      ::open(edit.tempPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out < 0) return false;
  const bool written = WriteStagedBytes(out, gOut, used) && ::fsync(out) == 0;
  if (::close(out) != 0 || !written || ::rename(edit.tempPath, edit.storePath) != 0) {
    ::unlink(edit.tempPath);
    return false;
  }
  return true;
}

// A file the reader refuses keeps what it holds under a name of its own,
// and the store is made anew: the edits' values, which the restore needs
// above all, and a note of the name for the next start's log.
StagedEditResult SetAsideAndWriteOwn(const StagedStoreEdit& edit) {
  std::size_t used = 0;
  bool inserted[kStagedEditSlots] = {};
  constexpr std::string_view kNoteLine = "=sz:";
  if (!Append(used, kStoreHeader.data(), kStoreHeader.size()) || !Append(used, "\n", 1) ||
      !AppendMissingKeys(used, edit, inserted)) {
    return StagedEditResult::kFailed;
  }
  if (!LinkAside(edit)) return StagedEditResult::kFailed;
  bool fits = Append(used, "[", 1) &&
              Append(used, kStoreSetAsideKey.data(), kStoreSetAsideKey.size()) &&
              Append(used, "]\n", 2) &&
              Append(used, kStoreSetAsideValue.data(), kStoreSetAsideValue.size()) &&
              Append(used, kNoteLine.data(), kNoteLine.size());
  for (std::size_t i = 0; fits && gAside[i] != '\0'; ++i) {
    const char c = gAside[i];
    if (IsEscapedStoreChar(c)) {
      char escape[3];
      StoreCharEscape(c, escape);
      fits = Append(used, escape, 3);
    } else {
      fits = Append(used, &c, 1);
    }
  }
  fits = fits && Append(used, "\n", 1) && used <= kStoreMaxBytes;
  if (!fits || !ReplaceStore(edit, used)) {
    ::unlink(gAside);
    return StagedEditResult::kFailed;
  }
  return StagedEditResult::kWritten;
}

StagedEditResult Edit(const StagedStoreEdit& edit) {
  const int in = ::open(edit.storePath, O_RDONLY | O_CLOEXEC);
  if (in < 0) return StagedEditResult::kNotOpened;
  std::size_t size = 0;
  bool tooLarge = false;
  while (true) {
    const ssize_t n = ::read(in, gIn + size, sizeof gIn - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(in);
      return StagedEditResult::kFailed;
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
    if (size > kStoreMaxBytes) {
      tooLarge = true;
      break;
    }
  }
  ::close(in);
  // An empty file is an empty store, without the key.
  if (size == 0) return StagedEditResult::kNotOpened;

  // First pass: is it a store the reader accepts, does the key exist, and
  // what does the guard say? A file the reader refuses is never written
  // over, nor made whole: the guard cannot be read in it, and the desktop,
  // not the store, tells the next start whose proxy is in force.
  const Scan scan = tooLarge ? Scan{} : ScanStore(edit, size);
  if (!scan.whole) return SetAsideAndWriteOwn(edit);
  if (!scan.found) return StagedEditResult::kNotOpened;
  if (scan.guarded && !GuardAllows(scan.guard, edit)) return StagedEditResult::kGuardMismatch;

  // Second pass: the text without the edited values, the new lines at the
  // end of their key's first section, and keys the file lacks at its end.
  // Kept lines are copied whole, every CR at their end included.
  std::size_t used = 0;
  bool inserted[kStagedEditSlots] = {};
  std::string_view section;
  bool inSection = false;
  bool header = false;
  for (std::size_t offset = 0; offset < size;) {
    const StoreLine line = LineAt(gIn, size, offset, &offset);
    if (line.kind == StoreLineKind::kIgnored) {
      // kept below
    } else if (!header) {
      header = true;
    } else if (line.kind == StoreLineKind::kSection) {
      if (inSection && !AppendEdits(used, edit, section, inserted)) {
        return StagedEditResult::kFailed;
      }
      section = line.name;
      inSection = true;
    } else if (inSection && EditsName(line, section, edit)) {
      continue;
    }
    if (!Append(used, line.text.data(), line.text.size()) || !Append(used, "\n", 1)) {
      return StagedEditResult::kFailed;
    }
  }
  if ((inSection && !AppendEdits(used, edit, section, inserted)) ||
      !AppendMissingKeys(used, edit, inserted)) {
    return StagedEditResult::kFailed;
  }
  // A store grown past what its readers accept would lock everyone out of
  // it, this restore's own values included.
  if (used > kStoreMaxBytes) return StagedEditResult::kFailed;
  return ReplaceStore(edit, used) ? StagedEditResult::kWritten : StagedEditResult::kFailed;
}

}  // namespace

bool StageUserStoreEdit(std::string_view key, std::string_view guardName,
                        std::string_view guardText, const std::vector<StoreEdit>& edits,
                        StagedStoreEdit* out) {
  const std::string path = UserStorePath();
  if (path.empty() || edits.size() > static_cast<std::size_t>(kStagedEditSlots)) return false;
  // A name of its own, so a writer's ".tmp" in flight is never clobbered.
  if (!CopyText(out->storePath, sizeof out->storePath, path) ||
      !CopyText(out->tempPath, sizeof out->tempPath, path + ".crash.tmp") ||
      !CopyText(out->lockPath, sizeof out->lockPath, StoreLockPath(path)) ||
      !CopyName(out->section, sizeof out->section, key) ||
      !CopyName(out->guardName, sizeof out->guardName, guardName) ||
      !CopyText(out->guardText, sizeof out->guardText, guardText)) {
    return false;
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  out->utcOffset = ::localtime_r(&now, &local) != nullptr ? local.tm_gmtoff : 0;
  for (int i = 0; i < kStagedEditSlots; ++i) {
    StagedValueEdit& slot = out->edits[i];
    slot.present = 0;
    slot.sets = 0;
    slot.section[0] = '\0';
    slot.header[0] = '\0';
    slot.name[0] = '\0';
    slot.line[0] = '\0';
    if (static_cast<std::size_t>(i) >= edits.size()) continue;
    const StoreEdit& edit = edits[static_cast<std::size_t>(i)];
    if (!CopyName(slot.section, sizeof slot.section, edit.key) ||
        !CopyText(slot.header, sizeof slot.header, "[" + EscapeStoreText(edit.key) + "]\n") ||
        !CopyName(slot.name, sizeof slot.name, edit.name)) {
      return false;
    }
    slot.sets = edit.value ? 1 : 0;
    // As in the ordinary writer, the last edit of a name decides it: an
    // earlier one only takes the name's old line away.
    bool overridden = false;
    for (std::size_t j = static_cast<std::size_t>(i) + 1; j < edits.size(); ++j) {
      overridden = overridden ||
                   (EqualNoCase(edits[j].key.data(), edits[j].key.size(), edit.key.data(),
                                edit.key.size()) &&
                    EqualNoCase(edits[j].name.data(), edits[j].name.size(), edit.name.data(),
                                edit.name.size()));
    }
    const std::string line =
        edit.value && !overridden ? FormatStoreValueLine(edit.name, *edit.value) : "";
    if (!CopyText(slot.line, sizeof slot.line, line)) return false;
    slot.present = 1;
  }
  return true;
}

StagedEditResult ApplyStagedStoreEdit(const StagedStoreEdit& edit) noexcept {
  int idle = 0;
  if (!gBusy.compare_exchange_strong(idle, 1)) return StagedEditResult::kFailed;
  const int lock = TakeLock(edit.lockPath);
  const StagedEditResult result = Edit(edit);
  if (lock >= 0) ::close(lock);
  gBusy.store(0);
  return result;
}

std::string TakeStoreSetAsideNote() {
  KeyValueStore& store = UserStore();
  StoreValue note;
  if (store.readValue(kStoreSetAsideKey, kStoreSetAsideValue, &note) != kErrorSuccess) return {};
  store.apply({{std::string(kStoreSetAsideKey), std::string(kStoreSetAsideValue), std::nullopt}});
  return note.text;
}

}  // namespace tarnwick::platform
