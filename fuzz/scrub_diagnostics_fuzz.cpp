// The diagnostics scrubber, on any text of up to 64 KiB. A secret planted on
// a line of its own, or inside a line between any text before and after it
// on that line, in any of the shapes logs carry it, never comes out whole
// whatever the text around it holds (unclosed quotes, keys waiting for a
// value, values that run on into a key, text long or odd enough to make a
// search give up), and the scrub
// takes work in proportion to the text: a search that reads what it has
// read again and again fails the input by its step count, which a loaded
// machine does not change.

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
};

// The work a scrub may take per character of its text: each of its rules
// reads the text a bounded number of times.
constexpr qint64 kStepsPerChar = 64;

}  // namespace

TARNWICK_FUZZ_ENTRY {
  // byte 0: the shape (low 7 bits) and whether the secret is planted inside
  // a line (top bit) or on a line of its own; bytes 1-12: the secret
  // (letters and digits); the rest: the text around it, split at its first
  // NUL into before and after.
  if (size < 13 || size > TARNWICK_FUZZ_MAX_LEN) return 0;
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  QString secret;
  for (std::size_t i = 1; i < 13; ++i) secret += QLatin1Char(kAlphabet[data[i] % 62]);
  const QString around = tarnwick::fuzz::textOf(data + 13, size - 13);
  const qsizetype cut = around.indexOf(QChar(u'\0'));
  const QString before = cut < 0 ? around : around.left(cut);
  const QString after = cut < 0 ? QString() : around.mid(cut + 1);
  if (before.contains(secret, Qt::CaseInsensitive) || after.contains(secret, Qt::CaseInsensitive))
    return 0;

  const bool inLine = (data[0] & 0x80) != 0;
  const QString shape = QString::fromUtf8(kShapes[(data[0] & 0x7F) % std::size(kShapes)]);
  const QString text = inLine ? before + shape.arg(secret) + after
                              : before + u'\n' + shape.arg(secret) + u'\n' + after;
  qint64 steps = 0;
  const QString scrubbed = scrubDiagnostics(text, steps);
  FUZZ_CHECK(!scrubbed.contains(secret));
  FUZZ_CHECK(steps <= kStepsPerChar * (text.size() + 1));
  return 0;
}
