// The diagnostics scrubber, on any text. A secret planted on a line of its
// own, in any of the shapes logs carry it, never comes out whole whatever
// the lines around it hold (unclosed quotes, keys waiting for a value, text
// long or odd enough to make a search give up).

#include "app/base/scrub_diagnostics.h"
#include "fuzz/fuzz_target.h"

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
};

}  // namespace

TARNWICK_FUZZ_ENTRY {
  // byte 0: the shape; bytes 1-12: the secret (letters and digits); the
  // rest: the text around it, split at its first NUL into before and after.
  if (size < 13) return 0;
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  QString secret;
  for (std::size_t i = 1; i < 13; ++i) secret += QLatin1Char(kAlphabet[data[i] % 62]);
  const QString around = tarnwick::fuzz::textOf(data + 13, size - 13);
  const qsizetype cut = around.indexOf(QChar(u'\0'));
  const QString before = cut < 0 ? around : around.left(cut);
  const QString after = cut < 0 ? QString() : around.mid(cut + 1);
  if (before.contains(secret, Qt::CaseInsensitive) || after.contains(secret, Qt::CaseInsensitive))
    return 0;

  const QString shape = QString::fromUtf8(kShapes[data[0] % std::size(kShapes)]);
  const QString text = before + u'\n' + shape.arg(secret) + u'\n' + after;
  const QString scrubbed = scrubDiagnostics(text);
  FUZZ_CHECK(!scrubbed.contains(secret));
  return 0;
}
