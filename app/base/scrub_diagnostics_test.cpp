#include "app/base/scrub_diagnostics.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QStringList>
#include <functional>
#include <random>
#include <string_view>

#include "runner/fastmode/fastmode_names.h"
#include "runner/vpn_channel/diagnostics_report.h"

namespace tarnwick::app {
namespace {

struct Case {
  const char* in;
  const char* out;
};

void expectAll(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(scrubDiagnostics(QString::fromUtf8(c.in)).toStdString(), std::string(c.out))
        << "input: " << c.in;
  }
}

TEST(ScrubDiagnostics, KeyValueCredentials) {
  expectAll({
      {"token=Ab12Cd34Ef56", "token=Ab***56"},
      {"id: 12345", "id: 12345"},
      {"id: 123456", "id: 12***56"},
      {"PASSWORD = hunter2hunter", "PASSWORD = hu***er"},
      {"uuid:abc/def+g", "uuid:ab***+g"},
      {"登录 auth_data=xyz.abc_def 完成", "登录 auth_data=xy***ef 完成"},
      {"tokens=abcdefgh", "tokens=abcdefgh"},  // not a key that ends in "token"
      {"secret=abc", "secret=abc"},
      // Caseless keys take the Kelvin sign for "k" and the long s for "s".
      {"to\u212Aen=Ab12Cd34Ef56", "to\u212Aen=Ab***56"},
      {"pa\u017Fsword=hunter2hunter", "pa\u017Fsword=hu***er"},
  });
}

TEST(ScrubDiagnostics, UrlPathSegments) {
  expectAll({
      {"GET https://1.2.3.4/AbCdEfGhIjKlMnOp", "GET https://1.2.*.*/Ab***Op"},
      {"GET https://10.0.0.1/AbCdEfGhIjKlMnO", "GET https://10.0.0.1/AbCdEfGhIjKlMnO"},
      {"https://panel.example.com/api/v1/client/subscribe/0123456789abcdef0123 ok",
       "https://***.com/api/v1/client/subscribe/01***23 ok"},
      {"http://127.0.0.1:9090/AbCdEfGhIjKlMnOpQ?x=1", "http://127.0.0.1:9090/Ab***pQ?x=1"},
      {"see https://github.com/AbCdEfGhIjKlMnOp/x", "see https://github.com/Ab***Op/x"},
      {"https://example.org", "https://***.org"},
      {"(https://1.2.3.4/AbCdEfGhIjKlMnOp)", "(https://1.2.*.*/Ab***Op)"},
  });
}

TEST(ScrubDiagnostics, UuidsAndShareLinks) {
  expectAll({
      {"user 0F8FAD5B-D9CB-469F-A165-70867728950E joined",
       "user ********-****-****-****-************ joined"},
      {"link vless://abc@host.example.com:443?x=y#名字 next", "link <节点链接已隐去> next"},
      {"mierus://user:pass@1.2.3.4:5000 tail", "<节点链接已隐去> tail"},
      {"TROJAN://pw@h:1", "<节点链接已隐去>"},
      {"hysteria2://a@b:1 and ss://x", "<节点链接已隐去> and <节点链接已隐去>"},
  });
}

TEST(ScrubDiagnostics, IpAddresses) {
  expectAll({
      {"192.168.1.20", "192.168.1.20"},
      {"10.0.0.1", "10.0.0.1"},
      {"203.0.113.9", "203.0.*.*"},
      {"300.1.2.3", "300.1.2.3"},
      {"172.16.0.1 172.32.0.1", "172.16.0.1 172.32.*.*"},
      {"169.254.1.1 198.18.0.1 198.20.0.1", "169.254.1.1 198.18.0.1 198.20.*.*"},
      {"127.0.0.1 0.0.0.0", "127.0.0.1 0.0.0.0"},
      {"2001:0db8:85a3:0000:0000:8a2e:0370:7334", "<IPv6已隐去>"},
      {"fe80:1:2:3:4", "<IPv6已隐去>"},
  });
}

TEST(ScrubDiagnostics, DomainNames) {
  expectAll({
      {"连接 node1.example.com 失败", "连接 ***.com 失败"},
      {"kavo-core.exe 退出", "kavo-core.exe 退出"},
      {"Kavo-Core.EXE", "Kavo-Core.EXE"},
      {"www.Google.com api.github.com localhost", "www.Google.com api.github.com localhost"},
      {"evilgoogle.com", "***.com"},
      {"Panel.Example.IO", "***.IO"},
      {"3.5 秒", "3.5 秒"},
      {"CDN.GitHub.COM \u212Aeep.example.com www.micro\u017Foft.com",
       "CDN.GitHub.COM \u212A***.com ***.com"},
  });
}

// Credentials the key-and-value rule misses; these only add masking.
TEST(ScrubDiagnostics, WidenedCredentialForms) {
  expectAll({
      {R"({"password":"hunter22","token":"abcd","name":"x"})",
       R"({"password":"hu***22","token":"***","name":"x"})"},
      {R"("access_token" : "eyJhbGciOiJIUzI1NiJ9")", R"("access_token" : "ey***J9")"},
      {R"("secret":"a\"bcdef")", R"("secret":"a\***ef")"},
      {R"("token":"")", R"("token":"")"},
      // "eyJ….payload" reads as a domain name.
      {"Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.payload", "Authorization: Be***er *****ad"},
      {"bearer abcdef123456", "bearer ab***56"},
      {"2001:db8::1 fe80::1ff:fe23:4567:890a", "<IPv6已隐去> <IPv6已隐去>"},
      {"[2606:4700::6810:85e5]:443", "[<IPv6已隐去>]:443"},
      {"2001:db8:: end", "<IPv6已隐去> end"},
      {"std::string Class::method ::1 09:05:01", "std::string Class::method ::1 09:05:01"},
      // "alice.smith" reads as a domain name.
      {"alice.smith@example.com", "*****th@***.com"},
      {"邮箱 bob@mail.example.co 已注册", "邮箱 ***@***.co 已注册"},
      {"id: someone@example.com", "id: so***ne@***.com"},
      {"user@localhost", "user@localhost"},
  });
}

// Secrets whatever characters they hold: login tokens of the "12|…" shape,
// form-encoded or punctuated passwords, tokens in a query, and everything
// after "Authorization:" or "Bearer" up to the end of the value.
TEST(ScrubDiagnostics, SecretValuesAreMaskedWhateverTheyHold) {
  expectAll({
      {"token=12|AbCdEfGhIjKl", "token=12***Kl"},
      {"password=p%40ssW0rd&remember=1", "password=p%***rd&remember=1"},
      {"password=ab!secret; pwd: x$y#z(1)", "password=ab***et; pwd: x$***1)"},
      {"GET /api?access_token=AbCdEf|123456&x=1", "GET /api?access_token=Ab***56&x=1"},
      {"refresh-token: 9|qwerty", "refresh-token: 9|***ty"},
      {"passwd=ab\"cdef\" next", "passwd=ab\"cdef\" next"},
      {"Authorization: 12|AbCdEfGhIjKl", "Authorization: 12***Kl"},
      {"Authorization: Bearer 12|AbCdEfGhIjKl", "Authorization: Be***er 12***Kl"},
      {"Authorization: Basic dXNlcjpwYXNz zz", "Authorization: Ba***ic dX***Nz ***"},
      {"<pre>Authorization: 12|AbCdEfGh</pre>", "<pre>Authorization: 12***Gh</pre>"},
      {"authorization=x", "authorization=***"},
      {"echo Bearer 12|AbCdEfGh, ok", "echo Bearer 12***Gh, ok"},
      {"bearer abc", "bearer ***"},
  });
}

// Keys that end in "token" whatever comes before it, and secrets whose value
// is quoted after a bare key (logged structures, YAML, Python reprs).
TEST(ScrubDiagnostics, TokenKeysAndQuotedValuesAfterBareKeys) {
  expectAll({
      {"mytoken=abcdefgh", "mytoken=ab***gh"},
      {"csrftoken=AbCdEf123456; path=/", "csrftoken=Ab***56; path=/"},
      {"GET /login?csrfmiddlewaretoken=AbCdEf123456&next=x",
       "GET /login?csrfmiddlewaretoken=Ab***56&next=x"},
      {"X-CSRFToken: AbCdEf123456", "X-CSRFToken: Ab***56"},
      {R"(password: "correct horse battery")", R"(password: "co***ry")"},
      {R"(token: "12|AbCdEfGh" next)", R"(token: "12***Gh" next)"},
      {R"(secret: "s")", R"(secret: "***")"},
      {R"(secret = "with \" quote inside")", R"(secret = "wi***de")"},
      {R"(access_token:"eyJhbGciOiJIUzI1NiJ9")", R"(access_token:"ey***J9")"},
      {R"({'password': 'hunter 22', 'name': 'x'})", R"({'password': 'hu***22', 'name': 'x'})"},
      {R"(pwd: "" user: "bob")", R"(pwd: "" user: "bob")"},
      {R"(passwords: "listed")", R"(passwords: "listed")"},
  });
}

// Keys joined to a word, a quoted key right after a letter, and JSON written
// with escaped quotes into a log line.
TEST(ScrubDiagnostics, JoinedKeysAndEscapedJson) {
  expectAll({
      {"new_password=hunter22hunter", "new_password=hu***er"},
      {"client_secret: AbCdEf123456", "client_secret: Ab***56"},
      {"proxy_authorization=Basic dXNlcjpwYXNz", "proxy_authorization=Ba***ic dX***Nz"},
      {R"(x"token":"AbCdEf123456")", R"(x"token":"Ab***56")"},
      {R"(data{"client_secret": "AbCdEf123456"})", R"(data{"client_secret": "Ab***56"})"},
      {R"(body={\"token\":\"AbCdEf123456\",\"name\":\"bob\"})",
       R"(body={\"token\":\"Ab***56\",\"name\":\"bob\"})"},
      // An escaped quote inside the escaped value belongs to the value.
      {R"(body={\"password\":\"ab\\\"cd ef gh\"} end)", R"(body={\"password\":\"ab***gh\"} end)"},
      {R"(body={\"pwd\":\"\"})", R"(body={\"pwd\":\"\"})"},
  });
}

// A value or a name tens of thousands of characters long is matched whole,
// and what follows it is scrubbed as ever.
TEST(ScrubDiagnostics, VeryLongValuesAndNamesAreScrubbedWhole) {
  const QString longValue(30'000, u'a');
  const QString quoted = QStringLiteral(R"({"password":")") + longValue +
                         QStringLiteral(R"("} then {"password":"hunter22"})");
  const QString quotedOut = scrubDiagnostics(quoted);
  EXPECT_FALSE(quotedOut.contains(longValue.left(100)));
  EXPECT_TRUE(quotedOut.endsWith(QStringLiteral(R"({"password":"hu***22"})")))
      << quotedOut.right(60).toStdString();

  QString labels;
  for (int i = 0; i < 20'000; ++i) labels += QStringLiteral("a.");
  const QString named = labels + QStringLiteral("com node1.example.org\nnext node2.example.net ok");
  const QString namedOut = scrubDiagnostics(named);
  EXPECT_FALSE(namedOut.contains(QStringLiteral("example")));
  EXPECT_TRUE(namedOut.endsWith(QStringLiteral("\nnext ***.net ok")))
      << namedOut.right(60).toStdString();
}

// A file name reads as a domain name unless it names a program or one of
// our own log files, which the report lists and heads its sections with.
TEST(ScrubDiagnostics, FileNamesReadAsDomainNamesButProgramsAndOurOwnLogs) {
  const std::string logs = "/var/lib/Tarnwick/logs/";
  const std::vector<std::string> ours = {
      "  ✓ " + logs + std::string(runner::kServiceCoreLogFileName) + "  822 字节",
      "  ✗ " + logs + std::string(runner::kHelperLogFileName) + "  取不到(错误码 2)",
      "==== 快速模式的内核 " + std::string(runner::kFastCoreLogFileName) + " ====",
      "/home/a/.local/share/Tarnwick/fastmode/core.log",
      "日志文件=/home/a/.local/share/Tarnwick/logs/app.log app.log.1",
      "/opt/tarnwick/kavo-core.exe",
  };
  for (const std::string& line : ours) {
    EXPECT_EQ(scrubDiagnostics(QString::fromStdString(line)).toStdString(), line);
  }
  expectAll({
      {"node.log sing-box.log mykavo-core.log x.helper.log app.logs",
       "***.log ***.log ***.log ***.log ***.logs"},
      {"core.log.example.org /tmp/x.core.log", "***.org /tmp/***.log"},
      {"brand_config.json linux-1.5.0.zip.part", "brand_config.json ***.part"},
      {"node.example.com", "***.com"},
  });
}

// Shapes that carry a secret past rules made for other shapes: user info in
// an address whatever its host, a share link right after a letter, cookies,
// percent-encoded bodies, JSON escaped twice, keys that end in another word,
// a key taken for another key's value, and a value on the line after its key.
TEST(ScrubDiagnostics, EverySecretShapeIsMasked) {
  const QString secret = QStringLiteral("S3cr3tV4lu3q");
  const char* const shapes[] = {
      "http://alice:%1@203.0.113.7:8080/",
      "http://alice:%1@127.0.0.1:7890",
      "socks5://alice:%1@localhost:1080",
      "https://%1@panel.example.com/api",
      "xvless://%1@203.0.113.9:443?security=tls",
      "xtrojan://%1@203.0.113.9:443",
      "xss://%1@203.0.113.9:443",
      "Cookie: laravel_session=%1",
      "Set-Cookie: session=%1; Path=/; HttpOnly",
      "cookie: a=1; XSRF-TOKEN=%1",
      R"({"Cookie":"session=%1"})",
      "password%3D%1",
      "body=user%3Dbob%26password%3D%1%26x%3D1",
      "%22password%22%3A%22%1%22",
      "%7B%22token%22%3A+%22%1%22%7D",
      R"({\\\"password\\\":\\\"%1\\\"})",
      R"({"passphrase":"%1"})",
      "passphrase=%1",
      R"({"secret_key": "%1"})",
      "secret_key=%1",
      "secretKey: %1",
      "api_secret=%1",
      R"({"api_secret":"%1"})",
      R"({"api_secret": 7%1})",
      R"({\"password\": 7%1})",
      "secret:secret: %1",
      "token=password=%1",
      R"(9Xw4secret:"token":"%1")",
      "{\n  \"password\":\n    \"%1\"\n}",
      "auth:\n  password:\n    \"%1\"",
      "password:\n  %1",
      // Values that run over a key of their own up to its separator.
      "auth_data=%1token='x",
      "secret=%1pwd=",
      "password: %1Secret: x",
      "Bearer x\u0001secret: %1",
      R"(secret:\\":\\\"password":"%1")",
      // Values that run over a key of their own and on into a later mask.
      "token=Zq7Wv2Lm9XcCookie: sid=%1:token=abcdefgh",
      "auth_data=Zq7Wv2Lm9Xc4Rt8Cookie: session=%1:uuid=abcdef12",
      "secret:secret: %1:id=12345678",
      "secret:secret: %1/api.example.org",
      "secret:secret: %1token=abcdefgh",
  };
  for (const char* shape : shapes) {
    const QString line =
        QStringLiteral("[03-07 09:05:01] 请求 ") + QString::fromUtf8(shape).arg(secret) + " 完成";
    EXPECT_FALSE(scrubDiagnostics(line).contains(secret))
        << shape << " -> " << scrubDiagnostics(line).toStdString();
  }
}

// What those shapes keep: the key, the address's host, the cookie's name.
TEST(ScrubDiagnostics, SecretShapesKeepWhatIsNoSecret) {
  expectAll({
      {"http://alice:S3cr3tV4lu3q@127.0.0.1:7890 ok", "http://al***3q@127.0.0.1:7890 ok"},
      {"Set-Cookie: session=S3cr3tV4lu3q; Path=/", "Set-Cookie: session=S3***3q; Path=***"},
      {"password%3DS3cr3tV4lu3q%26x%3D1", "password%3DS3***3q%26x%3D1"},
      // The second "secret" is the first one's value.
      {"secret:secret: S3cr3tV4lu3q", "secret:se***t: S3***3q"},
      {"password=secret: pwd: x", "password=se***t: pwd: x"},
      {"password: Zq7Rk2Lm9Xw4Secret: S3cr3tV4lu3q", "password: Zq***t: S3***3q"},
      // With a blank before the key, "x\u0001" is the bearer's token.
      {"Bearer x\u0001secret: S3cr3tV4lu3q", "Bearer ******t: S3***3q"},
      // "secreCookie" is the value of "secret:", so no cookie header follows.
      {"secret:secreCookie: laravel_session=S3cr3tV4lu3q", "secret:se***e: la***on=S3***3q"},
      // Before a later mask only what that mask kept of its value stays: the
      // cookie's name could as well be a secret that ran into a key.
      {"Bearer x\u0001Cookie: laravel_session=S3cr3tV4lu3q", "Bearer ******e: la***on=S3***3q"},
      // With a blank before "Cookie" the rest of the line is the cookie's.
      {"token=Zq7Wv2Lm9XcCookie: sid=S3cr3tV4lu3q:token=abcdefgh", "token=Zq***e: ***=S3***gh"},
      {"secret:secret: S3cr3tV4lu3q/api.example.org", "secret:se***t: S3***q/***.org"},
      {"\"password\":\n  \"S3cr3tV4lu3q\",", "\"password\":\n  \"S3***3q\","},
      {"xvless://S3cr3tV4lu3q@203.0.113.9:443 ok", "x<节点链接已隐去> ok"},
      // A log line that ends in a key is no YAML: the next line stays.
      {"[03-07 09:05:00] 登录 password:\n[03-07 09:05:01] 完成",
       "[03-07 09:05:00] 登录 password:\n[03-07 09:05:01] 完成"},
  });
}

// A credential's key taken for the value of a word before it, and the white
// space a separator may hold on either side: line breaks, CR LF, vertical
// tabs and form feeds.
TEST(ScrubDiagnostics, KeysAfterOtherWordsAndAnyWhiteSpaceAroundTheSeparator) {
  expectAll({
      {"retry with Bearer token : Zq7Wv2Lm9Xc4Rt8", "retry with Bearer to***en : Zq***t8"},
      {"Bearer id: 1234567890", "Bearer *** 12***90"},
      {"Bearer password\t= S3cr3tV4lu3q", "Bearer pa***rd\t= S3***3q"},
      {"secret={password = S3cr3tV4lu3q}", "secret={p***rd = S3***q}"},
      {"auth_data=x|secret\t:S3cr3tV4lu3q", "auth_data=x|***et\t:S3***3q"},
      {"token=\nS3cr3tV4lu3q", "token=\nS3***3q"},
      {"token=\r\nS3cr3tV4lu3q", "token=\r\nS3***3q"},
      {"password\n=S3cr3tV4lu3q", "password\n=S3***3q"},
      {"pwd=\vS3cr3tV4lu3q", "pwd=\vS3***3q"},
      {"secret\f:\fS3cr3tV4lu3q", "secret\f:\fS3***3q"},
      {"level=info msg=\"login token=\v\fS3cr3tV4lu3q\"", "level=info msg=\"login token=\v\fS3***3q\""},
  });
}

// The panel's subscription-key reply, as the helper's core log may carry it.
TEST(ScrubDiagnostics, SubscriptionKeyValue) {
  expectAll({
      {R"({"algorithm":"aes-cbc-v1","key":"q8Hk2LmZ0pXv7RtY"})",
       R"({"algorithm":"aes-cbc-v1","key":"q8***tY"})"},
      {R"(body={\"key\": \"q8Hk2LmZ0pXv7RtY\"})", R"(body={\"key\": \"q8***tY\"})"},
      {R"({"key":""} key=value)", R"({"key":""} key=value)"},
  });
}

// Log lines with a credential planted in every way the key-and-value rule
// below takes one: each of its keys, every white space its separator
// allows on either side, values of its characters around its shortest
// length, inside other text, after "Bearer", after another key's value and
// inside a logfmt message. No value that rule, run on its own, masks comes
// out whole.
TEST(ScrubDiagnostics, NoValueTheKeyValueRuleMasksComesOutWhole) {
  const QRegularExpression keyValue(
      QStringLiteral(
          R"(\b(token|auth_data|authorization|password|passwd|pwd|secret|uuid|id)\b(\s*[=:]\s*)([A-Za-z0-9\-_./+]{6,}))"),
      QRegularExpression::CaseInsensitiveOption);
  const char* const keys[] = {"token", "auth_data", "authorization", "password", "passwd",
                              "pwd",   "secret",    "uuid",          "id"};
  const char* const blanks[] = {"", " ", "\t", "\n", "\r\n", "\v", "\f", "\r", " \n\t", "\v\f "};
  const char* const contexts[] = {
      "[03-07 09:05:01] 请求 %1 完成",
      "retry with Bearer %1",
      "auth_data=Zq7Wv2Lm9Xc4Rt8%1",
      "password=Zq7Wv2Lm9Xc4 %1 ok",
      "secret:%1",
      "x%1",
      R"({"data":"%1"})",
      "time=\"2026-12-17T03:04:05Z\" level=info msg=\"%1\"",
  };
  constexpr char kValueChars[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_./+";
  std::mt19937 random(95);
  const auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  int checked = 0;
  for (const char* key : keys) {
    for (const char* before : blanks) {
      for (const char* after : blanks) {
        for (const char separator : {'=', ':'}) {
          for (const char* context : contexts) {
            QString keyText = QString::fromLatin1(key);
            for (QChar& c : keyText) {
              if (pick(2) == 0) c = c.toUpper();
            }
            QString value;
            const int length = 4 + pick(6);
            for (int i = 0; i < length; ++i) value += QLatin1Char(kValueChars[pick(66)]);
            QString planted = keyText + QString::fromLatin1(before) + QLatin1Char(separator) +
                              QString::fromLatin1(after) + value;
            const QString shape = QString::fromUtf8(context);
            if (shape.startsWith(QLatin1String("time="))) {
              // logfmt escapes quotes, backslashes, line breaks and tabs, but
              // not vertical tabs or form feeds.
              planted.replace(u'\\', QLatin1String("\\\\")).replace(u'"', QLatin1String("\\\""));
              planted.replace(u'\n', QLatin1String("\\n")).replace(u'\r', QLatin1String("\\r"));
              planted.replace(u'\t', QLatin1String("\\t"));
            }
            const QString line = shape.arg(planted);
            const QString scrubbed = scrubDiagnostics(line);
            for (const QRegularExpressionMatch& m : keyValue.globalMatch(line)) {
              const QString masked = m.captured(3);
              if (line.count(masked) != 1) continue;
              ++checked;
              EXPECT_FALSE(scrubbed.contains(masked))
                  << QString(line).toStdString() << " -> " << scrubbed.toStdString();
            }
          }
        }
      }
    }
  }
  // The lines hold values of that rule at all.
  EXPECT_GT(checked, 1000);
}

// The cookie header a masked value ran into, which no later pattern saw:
// with a blank before "Cookie" each of these masks the session.
TEST(ScrubDiagnostics, KeyRunIntoAMaskedValueStartsAValueOfItsOwn) {
  expectAll({
      {"password=Zq7Wv2Lm9Xc4:'abcdefgh:token=Zq7Wv2Lm9XcCookie: sid=S3cr3tV4lue99",
       "password=Zq***4:'ab***gh:to***en=Zq***e: ***=S3***99"},
      {"token=Zq7Wv2Lm9XcCookie: lang=zh; laravel_session=S3cr3tV4lue99",
       "token=Zq***e: ***=***; laravel_session=S3***99"},
      {"password=Zq7Wv2Lm9Xc4Set-Cookie: a=b; session=S3cr3tV4lue99; Path=/",
       "password=Zq***e: a=***; session=S3***99; Path=***"},
  });
}

// A line of credentials one after another, each key after the first either
// run into the value before it ("token=Zq7Wv2Lm9XcCookie: sid=…") or with a
// blank before its word, the word the scrub knows the key by ("token",
// "Cookie", "secret"): what comes before that word in the same run of
// letters ("Set-", "client_") may as well end the value before it. And the
// values in the line.
struct Chain {
  struct Link {
    QString keyPrefix;  // "Set-" of "Set-Cookie"
    QString key;        // none for a separator and a value alone ("…:'abcdefgh")
    QString rest;       // the separator and the value
    QString lastValue;  // the value that a key after it runs into
  };
  QString prefix;
  std::vector<Link> links;
  QStringList values;

  // The line with a blank before the keys of the links that `blank` names.
  QString line(const std::function<bool(std::size_t)>& blank) const {
    QString text = prefix;
    for (std::size_t i = 0; i < links.size(); ++i) {
      text += links[i].keyPrefix;
      if (i > 0 && !links[i].key.isEmpty() && blank(i)) text += u' ';
      text += links[i].key + links[i].rest;
    }
    return text;
  }
};

Chain generateChain(std::mt19937& random) {
  const auto pick = [&random](std::size_t n) {
    return static_cast<std::size_t>(random() % static_cast<unsigned>(n));
  };
  const auto value = [&](int shortest, int longest, std::string_view characters) {
    QString text;
    const int length = shortest + static_cast<int>(pick(static_cast<std::size_t>(longest - shortest + 1)));
    for (int i = 0; i < length; ++i) text += QLatin1Char(characters[pick(characters.size())]);
    return text;
  };
  constexpr std::string_view kValueChars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_./+";
  constexpr std::string_view kPunctuatedChars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz0123456789|!$#%@()~";
  const char* const prefixes[] = {"", "[03-07 09:05:01] 请求 ", "retry with Bearer ", "x",
                                  "{\"data\":\""};
  const std::pair<const char*, const char*> keys[] = {
      {"", "token"},         {"", "password"},     {"", "secret"},        {"", "pwd"},
      {"", "passwd"},        {"", "passphrase"},   {"", "auth_data"},     {"", "Authorization"},
      {"", "id"},            {"", "uuid"},         {"new_", "password"},  {"client_", "secret"},
      {"api_", "secret"},    {"", "secret_key"},   {"X-CSRF", "Token"},   {"access_", "token"},
      {"refresh-", "token"}, {"", "Cookie"},       {"Set-", "Cookie"},    {"Proxy-", "Authorization"}};
  const char* const separators[] = {"=", ":", ": ", " = ", "= "};
  const char* const cookieNames[] = {"sid",     "lang",           "a",   "session",
                                     "laravel_session", "XSRF-TOKEN", "Path"};
  Chain chain;
  chain.prefix = QString::fromUtf8(prefixes[pick(std::size(prefixes))]);
  const std::size_t links = 2 + pick(3);
  for (std::size_t link = 0; link < links; ++link) {
    Chain::Link written;
    if (link == 0 || pick(4) != 0) {
      const auto& [prefix, word] = keys[pick(std::size(keys))];
      written.keyPrefix = QString::fromLatin1(prefix);
      written.key = QString::fromLatin1(word);
      if (pick(3) == 0) {
        const bool upper = pick(2) == 0;
        written.keyPrefix = upper ? written.keyPrefix.toUpper() : written.keyPrefix.toLower();
        written.key = upper ? written.key.toUpper() : written.key.toLower();
      }
    }
    written.rest = QString::fromLatin1(separators[pick(std::size(separators))]);
    const std::size_t shape = pick(5);
    if (shape == 3) {
      const std::size_t cookies = 1 + pick(3);
      for (std::size_t i = 0; i < cookies; ++i) {
        written.lastValue = value(1, 14, kValueChars);
        written.rest += (i > 0 ? QStringLiteral("; ") : QString()) +
                        QString::fromLatin1(cookieNames[pick(std::size(cookieNames))]) + u'=' +
                        written.lastValue;
        chain.values << written.lastValue;
      }
    } else {
      written.lastValue =
          shape == 2 ? value(4, 12, kPunctuatedChars) : value(shape == 4 ? 4 : 2, 14, kValueChars);
      if (shape == 4) written.rest += QString::fromLatin1(pick(2) == 0 ? "'" : "Bearer ");
      written.rest += written.lastValue;
      chain.values << written.lastValue;
    }
    chain.links.push_back(written);
  }
  return chain;
}

// A key run into a masked value is scrubbed at least as well as with a
// blank before it. A value of three characters or more counts as masked
// where the line with a blank before every key shows no three characters in
// a row of it; a key run into a value that is not masked, which may as well
// be part of that value, has the blank in both lines. "At least as well": no three characters in a row of any value
// show in the line with keys run in unless they show in the line with the
// blanks.
TEST(ScrubDiagnostics, KeyRunIntoAMaskedValueIsMaskedAsWithABlankBeforeIt) {
  std::mt19937 random(107);
  int failed = 0;
  int runIn = 0;
  for (int i = 0; i < 20'000; ++i) {
    const Chain chain = generateChain(random);
    const QString spacedLine = chain.line([](std::size_t) { return true; });
    const QString spaced = scrubDiagnostics(spacedLine);
    const QString line = chain.line([&](std::size_t link) {
      const QString& before = chain.links[link - 1].lastValue;
      bool masked = before.size() >= 3;
      for (qsizetype at = 0; masked && at + 3 <= before.size(); ++at) {
        masked = !spaced.contains(before.mid(at, 3));
      }
      runIn += masked ? 1 : 0;
      return !masked;
    });
    const QString scrubbed = scrubDiagnostics(line);
    for (const QString& value : chain.values) {
      for (qsizetype at = 0; at + 3 <= value.size(); ++at) {
        const QString three = value.mid(at, 3);
        if (!scrubbed.contains(three) || spaced.contains(three)) continue;
        if (++failed <= 20) {
          ADD_FAILURE() << line.toStdString() << "\n -> " << scrubbed.toStdString()
                        << "\n with blanks " << spacedLine.toStdString() << "\n -> "
                        << spaced.toStdString() << "\n shows " << three.toStdString();
        }
        break;
      }
    }
  }
  EXPECT_EQ(failed, 0);
  // The lines run keys into masked values at all.
  EXPECT_GT(runIn, 10'000);
}

TEST(ScrubDiagnostics, MaskKeepsTwoCharactersAtEachEndOfLongValues) {
  EXPECT_EQ(maskDiagnosticValue(""), "***");
  EXPECT_EQ(maskDiagnosticValue("abcd"), "***");
  EXPECT_EQ(maskDiagnosticValue("abcde"), "ab***de");
}

TEST(ScrubDiagnostics, TextWithoutSecretsIsUnchanged) {
  const QString line =
      QString::fromUtf8("[03-07 09:05:01] 快速模式失败(no_free_port):端口被占用 ↩ 次数=3");
  EXPECT_EQ(scrubDiagnostics(line), line);
  EXPECT_EQ(scrubDiagnostics(""), "");
}

}  // namespace
}  // namespace tarnwick::app
