#pragma once

// Shared by the fuzz targets: the entry libFuzzer calls, and the check of a
// property beyond "no crash". A failed check aborts, which libFuzzer and the
// corpus replay both report as a failure of that input.

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#define TARNWICK_FUZZ_ENTRY \
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)

// Where the sanitizers write their reports; libFuzzer keeps it open when it
// mutes a target's own output (scripts/fuzz mutes the diagnostic log).
extern "C" __attribute__((weak)) void __sanitizer_report_error_summary(const char* summary);

namespace tarnwick::fuzz {

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
  char text[1024];
  std::snprintf(text, sizeof text, "%s:%d: property failed: %s", file, line, what);
  std::fprintf(stderr, "%s\n", text);
  if (__sanitizer_report_error_summary) __sanitizer_report_error_summary(text);
  std::abort();
}

inline std::string_view bytesOf(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

inline QByteArray byteArrayOf(const std::uint8_t* data, std::size_t size) {
  return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// The input as text, the way received bytes become text here (malformed
// UTF-8 as U+FFFD).
inline QString textOf(const std::uint8_t* data, std::size_t size) {
  return QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// Points HOME, the XDG folders and the program-data folder at a new
// temporary folder, removed when the program ends, so a target that reads
// or writes files (the diagnostic log persists itself) never touches a real
// profile. Done for every target before main (below).
inline void useScratchHome() {
  // A plain array: the removal at exit must not outlive the folder's name
  // (a string's destructor, registered after the removal, would run first).
  static char root[] = "/tmp/tarnwick-fuzz-XXXXXX";
  if (::mkdtemp(root) == nullptr) std::abort();
  std::atexit([] { std::filesystem::remove_all(root); });
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                           "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "TARNWICK_PROGRAMDATA"}) {
    const std::string path = std::string(root) + "/" + name;
    std::filesystem::create_directories(path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    ::setenv(name, path.c_str(), 1);
  }
  ::unsetenv("LOCALAPPDATA");
}

inline const bool kScratchHomeInUse = (useScratchHome(), true);

}  // namespace tarnwick::fuzz

#define FUZZ_CHECK(condition) \
  ((condition) ? void(0) : ::tarnwick::fuzz::fail(#condition, __FILE__, __LINE__))
