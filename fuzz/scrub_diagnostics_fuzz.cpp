// The diagnostics scrubber, on any text of up to 64 KiB with a secret planted
// on a line of its own or inside a line between any text before and after
// it: either in one of the shapes logs carry it (JSON, escaped JSON, the
// subscription key, headers, addresses, percent-encoded forms), which must
// not come out whole whatever the text around it holds, or as a credential's
// key, a separator with any white space on either side and a value around 6
// characters long, inside other text, after "Bearer", after another key's
// value or inside a logfmt message. In every text, no value that the
// key-and-value rule, run on its own as written here, would mask comes out
// whole.

#include <QRegularExpression>

#include "app/base/scrub_diagnostics.h"
#include "fuzz/fuzz_target.h"

// scripts/fuzz runs the target with inputs up to this size.
#define TARNWICK_FUZZ_MAX_LEN 65536

using namespace tarnwick::app;

namespace {

// How the secret is written; %1 stands for it.
constexpr const char* kShapes[] = {
    "password=%1",
    "new_password: %1",
    "client_secret=%1&x=1",
    "\"password\":\"%1\"",
    "{\"name\":\"bob\",\"token\":\"%1\"}",
    "token: '%1'",
    "body={\\\"token\\\":\\\"%1\\\"}",
    "x\"auth_data\":\"%1\"",
    "Authorization: Bearer %1",
    "GET /api?access_token=%1 200",
    "http://alice:%1@203.0.113.7:8080/",
    "socks5://alice:%1@localhost:1080",
    "xvless://%1@203.0.113.9:443?security=tls",
    "xtrojan://%1@203.0.113.9:443",
    "Cookie: laravel_session=%1",
    "Set-Cookie: session=%1; Path=/",
    "password%3D%1",
    "%22password%22%3A%22%1%22",
    "{\\\\\\\"password\\\\\\\":\\\\\\\"%1\\\\\\\"}",
    "\"passphrase\": \"%1\"",
    "\"secret_key\":\"%1\"",
    "api_secret=%1",
    "secret:secret: %1",
    "9Xw4secret:\"token\":\"%1\"",
    "\"password\":\n  \"%1\"",
    "{\"algorithm\":\"aes-cbc-v1\",\"key\":\"%1\"}",
    "body={\\\"key\\\": \\\"%1\\\"}",
    // A cookie header run into a masked value.
    "password=Zq7Wv2Lm9Xc4:'abcdefgh:token=Zq7Wv2Lm9XcCookie: sid=%1",
    "token=Zq7Wv2Lm9XcCookie: lang=zh; laravel_session=%1",
    "password=Zq7Wv2Lm9Xc4Set-Cookie: a=b; session=%1; Path=/",
};

// A byte 0 (less its top bit) from this on plants a credential of the
// key-and-value rule instead of a shape.
constexpr int kPlantedKey = 100;

constexpr const char* kKeys[] = {"token", "auth_data", "authorization", "password", "passwd",
                                 "pwd",   "secret",    "uuid",          "id"};
constexpr const char* kBlanks[] = {"", " ", "\t", "\n", "\r\n", "\v", "\f", "\r"};
// Where the credential goes; %1 stands for it.
constexpr const char* kContexts[] = {
    "%1",
    "retry with Bearer %1",
    "auth_data=Zq7Wv2Lm9Xc4Rt8%1",
    "password=Zq7Wv2Lm9Xc4 %1",
    "time=\"2026-12-17T03:04:05Z\" level=info msg=\"%1\"",
};
constexpr char kValueChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_./+";

// bytes 1-5: key (and the case of its letters), white space before and
// after the separator, the separator, the context, the value's length
// (4 to 9); bytes 6-14: the value's characters.
QString plantedKey(const std::uint8_t* data) {
  QString key = QString::fromLatin1(kKeys[data[1] % std::size(kKeys)]);
  for (qsizetype i = 0; i < key.size() && i < 8; ++i) {
    if ((data[1] >> (i % 4 + 4)) & 1) key[i] = key[i].toUpper();
  }
  QString planted = key + QString::fromLatin1(kBlanks[data[2] % std::size(kBlanks)]) +
                    QLatin1Char(data[3] & 1 ? ':' : '=') +
                    QString::fromLatin1(kBlanks[(data[3] >> 1) % std::size(kBlanks)]);
  const int length = 4 + data[5] % 6;
  for (int i = 0; i < length; ++i) planted += QLatin1Char(kValueChars[data[6 + i] % 66]);
  const QString context = QString::fromLatin1(kContexts[data[4] % std::size(kContexts)]);
  if (context.startsWith(QLatin1String("time="))) {
    // logfmt escapes line breaks and tabs, not vertical tabs or form feeds.
    planted.replace(u'\n', QLatin1String("\\n")).replace(u'\r', QLatin1String("\\r"));
    planted.replace(u'\t', QLatin1String("\\t"));
  }
  return context.arg(planted);
}

}  // namespace

TARNWICK_FUZZ_ENTRY {
  // byte 0: what is planted (low 7 bits: a shape, or from kPlantedKey on a
  // credential of the key-and-value rule) and whether inside a line (top
  // bit) or on a line of its own; bytes 1-12: a shape's secret (letters and
  // digits) or the credential; the rest: the text around it, split at its
  // first NUL into before and after.
  if (size < 15 || size > TARNWICK_FUZZ_MAX_LEN) return 0;
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const int what = data[0] & 0x7F;
  QString secret;
  QString planted;
  if (what >= kPlantedKey) {
    planted = plantedKey(data);
  } else {
    for (std::size_t i = 1; i < 13; ++i) secret += QLatin1Char(kAlphabet[data[i] % 62]);
    planted = QString::fromUtf8(kShapes[what % std::size(kShapes)]).arg(secret);
  }
  const std::size_t aroundFrom = what >= kPlantedKey ? 15 : 13;
  const QString around = tarnwick::fuzz::textOf(data + aroundFrom, size - aroundFrom);
  const qsizetype cut = around.indexOf(QChar(u'\0'));
  const QString before = cut < 0 ? around : around.left(cut);
  const QString after = cut < 0 ? QString() : around.mid(cut + 1);
  if (!secret.isEmpty() &&
      (before.contains(secret, Qt::CaseInsensitive) || after.contains(secret, Qt::CaseInsensitive)))
    return 0;

  const bool inLine = (data[0] & 0x80) != 0;
  const QString text =
      inLine ? before + planted + after : before + u'\n' + planted + u'\n' + after;
  const QString scrubbed = scrubDiagnostics(text);
  if (!secret.isEmpty()) FUZZ_CHECK(!scrubbed.contains(secret));

  static const QRegularExpression keyValue(
      QStringLiteral(
          R"(\b(token|auth_data|authorization|password|passwd|pwd|secret|uuid|id)\b(\s*[=:]\s*)([A-Za-z0-9\-_./+]{6,}))"),
      QRegularExpression::CaseInsensitiveOption);
  // Valid UTF-16 as the scrub sees it: an unpaired surrogate is no character.
  const QString valid = QString::fromStdString(text.toStdString());
  for (const QRegularExpressionMatch& m : keyValue.globalMatch(valid)) {
    const QString masked = m.captured(3);
    if (valid.count(masked) == 1) FUZZ_CHECK(!scrubbed.contains(masked));
  }
  return 0;
}
