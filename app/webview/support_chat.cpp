#include "app/webview/support_chat.h"

#include <QDateTime>
#include <QUrlQuery>
#include <nlohmann/json.hpp>

#include "app/base/json_text.h"
#include "app/net/net_client.h"

namespace tarnwick::app {
namespace {

using Json = nlohmann::ordered_json;

bool resetFlag = false;

QString gigabytes(qint64 bytes) {
  return QString::number(static_cast<double>(bytes) / 1073741824.0, 'f', 2) +
         QStringLiteral(" GB");
}

QString expiryText(const std::optional<qint64>& expiredAt) {
  if (!expiredAt || *expiredAt < 1) return QStringLiteral("长期");
  return QDateTime::fromSecsSinceEpoch(*expiredAt).date().toString(QStringLiteral("yyyy-MM-dd"));
}

// Form encoding of one query value: spaces as "+", everything outside the
// unreserved set percent-encoded.
QString formEncoded(const QString& value) {
  return QString::fromLatin1(QUrl::toPercentEncoding(value, " ").replace(' ', '+'));
}

}  // namespace

QString supportNickname(const QString& email) {
  const qsizetype at = email.indexOf(QLatin1Char('@'));
  return at < 0 ? email : email.left(at);
}

SupportMeta supportMeta(const QString& clientUserAgent, const QString& appName,
                        const std::optional<AirportSession>& session) {
  SupportMeta meta{{QStringLiteral("client"), clientUserAgent}, {QStringLiteral("brand"), appName}};
  if (!session) return meta;
  meta.append({QStringLiteral("plan"),
               session->planName.isEmpty() ? QStringLiteral("无套餐") : session->planName});
  meta.append({QStringLiteral("traffic_used"), gigabytes(session->used)});
  meta.append({QStringLiteral("traffic_total"), gigabytes(session->total)});
  meta.append({QStringLiteral("expire"), expiryText(session->expiredAt)});
  return meta;
}

SupportFacts SupportFacts::of(const BrandConfig& brand, const QString& email,
                              const std::optional<AirportSession>& session) {
  SupportFacts facts;
  facts.websiteId = brand.crispId;
  facts.greetBase = brand.crispGreetBase;
  facts.email = email;
  facts.nickname = supportNickname(email);
  facts.meta = supportMeta(clientUserAgent(), brand.appName, session);
  return facts;
}

QUrl hostedChatUrl(const QString& host, const QString& email, const QString& websiteId) {
  QString query = QStringLiteral("website_id=") + formEncoded(websiteId.trimmed());
  const QString trimmedEmail = email.trimmed();
  if (!trimmedEmail.isEmpty()) query += QStringLiteral("&user_email=") + formEncoded(trimmedEmail);
  QUrl url;
  url.setScheme(QStringLiteral("https"));
  url.setAuthority(host.trimmed());
  url.setPath(QStringLiteral("/chat/embed/"));
  url.setQuery(query, QUrl::StrictMode);
  return url;
}

QString crispPayloadJson(const SupportFacts& facts, bool reset) {
  QString base = facts.greetBase.trimmed();
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  Json meta = Json::object();
  for (const auto& [key, value] : facts.meta) meta[json_text::utf8(key)] = json_text::utf8(value);
  Json payload = Json::object();
  payload["wid"] = json_text::utf8(facts.websiteId.trimmed());
  payload["base"] = json_text::utf8(base);
  payload["email"] = json_text::utf8(facts.email);
  payload["nickname"] = json_text::utf8(facts.nickname);
  payload["meta"] = std::move(meta);
  payload["reset"] = reset;
  QString text = json_text::qstr(payload.dump(-1, ' ', false, Json::error_handler_t::replace));
  return text.replace(QLatin1String("</"), QLatin1String("<\\/"));
}

QString buildCrispInjectJs(const SupportFacts& facts, bool reset) {
  // Handler calls go through window.__tarnwickNotice, which the chat window
  // installs in the page; a missing one is swallowed like any other failure.
  return QStringLiteral(
             "(function () {\n"
             "  var P = %1;\n"
             "  function notice(name, value) {\n"
             "    try { window.__tarnwickNotice(name, value); } catch (e) {}\n"
             "  }\n"
             "  function push(command) {\n"
             "    try { window.$crisp.push(command); } catch (e) {}\n"
             "  }\n"
             "  var checks = 0;\n"
             "  var timer = setInterval(function () {\n"
             "    var ready = false;\n"
             "    try { ready = !!window.$crisp && typeof window.$crisp.push === 'function'; }\n"
             "    catch (e) {}\n"
             "    if (!ready) {\n"
             "      checks += 1;\n"
             "      if (checks > 100) { clearInterval(timer); notice('crispReady', false); }\n"
             "      return;\n"
             "    }\n"
             "    clearInterval(timer);\n"
             "    try {\n"
             "      if (P.reset) { push(['do', 'session:reset']); notice('crispDidReset'); }\n"
             "      if (P.email) {\n"
             "        push(['set', 'user:email', [P.email]]);\n"
             "        if (P.nickname) push(['set', 'user:nickname', [P.nickname]]);\n"
             "      }\n"
             "      var pairs = [];\n"
             "      for (var key in P.meta) {\n"
             "        if (P.meta[key]) pairs.push([key, String(P.meta[key])]);\n"
             "      }\n"
             "      if (pairs.length > 0) push(['set', 'session:data', [pairs]]);\n"
             "      push(['do', 'chat:show']);\n"
             "      push(['do', 'chat:open']);\n"
             "      push(['config', 'hide:on:away', [false]]);\n"
             "      notice('crispReady', true);\n"
             "      window.open = function (address) {\n"
             "        if (address) window.location.href = 'qvext:' + String(address);\n"
             "      };\n"
             "      if (P.base) {\n"
             "        var greeted = false;\n"
             "        var greet = function (identifier) {\n"
             "          var id = identifier == null ? '' : String(identifier);\n"
             "          if (!id || greeted) return;\n"
             "          greeted = true;\n"
             "          try {\n"
             "            fetch(P.base + '/public/intro', {\n"
             "              method: 'POST',\n"
             "              headers: {'Content-Type': 'application/json'},\n"
             "              body: JSON.stringify({website_id: P.wid, session_id: id})\n"
             "            }).catch(function () {});\n"
             "          } catch (e) {}\n"
             "        };\n"
             "        var current = '';\n"
             "        try { current = window.$crisp.get('session:identifier') || ''; }\n"
             "        catch (e) { current = ''; }\n"
             "        if (current) {\n"
             "          greet(current);\n"
             "        } else {\n"
             "          push(['on', 'session:loaded', function (identifier) { greet(identifier); }]);\n"
             "        }\n"
             "      }\n"
             "    } catch (e) {}\n"
             "  }, 200);\n"
             "})();")
      .arg(crispPayloadJson(facts, reset));
}

void SupportBridge::reset() { resetFlag = true; }
bool SupportBridge::resetPending() { return resetFlag; }
void SupportBridge::resetDone() { resetFlag = false; }

}  // namespace tarnwick::app
