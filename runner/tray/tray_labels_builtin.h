// The tray's built-in texts: the eighteen tray labels in each of the eight
// languages. The tray shows them before the application module has pushed the
// texts of the user's language and while no cache of an earlier push can be
// used; the application's own texts agree with them wherever both exist, so
// the menu does not change its wording once the application takes over.

#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace tarnwick::runner {

inline constexpr size_t kTrayLabelCount = 18;

// The label keys in their fixed order: the order of every label set, of the
// cache file and of the keys the application pushes.
inline constexpr std::array<std::string_view, kTrayLabelCount> kTrayLabelKeys = {
    "showWindow",       "connect",        "disconnect",   "quit",       "wayMenu",
    "wayFast",          "wayTun",         "nodesMenu",    "nodesEmpty", "moreNodes",
    "stRunning",        "stStarting",     "stStopping",   "stStopped",  "stUnknown",
    "disconnectFailed", "closeHintTitle", "closeHintBody"};

// The language codes with a row of their own, "zh" (the default) first.
inline constexpr std::array<std::string_view, 8> kTrayLabelLanguages = {
    "zh", "zh_Hant", "en", "ja", "ko", "ru", "es", "de"};

// One language's texts, UTF-8, in key order. In "moreNodes" the tray puts the
// number of servers left out of the menu in place of "{n}".
using TrayLabelTexts = std::array<std::string_view, kTrayLabelCount>;

// The built-in row of a language code ("zh", "zh_Hant", "en", ...; exact, case
// matters); any other code gets the "zh" row.
const TrayLabelTexts& BuiltinTrayLabelsFor(std::string_view languageCode);

}  // namespace tarnwick::runner
