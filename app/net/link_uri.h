#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringView>
#include <optional>

namespace tarnwick::app {

// A share link split into its RFC 3986 parts. Our own small reader: the
// accept/reject decisions must not depend on a general URL class's leniency
// or IDNA conversion. It is strict where links carry structure (scheme,
// host, port) and lenient in path, query and fragment, which subscriptions
// often fill with unencoded names.
struct LinkUri {
  QString scheme;  // as written; empty for a reference without one
  bool hasAuthority = false;
  std::optional<QString> userInfo;  // as written, before the last "@"
  // Registered names lower-cased; IPv6 literals without brackets, the
  // address lower-cased and a zone kept as written ("%25" + zone).
  QString host;
  bool ipv6Host = false;
  int port = -1;           // -1 when the authority names none
  bool portGiven = false;  // a ":" followed the host, even with no digits
  QString path;
  std::optional<QString> query;     // raw, without "?"
  std::optional<QString> fragment;  // raw, without "#"

  // Nothing when the text is not a URI reference.
  static std::optional<LinkUri> parse(const QString& text);

  // Query items split at "&" (empty pieces skipped) and form-decoded ("+"
  // is a blank); nothing when an item does not decode.
  std::optional<QList<QPair<QString, QString>>> queryItems() const;
  // Decoded path segments.
  std::optional<QStringList> pathSegments() const;
};

// The identity of a share link apart from its name: the link cut at its first
// "#", with the raw query pieces (not decoded) sorted in code-unit order.
QString linkKeyWithoutName(const QString& link);

// Percent-decoding as UTF-8; nothing for a "%" without two hex digits or
// bytes that are not valid UTF-8.
std::optional<QString> percentDecode(const QString& text, bool plusIsSpace = false);
std::optional<QString> percentDecode(QStringView text, bool plusIsSpace = false);
// percentDecode's common case, written to `out` (room for text.size()
// characters): the decoded length; kPercentDecodeFailed where percentDecode
// gives nothing; kPercentDecodeElsewhere for text beyond ASCII or longer than
// any name, which only percentDecode itself decodes.
inline constexpr qsizetype kPercentDecodeFailed = -1;
inline constexpr qsizetype kPercentDecodeElsewhere = -2;
qsizetype percentDecodeInto(QStringView text, bool plusIsSpace, char16_t* out);

// Whether the bytes are UTF-8 as Qt's strict decoder reads them: no stray
// or missing continuation bytes, no overlong forms, no surrogates, nothing
// above U+10FFFF.
bool isValidUtf8(const char* bytes, qsizetype size);

// Whether `text` starts with `prefix` (lower-case ASCII) in any letter case:
// ASCII letters are compared directly, and text with other characters where
// the prefix stands is compared as Qt folds case (which matches "ſ" with
// "s"). Asked of every link of a list, so it copies nothing.
bool startsWithCaseless(QStringView text, QLatin1StringView prefix);

}  // namespace tarnwick::app
