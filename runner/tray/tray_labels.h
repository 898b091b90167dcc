#pragma once

// The tray's texts: one process-wide set of eighteen labels. It starts as the
// built-in Simplified Chinese row, is filled at start-up from the cache file
// of the application's last push (or, without a usable cache, from the
// built-in row of the display language), and takes every later push of the
// application. Platform thread only; no lock.
//
// The cache file "tray-labels.txt" is UTF-8 with a header line and one
// "key=value" line per label in key order; backslash, LF and CR in a value
// are written as "\\", "\n" and "\r".

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "runner/tray/tray_labels_builtin.h"

namespace tarnwick::runner {

// The labels in key order (kTrayLabelKeys).
enum class TrayLabel : std::size_t {
  kShowWindow,
  kConnect,
  kDisconnect,
  kQuit,
  kWayMenu,
  kWayFast,
  kWayTun,
  kNodesMenu,
  kNodesEmpty,
  kMoreNodes,
  kStRunning,
  kStStarting,
  kStStopping,
  kStStopped,
  kStUnknown,
  kDisconnectFailed,
  kCloseHintTitle,
  kCloseHintBody,
};

// Eighteen UTF-16 texts; an empty text means "not given" when sets merge.
struct TrayLabels {
  std::array<std::u16string, kTrayLabelCount> texts;

  const std::u16string& operator[](TrayLabel key) const {
    return texts[static_cast<std::size_t>(key)];
  }
  std::u16string& operator[](TrayLabel key) { return texts[static_cast<std::size_t>(key)]; }
  bool operator==(const TrayLabels&) const = default;
};

inline constexpr std::string_view kTrayLabelsFileName = "tray-labels.txt";
inline constexpr std::string_view kTrayLabelsHeader = "# tray labels v1";
// A file needs this many usable keys to be taken instead of the built-in texts.
inline constexpr int kTrayLabelsMinKeys = 10;
// Longest label read from the file, in UTF-16 units.
inline constexpr std::size_t kTrayLabelMaxUnits = 400;
// The file is read in blocks of this size until at least kTrayLabelsReadLimit bytes are in.
inline constexpr std::size_t kTrayLabelsReadBlock = 4096;
inline constexpr std::size_t kTrayLabelsReadLimit = 65536;

// `text` cut to at most `units` UTF-16 units, one less when the cut would end
// on the first half of a surrogate pair.
std::u16string CutAtUnits(std::u16string_view text, std::size_t units);

// The built-in row of a language code as a label set; the "zh" row for any
// code without a row of its own.
TrayLabels DefaultTrayLabelsFor(std::string_view code);

// The language code of a locale name such as "zh-Hant-CN" or "en_GB": one of
// the built-in rows, "zh" for anything else.
std::string NormalizeTrayLanguage(std::string_view localeName);

// The locale name of the user's display language from the environment:
// the first set one of LANGUAGE (its first entry), LC_ALL, LC_MESSAGES and
// LANG, with the codeset (".UTF-8") and modifier ("@euro") removed; empty for
// "C", "POSIX" or when none is set. `env` reads one variable (null: unset).
std::string DisplayLocaleFrom(const std::function<const char*(const char* name)>& env);
// The same from the process environment.
std::string SystemUiLanguage();

// The current set: copies of it, or of one label.
TrayLabels CurrentTrayLabels();
std::u16string TrayLabelText(TrayLabel key);
// Every non-empty text of `labels` replaces the current one.
void MergeTrayLabels(const TrayLabels& labels);

// The cache file: "<local app data>/Tarnwick/tray-labels.txt"; empty when that
// folder is unknown.
std::string TrayLabelsPath();
std::string SerializeTrayLabels(const TrayLabels& labels);
// Fills `out` (every key the text does not give stays empty) and returns the
// number of keys set. Bad lines are skipped one by one.
int ParseTrayLabels(std::string_view text, TrayLabels* out);

// Start-up: the cache file when it gives at least 10 keys (the others keep
// their current texts), else the built-in texts of the display language.
void LoadTrayLabels();
// Writes the current set to the cache file through a temporary file; a
// failure is silent and keeps the old file.
void SaveTrayLabels();

}  // namespace tarnwick::runner
