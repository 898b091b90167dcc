#pragma once

// Questions about single share links ("vmess://...", "ss://...",
// "vless://..." and the like) as the node list, regions and the core
// configuration ask them: the Base64 text inside, the vmess object, display
// name, host and connection key.

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

namespace tarnwick::app {

class ShareLink {
 public:
  static QString nameOf(const QString& link);
  // nameOf for a link with no blanks around it, when the caller has already
  // found its first "#" (`hash`, -1 for none) and asked MieruLink::isMieru:
  // a subscription's reader knows both from its own pass over each line.
  static QString nameOfTrimmed(const QString& link, qsizetype hash, bool mieru);
  // nameOfTrimmed where that name is the link's own fragment, decoded (or
  // kept as it stands where it is no valid escape text): written to `out`,
  // which has room for the fragment, and its length returned. -1 where the
  // name comes from elsewhere.
  static qsizetype fragmentNameInto(QStringView link, qsizetype hash, bool mieru, char16_t* out);
  // Stays the same when only the name or the order of parameters changes.
  static QString connKeyOf(const QString& link);
  // "?" when unknown.
  static QString hostOf(const QString& link);
  // The host of a URL for log lines, so tokens never reach them; "?" when
  // there is none.
  static QString urlHost(const QString& url);

  // URL-safe or standard Base64, padding optional, white space removed,
  // decoded as strict UTF-8.
  static std::optional<QString> tryBase64Raw(const QString& text);
  // As tryBase64Raw, and only when the decoded text holds a "://".
  static std::optional<QString> tryBase64(QStringView text);
  // The Base64 reading of share-link parts: as tryBase64Raw, optionally
  // without removing white space first.
  static std::optional<QString> decodeBase64Text(QStringView text, bool removeWhitespace);
  // The same reading as UTF-8 bytes (checked strictly, a leading byte-order
  // mark dropped as the text decoding drops it).
  static std::optional<QByteArray> decodeBase64Utf8(QStringView text, bool removeWhitespace);

  // The JSON object inside a vmess:// link, or nothing.
  static std::optional<nlohmann::ordered_json> vmessMap(const QString& link);
  // A vmess payload's UTF-8 text read as JSON (any value), with the same
  // depth limit as json_text::parseUtf8; nothing when it is not JSON.
  static std::optional<nlohmann::ordered_json> vmessJson(const QByteArray& utf8);
  // A top-level member of a plain vmess payload, read in place.
  struct VmessMember {
    enum class Kind { text, number, yes, no, null };
    std::string_view name;
    Kind kind = Kind::null;
    std::string_view text;  // a text's content, a number's digits
  };
  // The top-level members of a vmess payload (UTF-8 JSON text) of the plain
  // kind most links carry: one object whose members are texts without
  // escapes, whole numbers of up to 15 digits, true, false or null, in the
  // order given (a name given twice is there twice). False for any other
  // payload, which vmessJson reads.
  static bool vmessPlainMembers(std::string_view json, std::vector<VmessMember>* members);
  // Object keys at every depth in ascending code-unit order.
  static nlohmann::ordered_json sortDeep(const nlohmann::ordered_json& value);
};

}  // namespace tarnwick::app
