// The message catalogue as the generator sees it: every message of every
// area file, checked and split into literal pieces and parameter slots.
//
// A data file is one area of the catalogue:
//
//   {
//     "area": "what the area covers",
//     "messages": [
//       { "key": "cancel", "zh": "取消", "zh-Hant": "取消", "en": "Cancel", ... },
//       { "key": "vpnSwitchedToNode",
//         "params": [ { "name": "serverName", "kind": "text" } ],
//         "zh": "已切到 {0}", ... },
//       { "key": "shopCancel", "sameAs": "cancel" }
//     ]
//   }
//
// Every message has a text in each of the eight languages, or takes them from
// another message with "sameAs" (texts given beside it override single
// languages). "{0}" .. "{n-1}" mark the parameters; any other brace is refused,
// so a stray "{" can never turn into a parameter later.

#pragma once

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::tools {

// Language tags in catalogue order: the order of the language picker.
inline constexpr std::array<std::string_view, 8> kCatalogueLanguages = {
    "zh", "zh-Hant", "en", "ja", "ko", "ru", "es", "de"};

enum class ParamKind { Integer, Text };

struct Param {
  std::string name;  // lower camel case; the C++ type is its upper camel form
  ParamKind kind = ParamKind::Text;
};

// One piece of a text: a literal (param < 0) or the slot of a parameter.
struct Segment {
  std::string literal;  // UTF-8
  int param = -1;
};

struct Message {
  std::string key;
  std::string area;  // file the message came from, for error messages
  std::vector<Param> params;
  std::array<std::vector<Segment>, kCatalogueLanguages.size()> texts;
};

// Messages sorted by key.
struct Catalogue {
  std::vector<Message> messages;
};

struct DataFile {
  std::string name;     // shown in error messages
  std::string content;  // JSON text
};

// All problems found in the data, one line each.
class CatalogueError : public std::runtime_error {
 public:
  explicit CatalogueError(std::vector<std::string> problems);
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  std::vector<std::string> problems_;
};

// Reads and checks all area files together (keys must be unique across them).
// Throws CatalogueError listing every problem.
Catalogue loadCatalogue(const std::vector<DataFile>& files);

// Splits a text at its placeholders. Returns false, with `problem` set, on a
// brace that is not part of "{digits}".
bool splitPlaceholders(std::string_view text, std::vector<Segment>& out, std::string& problem);

// "serverName" -> "ServerName".
std::string typeNameOf(std::string_view paramName);

}  // namespace tarnwick::tools
