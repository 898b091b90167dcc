// What the log keeps of a long line (the start of it, scrubbed, read only so
// far): a secret planted where that read ends, or where what is kept of it
// ends, in one of the shapes the scrubber masks only once it has seen the
// whole of it (a quoted value, escaped or not, an address's password before
// its "@", a key's value, an e-mail address, a domain name, a UUID, a URL's
// path segment), 8 to 500 characters long, after text that the scrubber
// makes shorter and any text, beside CJK and emoji. No 12 characters in a
// row of the secret that the scrub of the whole line hides are kept.

#include <QString>
#include <QStringView>
#include <cstdint>

#include "app/base/scrub_diagnostics.h"
#include "app/base/scrubbed_head.h"
#include "fuzz/fuzz_target.h"

// scripts/fuzz runs the target with inputs up to this size.
#define TARNWICK_FUZZ_MAX_LEN 4096

using namespace tarnwick::app;

namespace {

// What a secret may hold.
enum class Secret {
  kToken,    // letters, digits, "-", "_" and "."
  kAny,      // letters and digits, CJK, emoji and blanks: a quoted value
  kUser,     // an e-mail address's user: at most 64 letters and digits
  kLabel,    // a domain name's label: at most 63 letters and digits
  kUuid,     // a UUID
  kSegment,  // a URL's path segment: 16 or more letters and digits
};

struct PlantedShape {
  const char* text;  // %1 stands for the secret
  Secret secret;
};

constexpr PlantedShape kPlantedShapes[] = {
    {"{\"token\":\"%1\"}", Secret::kAny},
    {"登录 {\"email\":\"小明\",\"password\":\"%1\",\"remember\":true}", Secret::kAny},
    {"body={\\\"token\\\":\\\"%1\\\"}", Secret::kAny},
    {"{\\\\\\\"password\\\\\\\":\\\\\\\"%1\\\\\\\"}", Secret::kAny},
    {"{\"algorithm\":\"aes-128-cbc\",\"key\":\"%1\"}", Secret::kAny},
    {"token: '%1'", Secret::kAny},
    {"\"password\":\n  \"%1\"", Secret::kAny},
    {"9Xw4secret:\"token\":\"%1\"", Secret::kAny},
    {"代理 http://alice:%1@203.0.113.7:8080/", Secret::kToken},
    {"socks5://%1@localhost:1080", Secret::kToken},
    {"接口 /api/v1/user/getSubscribe: HTTP=500 后台说=Invalid token: %1", Secret::kToken},
    {"new_password: %1 已保存", Secret::kToken},
    {"client_secret=%1&x=1", Secret::kToken},
    {"Authorization: Bearer %1", Secret::kToken},
    {"Cookie: laravel_session=%1; lang=zh", Secret::kToken},
    {"password%3D%1", Secret::kToken},
    {"%22password%22%3A%22%1%22", Secret::kToken},
    {"GET /api?access_token=%1 200", Secret::kToken},
    {"password=Zq7Wv2Lm9Xc4token=%1", Secret::kToken},
    {"xvless://%1@203.0.113.9:443", Secret::kToken},
    {"联系 %1@example.org", Secret::kUser},
    {"连接 %1.example.org 失败", Secret::kLabel},
    {"用户 %1 已登录", Secret::kUuid},
    {"下载 https://203.0.113.9/files/%1/x", Secret::kSegment},
};

// Text the scrubber makes shorter, and text beside it.
constexpr const char16_t* kFillers[] = {
    u"vless://0f8fad5b-d9cb-469f-a165-70867728950e@203.0.113.9:443?security=tls#香港01 ",
    u"node-1234.example-cdn.net ",
    u"节点延迟正常 ",
    u"😀🔑 ",
};
constexpr const char16_t* kPads[] = {u" ", u"x", u"港", u"😀", u"\\", u"\"", u"*", u"\n"};

// A small generator of the secret's characters, so that a few bytes of the
// input plant a secret of hundreds of characters.
struct Characters {
  std::uint32_t state;
  std::uint32_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
};

QString plantedSecret(Secret kind, qsizetype size, Characters& characters) {
  static const QString letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static const QString token = letters + "-_.";
  static const QString any = letters + letters + "密钥码😀🔑 ";
  if (kind == Secret::kUuid) {
    QString uuid;
    for (int i = 0; i < 32; ++i) {
      if (i == 8 || i == 12 || i == 16 || i == 20) uuid += u'-';
      uuid += QString::number(characters.next() % 16, 16);
    }
    return uuid;
  }
  if (kind == Secret::kUser) size = std::min<qsizetype>(size, 64);
  if (kind == Secret::kLabel) size = std::min<qsizetype>(size, 63);
  if (kind == Secret::kSegment) size = std::max<qsizetype>(size, 16);
  const QString& from = kind == Secret::kToken ? token : kind == Secret::kAny ? any : letters;
  QString secret;
  while (secret.size() < size) {
    const qsizetype at = characters.next() % from.size();
    // An emoji is a surrogate pair, taken whole.
    if (from[at].isLowSurrogate()) continue;
    secret += from.mid(at, from[at].isHighSurrogate() ? 2 : 1);
  }
  return secret;
}

}  // namespace

TARNWICK_FUZZ_ENTRY {
  // byte 0: the shape; 1-2: the secret's length; 3-6: its characters; 7:
  // how much the log keeps (2048, or a little, so that short inputs reach
  // its cuts); 8-9: how much of the secret is read; 10: the text the
  // scrubber makes shorter and how much of it; 11: what fills the line up
  // to the secret; the rest: text around the shape, split at its first NUL
  // into before and after.
  if (size < 12 || size > TARNWICK_FUZZ_MAX_LEN) return 0;
  const PlantedShape& shape = kPlantedShapes[data[0] % std::size(kPlantedShapes)];
  Characters characters{(std::uint32_t{data[3]} << 24 | std::uint32_t{data[4]} << 16 |
                         std::uint32_t{data[5]} << 8 | data[6]) |
                        1u};
  const QString secret =
      plantedSecret(shape.secret, 8 + (data[1] << 8 | data[2]) % 493, characters);
  const qsizetype keep = data[7] < 128 ? 2048 : 8 + (data[7] & 127) * 4;
  const qsizetype read = 2 * keep;
  // From 32 characters before the secret to 32 after it.
  const qsizetype into = (data[8] << 8 | data[9]) % (secret.size() + 64) - 32;

  const QString around = tarnwick::fuzz::textOf(data + 12, size - 12);
  const qsizetype split = around.indexOf(QChar(u'\0'));
  const QString before = split < 0 ? around : around.left(split);
  const QString after = split < 0 ? QString() : around.mid(split + 1);
  const QString planted = QString::fromUtf8(shape.text);
  const QString start = before + planted.left(planted.indexOf(QLatin1String("%1")));
  const QString end = planted.mid(planted.indexOf(QLatin1String("%1")) + 2) + after;

  // The secret starts `into` characters before the read ends.
  const qsizetype room = read - into - start.size();
  if (room < 0) return 0;
  const QString filler = QString::fromUtf16(kFillers[data[10] % std::size(kFillers)]);
  QString line;
  const qsizetype shrinking = room * (data[10] >> 2) / 63;
  while (line.size() + filler.size() <= shrinking) line += filler;
  const QString pad = QString::fromUtf16(kPads[data[11] % std::size(kPads)]);
  while (line.size() + pad.size() <= room) line += pad;
  while (line.size() < room) line += u' ';
  line += start + secret + end;

  const QString kept = scrubbedHead(line, keep).text;
  FUZZ_CHECK(kept.size() <= keep);
  const QString whole = scrubDiagnostics(line);
  for (qsizetype i = 0; i + 12 <= secret.size(); ++i) {
    const QStringView run = QStringView(secret).mid(i, 12);
    if (kept.contains(run)) FUZZ_CHECK(whole.contains(run));
  }
  return 0;
}
