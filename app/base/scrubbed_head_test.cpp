#include "app/base/scrubbed_head.h"

#include <gtest/gtest.h>

#include <QString>
#include <algorithm>

#include "app/base/scrub_diagnostics.h"

namespace tarnwick::app {
namespace {

constexpr qsizetype kHeadKeep = 2048;
constexpr qsizetype kHeadRead = 2 * kHeadKeep;

// A secret as a long line may carry it: what the line says up to where the
// kept text may end, what opens the value, and what closes it. Nothing of
// these is masked where it stands.
struct HeadShape {
  const char* name;
  QString before;
  QString opening;
  QString closing;
  // Where the value is a word that the scrubber masks once whole: as long
  // as such a word is where it is a real one, or the word itself.
  qsizetype longest = 500;
  QString word = {};
};

// A value of `size` characters: a token's letters and digits, dots as in a
// JWT, and where the value may hold any character, CJK and emoji, so that a
// cut falls inside a character of several bytes and of two UTF-16 units.
QString headValue(qsizetype size, bool anyCharacter) {
  static const QString letters = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOjQyfQ.Zq7Wv2Lm9Xc4Rt8KpHsNb3Vd";
  static const QString any = "Zq7密Wv2😀Lm9Xc4钥Rt8Kp🔑Hs";
  const QString& from = anyCharacter ? any : letters;
  QString value;
  while (value.size() < size) value += from;
  value.truncate(size);
  if (value.back().isHighSurrogate()) value.back() = u'x';
  return value;
}

// Text that the scrubber makes shorter, beside CJK and emoji: share links and
// domain names, so that the line's start scrubbed may be far shorter than
// what was read of it.
QString shrinkingText(qsizetype atMost) {
  static const QString unit =
      "节点 vless://0f8fad5b-d9cb-469f-a165-70867728950e@203.0.113.9:443?security=tls"
      "&sni=cdn-node-1234.example.net#香港01 😀 node-5678.example-cdn.com 延迟=120ms ";
  QString text;
  while (text.size() + unit.size() <= atMost) text += unit;
  return text;
}

// Whether `kept` is what the whole line's scrub starts with, and keeps all of
// it up to `least` characters (less half a surrogate pair).
void expectScrubbedStart(const QString& kept, const QString& whole, qsizetype least) {
  EXPECT_TRUE(whole.startsWith(kept))
      << "kept: " << kept.right(120).toStdString()
      << "\nwhole: " << whole.mid(kept.size() - 120, 240).toStdString();
  EXPECT_GE(kept.size(), std::min(least, kHeadKeep) - 1) << kept.right(120).toStdString();
  EXPECT_LE(kept.size(), kHeadKeep);
}

// A long line is read only so far and cut where it was read; a value that
// runs past that cut was not seen whole by the scrubber, so none of it is
// kept, however long, while the scrubbed text before it is: the kept line is
// the start of what the whole line scrubs to, up to that value or to the
// length a line keeps. A value that ends before the cut is kept masked.
TEST(ScrubbedHead, KeepsNothingOfAValueOpenAtTheCutAndTheScrubbedTextBeforeIt) {
  const HeadShape shapes[] = {
      {"a token in JSON", "结果 {\"token\":", "\"", "\"}"},
      {"a password in JSON", "登录 {\"email\":\"小明\",\"password\":", "\"",
       "\",\"remember\":true}"},
      {"an escaped token", "请求 body={\\\"token\\\":", "\\\"", "\\\"}"},
      {"the subscription key", "订阅 {\"algorithm\":\"aes-128-cbc\",\"key\":", "\"", "\"}"},
      {"an address's password", "代理 http://", "alice:", "@10.0.0.7:8080/ 已连"},
      {"a key and a separator", "后台说=Invalid token: ", "", " 请重新登录"},
      {"a secret's key", "配置 new_password: ", "", " 已保存"},
      {"a header", "请求头 Authorization: ", "Bearer ", "\n下一行"},
      {"an e-mail address", "联系 ", "", "@github.com 谢谢", 64},
      {"a domain name", "连接 ", "", ".corp 失败", 63},
      {"a UUID", "用户 ", "", " 已登录", 36, "0f8fad5b-d9cb-469f-a165-70867728950e"},
  };
  const QString tail = QString("请重新登录。").repeated(20);
  for (const HeadShape& shape : shapes) {
    const bool anyCharacter = shape.opening.contains(u'"');
    for (const qsizetype size : {8, 12, 36, 63, 64, 200, 500}) {
      if (size > shape.longest || (!shape.word.isEmpty() && size != shape.word.size())) continue;
      const QString value = shape.word.isEmpty() ? headValue(size, anyCharacter) : shape.word;
      // How much of the value the read takes: some of it, all of it but not
      // its closing, or all of that and more.
      const qsizetype intos[] = {1, size / 2, size - 1, size, size + shape.closing.size() + 3};
      for (const qsizetype into : intos) {
        for (const qsizetype shrinking : {0, 1000, 2000, 3500}) {
          for (const QString& pad : {QString(" "), QString("港"), QString("😀")}) {
            const QString start = shape.before + shape.opening;
            QString line = shrinkingText(std::min(shrinking, kHeadRead - into - start.size() - 2));
            while (line.size() + start.size() + into < kHeadRead) line += pad;
            if (line.size() + start.size() + into > kHeadRead) line.chop(pad.size());
            while (line.size() + start.size() + into < kHeadRead) line += u' ';
            line += start + value + shape.closing + tail;
            SCOPED_TRACE(::testing::Message()
                         << shape.name << ", " << size << " characters, " << into << " read, after "
                         << shrinking << " shrinking, pad " << pad.toStdString());
            ASSERT_EQ(line.indexOf(start + value) + start.size() + into, kHeadRead);

            const ScrubbedHead head = scrubbedHead(line, kHeadKeep);
            const QString whole = scrubDiagnostics(line);
            EXPECT_TRUE(head.cut);
            EXPECT_FALSE(head.text.contains(value.left(4))) << head.text.right(100).toStdString();
            const qsizetype before = whole.indexOf(shape.before) + shape.before.size();
            ASSERT_GE(before, shape.before.size());
            if (into <= size) {
              expectScrubbedStart(head.text, whole, before);
              EXPECT_LE(head.text.size(), before);
            } else {
              const qsizetype closed = whole.indexOf(shape.closing, before) + shape.closing.size();
              expectScrubbedStart(head.text, whole, closed);
            }
          }
        }
      }
    }
  }
}

// What a support reader needs of a long panel message, its request and its
// status, stays; the token the message ends in does not.
TEST(ScrubbedHead, KeepsTheRequestBeforeALongToken) {
  const QString said = "接口 /api/v1/user/getSubscribe: HTTP=500 后台说=Invalid token: ";
  const ScrubbedHead head = scrubbedHead(said + headValue(5000, false), kHeadKeep);
  EXPECT_EQ(head.text, said);
  EXPECT_TRUE(head.cut);
}

}  // namespace
}  // namespace tarnwick::app
