/*
 * Keeps one process-wide set of tray texts and moves it between the built-in rows, the cache file
 * and the callers. Loading reads the file, parses it and merges the result over the current set
 * when enough keys were usable; otherwise a built-in row is picked from the locale variables of
 * the environment. The current set changes here through merging, which passes over empty texts, so
 * a partial set leaves the other labels as they were. Saving serializes the whole current set in
 * the form the parser reads back.
 */
#include "runner/tray/tray_labels.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "platform/text_util.h"

namespace tarnwick::runner {
namespace {

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// The current set; starts as the built-in default row.
TrayLabels& Current() {
  // Built on the first call, so it does not depend on the order in which other static objects are
  // initialized. The reference lets MergeTrayLabels write in place.
  static TrayLabels current = DefaultTrayLabelsFor(kTrayLabelLanguages[0]);
  return current;
}

// The backslash itself needs escaping, or a text with a backslash before the letter n would read
// back as a line feed. '=' can stay as it is because the parser splits at the first one.
std::string EscapeValue(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (const char c : utf8) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// False for a backslash before any byte but n, r and backslash, or at the end.
bool UnescapeValue(std::string_view raw, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') {
      *out += raw[i];
      continue;
    }
    // Steps onto the escaped byte, and the loop's own increment then passes it. So two backslashes
    // and an n give one backslash and an n, not a line feed.
    if (++i == raw.size()) return false;
    switch (raw[i]) {
      case 'n': *out += '\n'; break;
      case 'r': *out += '\r'; break;
      case '\\': *out += '\\'; break;
      default: return false;
    }
  }
  return true;
}

int KeyIndex(std::string_view key) {
  for (std::size_t i = 0; i < kTrayLabelKeys.size(); ++i) {
    if (kTrayLabelKeys[i] == key) return static_cast<int>(i);
  }
  return -1;
}

// The cache file's bytes as the loader uses them: whole blocks until one
// fails or comes back empty or the limit is reached; empty when it cannot be
// opened.
std::string ReadCacheFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return {};
  std::string bytes;
  char block[kTrayLabelsReadBlock];
  // The size is checked before each read: sixteen full blocks of 4096 reach 65536 and end the
  // loop.
  while (bytes.size() < kTrayLabelsReadLimit) {
    const std::size_t got = std::fread(block, 1, sizeof block, file);
    if (got == 0) break;
    bytes.append(block, got);
  }
  std::fclose(file);
  return bytes;
}

}  // namespace

std::u16string CutAtUnits(std::u16string_view text, std::size_t units) {
  if (text.size() <= units) return std::u16string(text);
  std::size_t keep = units;
  // With 399 single units, then a pair, and a limit of 400, text[399] is the first half, so 399
  // units stay. The keep > 0 test guards the index when the limit is 0.
  if (keep > 0 && IsHighSurrogate(text[keep - 1])) --keep;
  return std::u16string(text.substr(0, keep));
}

TrayLabels DefaultTrayLabelsFor(std::string_view code) {
  const TrayLabelTexts& row = BuiltinTrayLabelsFor(code);
  TrayLabels labels;
  for (std::size_t i = 0; i < kTrayLabelCount; ++i) labels.texts[i] = platform::Utf8ToWide(row[i]);
  return labels;
}

std::string NormalizeTrayLanguage(std::string_view localeName) {
  std::vector<std::string> parts;
  std::string part;
  for (const char c : localeName) {
    if (c == '-' || c == '_') {
      parts.push_back(std::move(part));
      part.clear();
    } else {
      part += platform::LowerAsciiChar(c);
    }
  }
  // The last part has no separator after it. Pushing it here also gives an empty name one empty
  // part, so parts[0] exists.
  parts.push_back(std::move(part));

  const std::string& language = parts[0];
  std::string script;
  std::string region;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    // Length tells the parts apart: four characters are a script, two or three a region, and the
    // first of each counts.
    if (parts[i].size() == 4 && script.empty()) script = parts[i];
    if ((parts[i].size() == 2 || parts[i].size() == 3) && region.empty()) region = parts[i];
  }
  if (language == "yue") return script == "hans" ? "zh" : "zh_Hant";
  if (language == "zh") {
    // The script outranks the region: "zh-Hans-HK" gives "zh" although "hk" alone would give
    // "zh_Hant".
    if (script == "hant") return "zh_Hant";
    if (script == "hans") return "zh";
    return region == "tw" || region == "hk" || region == "mo" ? "zh_Hant" : "zh";
  }
  for (const std::string_view code : {"en", "ja", "ko", "ru", "es", "de"}) {
    if (language == code) return std::string(code);
  }
  return "zh";
}

std::string DisplayLocaleFrom(const std::function<const char*(const char* name)>& env) {
  std::string name;
  for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = env(variable);
    if (value == nullptr) continue;
    std::string_view text(value);
    // LANGUAGE is a priority list ("de_AT:de"); its first entry counts.
    if (std::string_view(variable) == "LANGUAGE") text = text.substr(0, text.find(':'));
    if (text.empty()) continue;
    name = std::string(text.substr(0, text.find_first_of(".@")));
    break;
  }
  // Compared after the codeset is cut, so "C.UTF-8" counts as "C". The search has already stopped
  // by then: LC_ALL=POSIX hides a LANG of en_US.
  if (name == "C" || name == "POSIX") return {};
  std::string ascii;
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x80) ascii += c;
  }
  return ascii;
}

std::string SystemUiLanguage() {
  return DisplayLocaleFrom([](const char* name) { return std::getenv(name); });
}

TrayLabels CurrentTrayLabels() { return Current(); }

std::u16string TrayLabelText(TrayLabel key) { return Current()[key]; }

void MergeTrayLabels(const TrayLabels& labels) {
  for (std::size_t i = 0; i < kTrayLabelCount; ++i) {
    if (!labels.texts[i].empty()) Current().texts[i] = labels.texts[i];
  }
}

std::string TrayLabelsPath() {
  const std::string folder = platform::ProductLocalDir();
  if (folder.empty()) return {};
  return platform::JoinPath(folder, kTrayLabelsFileName);
}

std::string SerializeTrayLabels(const TrayLabels& labels) {
  std::string text(kTrayLabelsHeader);
  text += '\n';
  for (std::size_t i = 0; i < kTrayLabelCount; ++i) {
    text += kTrayLabelKeys[i];
    text += '=';
    text += EscapeValue(platform::WideToUtf8(labels.texts[i]));
    text += '\n';
  }
  return text;
}

int ParseTrayLabels(std::string_view text, TrayLabels* out) {
  TrayLabels parsed;
  int count = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    // A last line without a line feed ends at text.size(); start then moves one past it, which
    // ends the loop.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    std::string value;
    if (!UnescapeValue(line.substr(equals + 1), &value)) continue;
    // Checked after unescaping and before conversion, so a malformed value costs its own line and
    // not the whole file.
    if (!platform::IsValidUtf8(value)) continue;
    const int index = KeyIndex(line.substr(0, equals));
    if (index < 0) continue;
    std::u16string wide = CutAtUnits(platform::Utf8ToWide(value), kTrayLabelMaxUnits);
    if (wide.empty()) continue;
    std::u16string& field = parsed.texts[static_cast<std::size_t>(index)];
    // Empty values never get this far, so an empty field means a key's first appearance. "quit=a"
    // and then "quit=b=c" count once and leave "b=c".
    if (field.empty()) ++count;
    field = std::move(wide);
  }
  *out = std::move(parsed);
  return count;
}

void LoadTrayLabels() {
  const std::string path = TrayLabelsPath();
  if (!path.empty()) {
    TrayLabels parsed;
    // A file that cannot be opened reads as empty text and gives 0 keys, so it takes the built-in
    // path too.
    if (ParseTrayLabels(ReadCacheFile(path), &parsed) >= kTrayLabelsMinKeys) {
      MergeTrayLabels(parsed);
      return;
    }
  }
  MergeTrayLabels(DefaultTrayLabelsFor(NormalizeTrayLanguage(SystemUiLanguage())));
}

void SaveTrayLabels() {
  const std::string path = TrayLabelsPath();
  if (path.empty()) return;
  platform::EnsureDir(platform::ProductLocalDir());
  platform::WriteFileAtomic(path, SerializeTrayLabels(CurrentTrayLabels()), 0600, false);
}

}  // namespace tarnwick::runner
