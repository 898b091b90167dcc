/*
 * Turns the JSON area files into one checked Catalogue, or throws a CatalogueError that carries
 * the problems found. loadCatalogue passes each file to a single Loader, which stores the messages
 * unresolved, and then calls finish() to resolve "sameAs", split the texts at their placeholders
 * and compare parameters. Resolving waits until all files are read because a message may refer to
 * one in a later file. Most checks record a problem and carry on, so one run can report many
 * mistakes.
 */
#include "tools/catalogue/catalogue_model.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

namespace tarnwick::tools {
namespace {

using Json = nlohmann::ordered_json;

// Names the generated code uses itself, or that C++ reserves; a key or a
// parameter named like one of them would not compile or would hide a member.
const std::set<std::string, std::less<>>& reservedNames() {
  // Built once, on first use, and consulted for both message keys and parameter names.
  static const std::set<std::string, std::less<>> names = {
      // members of the catalogue classes
      "text", "localeName", "of", "language", "catalogueLanguage",
      // C++ keywords and alternative tokens that fit the key pattern
      "alignas", "alignof", "and", "asm", "auto", "bitand", "bitor", "bool", "break", "case",
      "catch", "char", "class", "compl", "concept", "const", "consteval", "constexpr", "constinit",
      "continue", "co_await", "co_return", "co_yield", "decltype", "default", "delete", "do",
      "double", "else", "enum", "explicit", "export", "extern", "false", "float", "for", "friend",
      "goto", "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not",
      "nullptr", "operator", "or", "private", "protected", "public", "register", "requires",
      "return", "short", "signed", "sizeof", "static", "struct", "switch", "template", "this",
      "throw", "true", "try", "typedef", "typeid", "typename", "union", "unsigned", "using",
      "virtual", "void", "volatile", "while", "xor",
      // Qt macros that lower-case names would collide with
      "signals", "slots", "emit", "foreach", "forever"};
  return names;
}

// Accepts ASCII letters and digits after a lower-case first letter: `retryIn5` passes, while
// `Retry`, `5retry` and `retry_in` do not. The empty check must come first, as front() needs at
// least one character.
bool isLowerCamelIdentifier(std::string_view s) {
  if (s.empty() || s.front() < 'a' || s.front() > 'z') return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// An empty text counts as blank too, since all_of holds for an empty range. Only these four ASCII
// characters are looked at, so a no-break space counts as content.
bool isBlank(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// Parses JSON and reports every object that names a key twice; the JSON
// library would otherwise keep one of the two silently.
Json parseStrict(const DataFile& file, std::vector<std::string>& problems) {
  // A stack with one set of names per open object, the innermost at the back. A name may therefore
  // recur in a nested object, as in {"a": {"a": 1}}, but not beside itself.
  std::vector<std::set<std::string>> seen;
  auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        seen.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!seen.empty()) seen.pop_back();
        break;
      case Json::parse_event_t::key: {
        const auto name = parsed.get<std::string>();
        if (!seen.empty() && !seen.back().insert(name).second) {
          problems.push_back(file.name + ": the field \"" + name +
                             "\" appears twice in one object");
        }
        break;
      }
      default:
        break;
    }
    // Returning false would drop the value from the parsed result.
    return true;
  };
  try {
    return Json::parse(file.content, callback);
  } catch (const Json::exception& e) {
    problems.push_back(file.name + ": not valid JSON: " + e.what());
    // The null value makes readFile stop, so a syntax error is not reported again as a file
    // without an object.
    return Json();
  }
}

// One message as written in its file, before "sameAs" is resolved.
struct RawMessage {
  std::string key;
  std::string area;
  std::string sameAs;
  // Tells a message that gives "params", even as an empty list, from one that leaves the field
  // out; only the former is compared with its "sameAs" target.
  bool hasParams = false;
  std::vector<Param> params;
  // No value means the field was absent and may be filled from the "sameAs" target. An empty
  // string counts as present, so it is refused as blank and not replaced.
  std::array<std::optional<std::string>, kCatalogueLanguages.size()> texts;
};

// The index is shared by kCatalogueLanguages and the text arrays. No value tells readMessage that
// the field is not a language.
std::optional<size_t> languageIndex(std::string_view tag) {
  for (size_t i = 0; i < kCatalogueLanguages.size(); ++i) {
    if (kCatalogueLanguages[i] == tag) return i;
  }
  return std::nullopt;
}

// Works in two phases: readFile for every file, then finish once. Problems from both phases gather
// in problems_, and nothing is thrown for them before the end of finish.
class Loader {
 public:
  void readFile(const DataFile& file) {
    const Json root = parseStrict(file, problems_);
    if (root.is_null()) return;
    if (!root.is_object()) {
      problem(file.name, "the file must hold one JSON object");
      return;
    }
    for (const auto& [field, value] : root.items()) {
      if (field != "area" && field != "messages") {
        problem(file.name, "unknown top-level field \"" + field + "\"");
      }
    }
    if (root.contains("area") && !root["area"].is_string()) {
      problem(file.name, "\"area\" must be a text");
    }
    if (!root.contains("messages") || !root["messages"].is_array()) {
      problem(file.name, "\"messages\" must be a list");
      return;
    }
    size_t position = 0;
    for (const Json& entry : root["messages"]) {
      // Counted from 1, to identify a message whose key is missing or unusable.
      ++position;
      // The file name serves as the area of each message and opens its problem reports.
      readMessage(file.name, position, entry);
    }
  }

  Catalogue finish() {
    Catalogue catalogue;
    // The map yields the messages in key order, so the order of the catalogue does not depend on
    // the order of the files.
    for (const auto& [key, raw] : raw_) {
      if (auto message = resolve(raw)) catalogue.messages.push_back(std::move(*message));
    }
    // Must follow the loop, because a "sameAs" message gets its parameters only when it is
    // resolved.
    checkParamKinds(catalogue);
    if (!problems_.empty()) throw CatalogueError(problems_);
    return catalogue;
  }

 private:
  void problem(const std::string& where, const std::string& what) {
    problems_.push_back(where + ": " + what);
  }

  void readMessage(const std::string& area, size_t position, const Json& entry) {
    const std::string at = area + " message " + std::to_string(position);
    if (!entry.is_object()) {
      problem(at, "a message must be a JSON object");
      return;
    }
    if (!entry.contains("key") || !entry["key"].is_string()) {
      problem(at, "\"key\" is missing or not a text");
      return;
    }
    RawMessage raw;
    raw.key = entry["key"].get<std::string>();
    raw.area = area;
    const std::string where = area + " `" + raw.key + "`";
    // A bad key is reported but the message is kept, so its fields are still checked and a
    // "sameAs" that names it is not reported as unknown.
    if (!isLowerCamelIdentifier(raw.key)) {
      problem(where, "the key must be a lower camel case identifier");
    } else if (reservedNames().count(raw.key) != 0) {
      problem(where, "the key is a reserved name");
    }
    for (const auto& [field, value] : entry.items()) {
      // "note" may hold a value of any type and is dropped.
      if (field == "key" || field == "note") continue;
      if (field == "params") {
        raw.hasParams = true;
        readParams(where, value, raw.params);
      } else if (field == "sameAs") {
        if (value.is_string()) {
          raw.sameAs = value.get<std::string>();
        } else {
          problem(where, "\"sameAs\" must be a key");
        }
      } else if (auto lang = languageIndex(field)) {
        if (!value.is_string()) {
          problem(where, "the " + field + " text must be a JSON string");
        } else {
          raw.texts[*lang] = value.get<std::string>();
        }
      } else {
        problem(where, "unknown field \"" + field + "\"");
      }
    }
    // The first message with a key is kept and later ones are dropped, though their fields have
    // been checked by now. The lookup with [] adds nothing here because the key is known to exist.
    if (raw_.count(raw.key) != 0) {
      problem(where, "duplicate key (also in " + raw_[raw.key].area + ")");
      return;
    }
    // Passing raw.key beside the moved object works because the map entry builds its key before
    // its value.
    raw_.emplace(raw.key, std::move(raw));
  }

  void readParams(const std::string& where, const Json& value, std::vector<Param>& params) {
    if (!value.is_array()) {
      problem(where, "\"params\" must be a list");
      return;
    }
    std::set<std::string> names;
    for (const Json& p : value) {
      // With exactly two fields, both of them required, an extra or misspelt field is refused as
      // well.
      if (!p.is_object() || p.size() != 2 || !p.contains("name") || !p.contains("kind") ||
          !p["name"].is_string() || !p["kind"].is_string()) {
        problem(where, "each parameter must be { \"name\": ..., \"kind\": ... }");
        continue;
      }
      Param param;
      param.name = p["name"].get<std::string>();
      const auto kind = p["kind"].get<std::string>();
      if (!isLowerCamelIdentifier(param.name) || reservedNames().count(param.name) != 0) {
        problem(where, "parameter name \"" + param.name + "\" is not a usable identifier");
      }
      if (!names.insert(param.name).second) {
        problem(where, "parameter \"" + param.name + "\" is named twice");
      }
      if (kind == "integer") {
        param.kind = ParamKind::Integer;
      } else if (kind == "text") {
        param.kind = ParamKind::Text;
      } else {
        problem(where, "parameter kind must be \"integer\" or \"text\", not \"" + kind + "\"");
      }
      // Added even when its name or kind was refused, so that the parameters after it keep their
      // slot numbers and the placeholder checks raise no misleading errors.
      params.push_back(std::move(param));
    }
  }

  // Returns no value only when "sameAs" cannot be followed. After other problems it still returns
  // a message, which goes no further because finish throws.
  std::optional<Message> resolve(const RawMessage& raw) {
    const std::string where = raw.area + " `" + raw.key + "`";
    Message message;
    message.key = raw.key;
    message.area = raw.area;
    message.params = raw.params;
    // A copy, since the stored message must stay as written for others that refer to it.
    auto texts = raw.texts;
    if (!raw.sameAs.empty()) {
      auto target = raw_.find(raw.sameAs);
      if (target == raw_.end()) {
        problem(where, "\"sameAs\" names the unknown key `" + raw.sameAs + "`");
        return std::nullopt;
      }
      // Allows a single step only, which rules out chains and cycles; a message that names itself
      // is refused here too.
      if (!target->second.sameAs.empty()) {
        problem(where, "\"sameAs\" must name a message that has texts of its own");
        return std::nullopt;
      }
      if (raw.hasParams && !sameParams(raw.params, target->second.params)) {
        problem(where, "its parameters differ from those of `" + raw.sameAs + "`");
      }
      message.params = target->second.params;
      // Texts of its own take precedence, so a message can override one language and take the
      // others from the target.
      for (size_t i = 0; i < texts.size(); ++i) {
        if (!texts[i]) texts[i] = target->second.texts[i];
      }
    }
    for (size_t i = 0; i < texts.size(); ++i) {
      const std::string lang(kCatalogueLanguages[i]);
      if (!texts[i]) {
        problem(where, "no " + lang + " text");
        continue;
      }
      if (isBlank(*texts[i])) {
        problem(where, "the " + lang + " text is empty");
        continue;
      }
      // Receives the second half of a sentence, such as "has a ...", which the report below
      // completes.
      std::string split;
      if (!splitPlaceholders(*texts[i], message.texts[i], split)) {
        problem(where, "the " + lang + " text " + split);
        continue;
      }
      checkPlaceholders(where, lang, message.params.size(), message.texts[i]);
    }
    return message;
  }

  // Order counts, because the position of a parameter is its placeholder number: the same two
  // parameters swapped are different.
  static bool sameParams(const std::vector<Param>& a, const std::vector<Param>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Param& x, const Param& y) {
      return x.name == y.name && x.kind == y.kind;
    });
  }

  // Within one language, every declared slot must be used and every used slot declared; repeats
  // are fine. With two parameters, the text "{0} of {2}" gives two problems: {2} is out of range
  // and {1} is unused.
  void checkPlaceholders(const std::string& where, const std::string& lang, size_t count,
                         const std::vector<Segment>& segments) {
    std::set<int> used;
    for (const auto& s : segments) {
      // Literal segments carry -1 and are passed over.
      if (s.param >= 0) used.insert(s.param);
    }
    if (count == 0) {
      if (!used.empty()) {
        problem(where,
                "the " + lang + " text has a placeholder but the message takes no parameters");
      }
      return;
    }
    for (int slot : used) {
      if (slot >= static_cast<int>(count)) {
        problem(where, "the " + lang + " text uses {" + std::to_string(slot) +
                           "} but the message takes " + std::to_string(count) + " parameter(s)");
      }
    }
    for (size_t slot = 0; slot < count; ++slot) {
      if (used.count(static_cast<int>(slot)) == 0) {
        problem(where, "the " + lang + " text does not use {" + std::to_string(slot) + "}");
      }
    }
  }

  // Parameters of one name share one C++ type, so they must share one kind.
  void checkParamKinds(const Catalogue& catalogue) {
    // Maps each parameter name to the kind it was first seen with and the key of that message. If
    // `count` is an integer in `alpha` and a text in `beta`, the report is made on `beta` and
    // points back to `alpha`.
    std::map<std::string, std::pair<ParamKind, std::string>> kinds;
    for (const auto& m : catalogue.messages) {
      for (const auto& p : m.params) {
        auto [it, inserted] = kinds.emplace(p.name, std::make_pair(p.kind, m.key));
        if (!inserted && it->second.first != p.kind) {
          problem(m.area + " `" + m.key + "`",
                  "parameter \"" + p.name + "\" has another kind in `" + it->second.second + "`");
        }
      }
    }
  }

  std::map<std::string, RawMessage> raw_;  // sorted by key
  std::vector<std::string> problems_;
};

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    if (!out.empty()) out += '\n';
    out += l;
  }
  return out;
}

}  // namespace

// The base class is initialised before the member, so the lines are joined before the list is
// moved away.
CatalogueError::CatalogueError(std::vector<std::string> problems)
    : std::runtime_error(joinLines(problems)), problems_(std::move(problems)) {}

// Cuts a text into literal pieces, marked -1, and placeholders holding their slot number: "Wait
// {0} s" becomes "Wait ", slot 0 and " s". There is no escape, so a text cannot contain a literal
// brace. On failure `problem` says why, and `out` may hold the pieces before the bad spot. Going
// byte by byte suits UTF-8, whose multi-byte characters contain no ASCII bytes.
bool splitPlaceholders(std::string_view text, std::vector<Segment>& out, std::string& problem) {
  out.clear();
  std::string literal;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A brace that closes a placeholder is skipped below, so one met here stands alone.
    if (c == '}') {
      problem = "has a \"}\" that closes no placeholder";
      return false;
    }
    if (c != '{') {
      literal += c;
      continue;
    }
    size_t end = i + 1;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    // Refuses {}, {x}, an unclosed {1 and more than two digits; the limit keeps the number at 99
    // or less, well within what stoi can convert.
    if (end == i + 1 || end >= text.size() || text[end] != '}' || end - i - 1 > 2) {
      problem = "has a \"{\" that is not a placeholder such as {0}";
      return false;
    }
    // Skipping empty literals means that "{0}{1}" gives two segments, not three.
    if (!literal.empty()) out.push_back({std::move(literal), -1});
    // A moved-from string has unspecified content, so it is emptied before reuse.
    literal.clear();
    out.push_back({std::string(), std::stoi(std::string(text.substr(i + 1, end - i - 1)))});
    // Stops on the closing brace; the loop's own increment then steps past it.
    i = end;
  }
  if (!literal.empty()) out.push_back({std::move(literal), -1});
  return true;
}

// Raises an ASCII first letter, so `count` becomes `Count`; 32 is the distance between the two
// cases. Other input, including an empty name, comes back unchanged. Parameter names accepted by
// the loader start in lower case, so different names stay different.
std::string typeNameOf(std::string_view paramName) {
  std::string name(paramName);
  if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 32);
  return name;
}

// The order of the files affects only the order of the reports and which of two duplicates is
// named as the earlier one.
Catalogue loadCatalogue(const std::vector<DataFile>& files) {
  Loader loader;
  for (const auto& f : files) loader.readFile(f);
  return loader.finish();
}

}  // namespace tarnwick::tools
