/*
 * Plays a panel's account, order and notice API from state held in memory. install creates the
 * panel and registers its routes, some open and the rest behind a login token; their handlers read
 * and change the same object, so one request's effect shows in the next. Registration runs from an
 * optional proof of work over a mailed code to signup, which returns a token for the guarded
 * routes. An order is created open and then paid or cancelled, and while one is open no other can
 * be made. Most successes come wrapped in a "data" field, and errors carry a "message".
 */
#include "peers/panel/portal_panel.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

namespace tarnwick::peers {
namespace {

using Json = PortalPanel::Json;

QByteArray dump(const Json& json) { return QByteArray::fromStdString(json.dump()); }
// JSON texts have to be valid UTF-8 or dump throws, so QStrings go through here on their way in.
std::string utf8(const QString& s) { return s.toStdString(); }

PanelResponse jsonReply(const Json& json, int status = 200) {
  return PanelResponse::json(dump(json), status);
}

PanelResponse message(const QString& text, int status) {
  Json json = Json::object();
  json["message"] = utf8(text);
  return jsonReply(json, status);
}

PanelResponse dataReply(const Json& value) {
  Json json = Json::object();
  json["data"] = value;
  return jsonReply(json);
}

// Gives the text twice, as the overall message and in a list under the field's name:
// {"message":"x","errors":{"email":["x"]}}, with status 422.
PanelResponse fieldError(const char* field, const QString& text) {
  Json json = Json::object();
  json["message"] = utf8(text);
  json["errors"] = Json::object();
  json["errors"][field] = Json::array({utf8(text)});
  return jsonReply(json, 422);
}

// The panel's login reply: the token under both names it has used.
PanelResponse tokenReply(const QString& token) {
  Json d = Json::object();
  d["token"] = utf8(token);
  d["auth_data"] = utf8(token);
  return dataReply(d);
}

PanelResponse unauthorized() { return message(QStringLiteral("未登录或登陆已过期"), 401); }

// Gives two hex digits per byte, so randomHex(20) is 40 characters long.
QString randomHex(int bytes) {
  QByteArray raw(bytes, Qt::Uninitialized);
  for (auto& b : raw) b = static_cast<char>(QRandomGenerator::system()->bounded(256));
  return QString::fromLatin1(raw.toHex());
}

QString sha256Hex(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A whole number from a JSON number or a text holding one.
std::optional<qint64> intOf(const Json& v) {
  if (v.is_number_integer()) return v.get<qint64>();
  if (v.is_number_unsigned()) return static_cast<qint64>(v.get<quint64>());
  // The fraction is cut off: a price of 1990.0 becomes 1990.
  if (v.is_number_float()) return static_cast<qint64>(v.get<double>());
  if (v.is_string()) {
    bool ok = false;
    // The whole text must be a number: "990" gives 990, while "" and "1.5" give no value.
    const qint64 n = QString::fromStdString(v.get<std::string>()).trimmed().toLongLong(&ok);
    if (ok) return n;
  }
  return std::nullopt;
}

Json planRef(qint64 id, const char* name) {
  Json plan = Json::object();
  plan["id"] = id;
  plan["name"] = name;
  return plan;
}

// The status values used here are 0 for an open order, 2 for a cancelled one and 3 for a paid one.
// Just those at 0 can be paid or cancelled.
Json order(const QString& tradeNo, qint64 planId, const char* planName, const char* period,
           qint64 amount, int status, qint64 createdAt) {
  Json o = Json::object();
  o["trade_no"] = utf8(tradeNo);
  o["plan_id"] = planId;
  o["plan"] = planRef(planId, planName);
  o["period"] = period;
  o["total_amount"] = amount;
  o["status"] = status;
  o["created_at"] = createdAt;
  return o;
}

Json notice(int id, const QString& title, const QString& content) {
  Json n = Json::object();
  n["id"] = id;
  n["title"] = utf8(title);
  n["content"] = utf8(content);
  return n;
}

// Plans as a real panel sends them: ids and prices as numbers or numeric
// texts, missing prices as null or 0, whole amounts as decimals.
Json demoPlans() {
  // The variety matters to createOrder: plan 1 can be bought monthly for 990, but its null quarter
  // price and its onetime price of 0 are refused. Plan 3 has no name, so its orders get a
  // fallback.
  return Json::parse(R"([
    {"id":1,"name":"入门版","content":"<p>每月 100 GB</p><ul><li>3 台设备</li></ul>",
     "transfer_enable":100,"month_price":"990","quarter_price":null,"year_price":9900,
     "onetime_price":0,"reset_traffic_method":null},
    {"id":"2","name":"标准版","content":"[{\"feature\":\"300 GB\",\"support\":true}]",
     "transfer_enable":"300","month_price":1990.0,"half_year_price":"10800","year_price":"19900",
     "reset_traffic_method":"1"},
    {"id":3,"name":null,"content":null,"transfer_enable":null,"month_price":"",
     "onetime_price":"29900"}
  ])");
}

Json demoSite() {
  // email_code is 1, so by default signup demands a code requested beforehand.
  return Json::parse(R"({"signup":{"open":1,"email_code":1,"invite_required":0,
    "email_suffixes":[]},"captcha":{"enabled":0},"description":"Tarnwick demo panel",
    "terms_url":""})");
}

}  // namespace

// The signing key is drawn anew for each panel, so a challenge signed by one instance doesn't fit
// another.
PortalPanel::PortalPanel(QString prefix)
    : prefix_(std::move(prefix)), signingKey_(QByteArray::fromHex(randomHex(32).toLatin1())) {
  token = randomHex(20);
  subscriptionToken = randomHex(16);
  site = demoSite();
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  subscription = Json::object();
  // Counters come as text or number on purpose of variety: 1 GiB as text, half a GiB as a number,
  // against an allowance of 100 GiB.
  subscription["u"] = "1073741824";
  subscription["d"] = 536870912;
  subscription["transfer_enable"] = 107374182400LL;
  subscription["expired_at"] = now + 30 * 86400;
  subscription["plan"] = planRef(2, "标准版");
  subscription["plan_id"] = 2;
  plans = demoPlans();
  // Unless payReplies has an entry for it, a method's id is itself turned into the PayReply in
  // pay, so these ids and that enum have to stay in step.
  methods = Json::parse(R"([
    {"id":1,"name":"余额支付","payment":"balance","icon":null,"handling_fee_fixed":null},
    {"id":2,"name":"网页支付","payment":"epay","icon":null,"handling_fee_percent":"1.5"},
    {"id":3,"name":"支付宝","payment":"alipay","icon":"alipay.svg"},
    {"id":4,"name":"扫码支付","payment":"qrpay"},
    {"id":5,"name":"维护中的渠道","payment":"down"},
    {"id":6,"name":"故障渠道","payment":"broken"}
  ])");
  // Both orders are finished, with statuses 3 and 2, so they don't stop createOrder from making a
  // new one.
  orders = {
      order(QStringLiteral("TW000000901"), 2, "标准版", "year_price", 19900, 3, now - 300 * 86400),
      order(QStringLiteral("TW000000902"), 1, "入门版", "month_price", 990, 2, now - 200 * 86400)};
  // The notices contain tags and character references, so a client has to decode both to show them
  // as text.
  for (int i = 1; i <= 7; ++i) {
    notices.append(
        notice(i, QStringLiteral("公告 %1").arg(i),
               QStringLiteral("<p>第 %1 条公告 &amp; 说明</p><p>&#x6B22;迎</p>").arg(i)));
  }
}

// The built-in account lives in the email and password fields, registered ones in accounts_. No
// value means an unknown address, which differs from an account with an empty password.
std::optional<QString> PortalPanel::passwordOf(const QString& address) const {
  if (address == email) return password;
  const auto it = accounts_.constFind(address);
  return it == accounts_.constEnd() ? std::nullopt : std::optional<QString>(*it);
}

// Accepts the built-in account's token or one from issueToken, as the bare header value. The empty
// check keeps a cleared token from matching an empty header.
bool PortalPanel::authorized(const PanelRequest& r) const {
  const QString value = QString::fromUtf8(r.header("authorization"));
  return !value.isEmpty() && (value == token || tokens_.contains(value));
}

QString PortalPanel::issueToken() {
  const QString t = randomHex(20);
  tokens_.insert(t);
  return t;
}

// Computes HMAC-SHA256 over "salt:challenge" in lower-case hex; checkProof compares against the
// stored result.
QString PortalPanel::sign(const QString& salt, const QString& challenge) const {
  return QString::fromLatin1(
      QMessageAuthenticationCode::hash((salt + QLatin1Char(':') + challenge).toUtf8(), signingKey_,
                                       QCryptographicHash::Sha256)
          .toHex());
}

// Returns an empty string when the proof holds, otherwise the reason it was turned down. The proof
// is a Base64 JSON object in the request header, and its challenge, salt and signature must match
// one issued by challenge().
QString PortalPanel::checkProof(const PanelRequest& r) {
  const QByteArray header = r.header("x-vx-pow");
  if (header.isEmpty()) return QStringLiteral("no proof");
  const auto decoded =
      QByteArray::fromBase64Encoding(header, QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return QStringLiteral("proof is not base64");
  // The last argument turns off exceptions: broken JSON yields a discarded value, which the object
  // test below rejects.
  const Json proof =
      Json::parse(decoded.decoded.constBegin(), decoded.decoded.constEnd(), nullptr, false);
  if (!proof.is_object()) return QStringLiteral("proof is not a JSON object");
  // A missing field and one that isn't a string both read as empty, so the comparisons below
  // reject them without a type error.
  auto text = [&](const char* key) {
    const auto it = proof.find(key);
    return it != proof.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                : QString();
  };
  const QString challenge = text("challenge");
  const auto issued = issued_.constFind(challenge);
  if (issued == issued_.constEnd()) return QStringLiteral("unknown challenge");
  if (text("algorithm").toUpper() != QLatin1String("SHA-256")) return QStringLiteral("algorithm");
  if (text("salt") != issued->salt) return QStringLiteral("salt");
  if (text("signature").toLower() != issued->signature) return QStringLiteral("signature");
  const auto number = proof.find("number");
  if (number == proof.end() || !number->is_number_integer() || number->get<qint64>() < 0) {
    return QStringLiteral("number");
  }
  // Repeats the client's work once: the hash of salt followed by number must equal the challenge.
  // With salt "ab" and number 7 the hashed text is "ab7".
  if (sha256Hex((issued->salt + QString::number(number->get<qint64>())).toUtf8()) != challenge) {
    return QStringLiteral("wrong number");
  }
  // Must come after the last use of `issued`, which the removal invalidates. A failed proof
  // returns earlier and leaves its challenge usable.
  issued_.remove(challenge);  // each challenge is good for one request
  ++proofsAccepted_;
  return {};
}

// No value means the route may go on; otherwise the caller returns the 428 reply as its own.
// lastProofError_ is updated only when a proof is required.
std::optional<PanelResponse> PortalPanel::powDemand(bool required, const PanelRequest& r) {
  if (!required) return std::nullopt;
  lastProofError_ = checkProof(r);
  if (lastProofError_.isEmpty()) return std::nullopt;
  Json json = Json::object();
  json["code"] = "pow_required";
  json["message"] = "需要完成人机验证";
  return jsonReply(json, 428);
}

// Makes a puzzle: the client is given the salt and the hash, and has to find the number by trying
// values from 0 up to maxnumber. The panel keeps salt and signature under the hash for checkProof.
PanelResponse PortalPanel::challenge() {
  if (challengeMode == ChallengeMode::tooFrequent) {
    return message(QStringLiteral("请求过于频繁,请稍后再试"), 429);
  }
  // The expiry, 600 seconds ahead, is part of the salt and thus covered by both the hash and the
  // signature.
  const QString salt = randomHex(8) + QStringLiteral("?expires=") +
                       QString::number(QDateTime::currentSecsSinceEpoch() + 600);
  // bounded excludes its limit, so the added 1 lets powMaxnumber itself come up. A preset
  // powNumber makes the answer predictable.
  const qint64 number = powNumber.value_or(static_cast<qint64>(
      QRandomGenerator::global()->bounded(static_cast<quint64>(powMaxnumber) + 1)));
  QString hash = sha256Hex((salt + QString::number(number)).toUtf8());
  const QString signature = sign(salt, hash);
  issued_.insert(hash, {salt, signature});
  ++challengesIssued_;
  // Cuts the hash after it was stored in full, so the client gets 63 digits that match no issued
  // challenge.
  if (challengeMode == ChallengeMode::invalid) hash.chop(1);
  Json d = Json::object();
  d["algorithm"] = "SHA-256";
  d["challenge"] = utf8(hash);
  d["maxnumber"] = powMaxnumber;
  d["salt"] = utf8(salt);
  d["signature"] = utf8(signature);
  return dataReply(d);
}

// An unknown address and a wrong password get the same reply. The built-in account keeps receiving
// its one token, while others get a new one at each sign-in.
PanelResponse PortalPanel::signin(const PanelRequest& r) {
  const QString address = r.formValue(QStringLiteral("email"));
  const auto stored = passwordOf(address);
  if (address.isEmpty() || !stored || *stored != r.formValue(QStringLiteral("password"))) {
    return message(QStringLiteral("邮箱或密码错误"), 400);
  }
  return tokenReply(address == email ? token : issueToken());
}

PanelResponse PortalPanel::signup(const PanelRequest& r) {
  // An accepted proof is used up here even if a check below refuses the form, so a corrected
  // attempt needs a new challenge.
  if (auto demand = powDemand(powOnSignup, r)) return *demand;
  const QString address = r.formValue(QStringLiteral("email"));
  const QString pass = r.formValue(QStringLiteral("password"));
  if (!address.contains(QLatin1Char('@')))
    return fieldError("email", QStringLiteral("邮箱格式不正确"));
  if (pass.size() < 8) return fieldError("password", QStringLiteral("密码长度至少为 8 位"));
  const auto signupSettings = site.find("signup");
  // Missing settings mean no code is needed. intOf lets the switch be 1 or "1".
  const bool needsCode = signupSettings != site.end() && signupSettings->is_object() &&
                         intOf(signupSettings->value("email_code", Json(0))).value_or(0) == 1;
  // The contains test is needed because value() returns an empty string for an unknown address,
  // which would match a form without a code.
  if (needsCode && (!sentCodes_.contains(address) ||
                    sentCodes_.value(address) != r.formValue(QStringLiteral("email_code")))) {
    return fieldError("email_code", QStringLiteral("邮箱验证码有误"));
  }
  if (passwordOf(address)) return fieldError("email", QStringLiteral("邮箱已在系统中存在"));
  accounts_.insert(address, pass);
  // A code works for one registration; a failed attempt returns earlier and keeps it.
  sentCodes_.remove(address);
  return tokenReply(issueToken());
}

// Asks for opposite things by purpose: with isforget=1 the address must be registered, otherwise
// it must be free.
PanelResponse PortalPanel::emailCodeRoute(const PanelRequest& r) {
  if (auto demand = powDemand(powOnEmailCode, r)) return *demand;
  const QString address = r.formValue(QStringLiteral("email"));
  if (!address.contains(QLatin1Char('@')))
    return fieldError("email", QStringLiteral("邮箱格式不正确"));
  const bool forReset = r.formValue(QStringLiteral("isforget")) == QLatin1String("1");
  if (forReset && !passwordOf(address)) return message(QStringLiteral("该邮箱未注册"), 400);
  if (!forReset && passwordOf(address)) return message(QStringLiteral("邮箱已在系统中存在"), 400);
  // Nothing is mailed: the configured emailCode is stored for the address, replacing any earlier
  // entry, for signup or reset to compare.
  sentCodes_.insert(address, emailCode);
  return dataReply(true);
}

PanelResponse PortalPanel::reset(const PanelRequest& r) {
  const QString address = r.formValue(QStringLiteral("email"));
  if (!passwordOf(address)) return message(QStringLiteral("该邮箱未注册"), 400);
  if (!sentCodes_.contains(address) ||
      sentCodes_.value(address) != r.formValue(QStringLiteral("email_code"))) {
    return message(QStringLiteral("邮箱验证码有误"), 400);
  }
  const QString pass = r.formValue(QStringLiteral("password"));
  if (pass.size() < 8) return fieldError("password", QStringLiteral("密码长度至少为 8 位"));
  // The built-in account's password is a field of its own; putting it in accounts_ would have no
  // effect, as passwordOf looks at the field first.
  if (address == email) {
    password = pass;
  } else {
    accounts_.insert(address, pass);
  }
  sentCodes_.remove(address);
  return dataReply(true);
}

// Describes the built-in account whichever token was used. Plan and expiry come from subscription,
// so a paid order shows here too, and they are null when absent.
PanelResponse PortalPanel::me() const {
  Json d = Json::object();
  d["email"] = utf8(email);
  d["balance"] = "1250";
  d["plan_id"] = subscription.value("plan_id", Json(nullptr));
  d["expired_at"] = subscription.value("expired_at", Json(nullptr));
  return dataReply(d);
}

// The pointer leads into orders, so it must not be kept across a change to the list such as
// createOrder's prepend. Null means no such order.
Json* PortalPanel::findOrder(const QString& tradeNo) {
  for (auto& o : orders) {
    if (o.value("trade_no", std::string()) == utf8(tradeNo)) return &o;
  }
  return nullptr;
}

PanelResponse PortalPanel::createOrder(const PanelRequest& r) {
  for (const auto& o : orders) {
    // An order without a readable status counts as open and blocks new ones.
    if (intOf(o.value("status", Json(0))).value_or(0) == 0) {
      return message(QStringLiteral("您有未付款或开通中的订单,请稍后再试或将其取消"), 400);
    }
  }
  const QString planId = r.formValue(QStringLiteral("plan_id"));
  const std::string period = utf8(r.formValue(QStringLiteral("period")));
  const Json* plan = nullptr;
  for (const auto& p : plans) {
    // An id may be 2 or "2", since intOf reads both. An unreadable id gives no value and never
    // equals the number asked for.
    if (intOf(p.value("id", Json(nullptr))) == planId.toLongLong()) plan = &p;
  }
  if (plan == nullptr) return message(QStringLiteral("该订阅不存在"), 400);
  // contains must come first, because reading an absent key of a const object is undefined. Null,
  // empty and 0 prices all end up as 0 and are refused below.
  const qint64 price = plan->contains(period) ? intOf((*plan)[period]).value_or(0) : 0;
  if (price <= 0) return message(QStringLiteral("该订阅周期无法进行购买"), 400);
  qint64 amount = price;
  const QString code = r.formValue(QStringLiteral("coupon_code"));
  // Prices are whole numbers and divisions round down: for 990, TAKE5 gives 490 and OFF15 gives
  // 841. YEARLY turns 19900 into 15920, but for the year price alone. An unknown code leaves the
  // price as it is.
  if (code == QLatin1String("TAKE5")) amount = std::max<qint64>(0, price - 500);
  if (code == QLatin1String("OFF15")) amount = price * 85 / 100;
  if (code == QLatin1String("YEARLY") && period == "year_price") amount = price * 80 / 100;
  // The number is padded with zeros to nine digits, so 7 becomes TW000000007.
  const QString tradeNo = QStringLiteral("TW%1").arg(nextTrade_++, 9, 10, QLatin1Char('0'));
  // The type is tested first because value() with a string default throws when the name is present
  // but null.
  const std::string name = plan->value("name", Json(nullptr)).is_string()
                               ? plan->value("name", std::string())
                               : std::string("套餐");
  Json o = order(tradeNo, planId.toLongLong(), name.c_str(), period.c_str(), amount, 0,
                 QDateTime::currentSecsSinceEpoch());
  // Puts the newest order first, the order in which the list route returns them.
  orders.prepend(o);
  return dataReply(utf8(tradeNo));
}

PanelResponse PortalPanel::orderStatus(const PanelRequest& r) const {
  const std::string tradeNo =
      utf8(r.queryItems().queryItemValue(QStringLiteral("trade_no"), QUrl::FullyDecoded));
  for (const auto& o : orders) {
    if (o.value("trade_no", std::string()) == tradeNo) return dataReply(o.value("status", Json(0)));
  }
  return message(QStringLiteral("订单不存在"), 400);
}

// Just the paid outcome changes the order; after the others it stays open, so the client can pay
// again or cancel.
PanelResponse PortalPanel::pay(const PanelRequest& r) {
  Json* o = findOrder(r.formValue(QStringLiteral("trade_no")));
  if (o == nullptr || intOf(o->value("status", Json(0))).value_or(0) != 0) {
    return message(QStringLiteral("订单不存在或已支付"), 400);
  }
  const QString tradeNo = r.formValue(QStringLiteral("trade_no"));
  const QString method = r.formValue(QStringLiteral("method"));
  Json reply = Json::object();
  // A test's entry in payReplies wins over the id. A method that isn't a number converts to 0, and
  // a value without a case below gets the 400 of the default branch.
  switch (payReplies.value(method, static_cast<PayReply>(method.toInt()))) {
    case PayReply::paid:
      (*o)["status"] = 3;
      // The paid order's plan is the account's from now on.
      subscription["plan"] = (*o)["plan"];
      subscription["plan_id"] = (*o)["plan_id"];
      // Here "type" tells the client what "data" is: -1 for already paid, 1 for a link to open, 0
      // for a text to show as a QR code.
      reply["type"] = -1;
      reply["data"] = true;
      break;
    case PayReply::url:
      reply["type"] = 1;
      reply["data"] =
          utf8(QStringLiteral("https://pay.tarnwick.test/checkout?trade_no=") + tradeNo);
      break;
    case PayReply::scheme:
      reply["type"] = 1;
      reply["data"] = Json::object();
      // The link sits one level deeper than in the url case, so clients must cope with both a
      // string and an object in "data".
      reply["data"]["pay_url"] =
          utf8(QStringLiteral("alipays://platformapi/"
                              "startapp?saId=10000007&qrcode=https%3A%2F%2Fqr.tarnwick.test%2F") +
               tradeNo);
      break;
    case PayReply::qr:
      reply["type"] = 0;
      reply["data"] = utf8(QStringLiteral("TWQR-") + tradeNo);
      break;
    case PayReply::failed:
      reply["type"] = 0;
      reply["data"] = false;
      reply["message"] = "支付渠道维护中,请换一个";
      break;
    case PayReply::broken:
      // Deliberately not JSON, like the error page of a gateway in front of the panel.
      return PanelResponse::text("<html><body>502 Bad Gateway</body></html>", 502);
    case PayReply::gone:
      return message(QStringLiteral("订单不存在"), 400);
    default:
      return message(QStringLiteral("支付方式不可用"), 400);
  }
  // Not wrapped by dataReply, because "type" has to stand beside "data".
  return jsonReply(reply);
}

PanelResponse PortalPanel::cancel(const PanelRequest& r) {
  Json* o = findOrder(r.formValue(QStringLiteral("trade_no")));
  if (o == nullptr || intOf(o->value("status", Json(0))).value_or(0) != 0) {
    Json reply = Json::object();
    reply["data"] = false;
    reply["message"] = "只能取消待支付的订单";
    return jsonReply(reply, 400);
  }
  (*o)["status"] = 2;
  return dataReply(true);
}

// Only describes a coupon; the discount is worked out separately in createOrder. The two must
// agree: value 15 here goes with 85 percent there, 20 with 80, and "500" with the 500 taken off.
PanelResponse PortalPanel::coupon(const PanelRequest& r) const {
  const QString code = r.formValue(QStringLiteral("code"));
  Json d = Json::object();
  if (code == QLatin1String("TAKE5")) {
    d["name"] = "立减五元";
    d["type"] = 1;
    d["value"] = "500";
  } else if (code == QLatin1String("OFF15")) {
    d["name"] = "八五折";
    d["type"] = "2";
    d["value"] = 15;
  } else if (code == QLatin1String("YEARLY")) {
    d["name"] = "年付专享";
    d["type"] = 2;
    d["value"] = 20;
    d["limit_period"] = Json::array({"year_price"});
  } else {
    return message(QStringLiteral("优惠券无效"), 400);
  }
  return dataReply(d);
}

PanelResponse PortalPanel::noticesPage(const PanelRequest& r) const {
  const QUrlQuery q = r.queryItems();
  // toInt gives 0 for a missing or unreadable number, which becomes page 1 here and a page size of
  // 10 below. Larger sizes are capped at 50.
  const int current = std::max(1, q.queryItemValue(QStringLiteral("current")).toInt());
  int size = q.queryItemValue(QStringLiteral("pageSize")).toInt();
  size = size <= 0 ? 10 : std::min(size, 50);
  Json page = Json::array();
  // With 7 notices, page 2 of size 5 starts at index 5 and holds two. A page past the end is
  // empty. The multiplication is done in qsizetype so that a large page number doesn't overflow an
  // int.
  for (qsizetype i = qsizetype(current - 1) * size;
       i < notices.size() && page.size() < size_t(size); ++i) {
    page.push_back(notices[i]);
  }
  Json d = Json::object();
  d["data"] = page;
  // Counts the whole list, not this page, so a client can tell how many pages there are.
  d["total"] = notices.size();
  return dataReply(d);
}

// Guarded by the subscription token in the query instead of a login; an empty token refuses
// everybody.
PanelResponse PortalPanel::appVersion(const PanelRequest& r) const {
  if (r.queryItems().queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded) !=
          subscriptionToken ||
      subscriptionToken.isEmpty()) {
    return message(QStringLiteral("token is error"), 403);
  }
  Json d = Json::object();
  d["windows_version"] = utf8(windowsVersion);
  d["windows_download_url"] = utf8(windowsDownloadUrl);
  return dataReply(d);
}

std::shared_ptr<PortalPanel> PortalPanel::install(PanelServer& server, const QString& prefix) {
  auto panel = std::make_shared<PortalPanel>(prefix);
  PortalPanel* p = panel.get();
  // Each handler holds the state; `p` is only a shorter name for it.
  auto open = [&server, panel, p](const QByteArray& method, const QString& name,
                                  PanelResponse (PortalPanel::*handler)(const PanelRequest&)) {
    server.route(method, p->path(name),
                 [panel, p, handler](const PanelRequest& r) { return (p->*handler)(r); });
  };
  auto authed = [&server, panel, p](const QByteArray& method, const QString& name,
                                    std::function<PanelResponse(const PanelRequest&)> handler) {
    // This wrapper captures `panel`, which keeps the object alive for the raw `p` that the
    // handlers passed in below rely on.
    server.route(method, p->path(name), [panel, p, handler](const PanelRequest& r) {
      return p->authorized(r) ? handler(r) : unauthorized();
    });
  };

  server.route("GET", p->path(QStringLiteral("site")),
               [panel, p](const PanelRequest&) { return dataReply(p->site); });
  open("POST", QStringLiteral("auth/signin"), &PortalPanel::signin);
  open("POST", QStringLiteral("auth/signup"), &PortalPanel::signup);
  open("POST", QStringLiteral("auth/email-code"), &PortalPanel::emailCodeRoute);
  open("POST", QStringLiteral("auth/reset"), &PortalPanel::reset);
  server.route("GET", p->path(QStringLiteral("auth/challenge")),
               [panel, p](const PanelRequest&) { return p->challenge(); });
  server.route("GET", p->path(QStringLiteral("app/version")),
               [panel, p](const PanelRequest& r) { return p->appVersion(r); });

  authed("GET", QStringLiteral("me"), [p](const PanelRequest&) { return p->me(); });
  authed("GET", QStringLiteral("me/subscription"), [p](const PanelRequest& r) {
    // Works on a copy, so the added URL isn't stored and is worked out afresh for each request.
    Json d = p->subscription;
    if (d.is_object() && !d.contains("subscribe_url")) {
      // Taken from the request's Host header, so the link leads back to the address and port the
      // client used. A subscribe_url set beforehand is left alone.
      d["subscribe_url"] =
          utf8(QStringLiteral("http://") + QString::fromUtf8(r.header("host")) +
               p->path(QStringLiteral("client/subscribe?token=")) + p->subscriptionToken);
    }
    return dataReply(d);
  });
  // The field is read when the request comes in, so plans changed after install are served at
  // once.
  authed("GET", QStringLiteral("plans"), [p](const PanelRequest&) { return dataReply(p->plans); });
  authed("GET", QStringLiteral("orders"), [p](const PanelRequest&) {
    Json list = Json::array();
    for (const auto& o : p->orders) list.push_back(o);
    return dataReply(list);
  });
  authed("POST", QStringLiteral("orders"),
         [p](const PanelRequest& r) { return p->createOrder(r); });
  authed("GET", QStringLiteral("orders/status"),
         [p](const PanelRequest& r) { return p->orderStatus(r); });
  authed("GET", QStringLiteral("orders/methods"),
         [p](const PanelRequest&) { return dataReply(p->methods); });
  authed("POST", QStringLiteral("orders/pay"), [p](const PanelRequest& r) { return p->pay(r); });
  authed("POST", QStringLiteral("orders/cancel"),
         [p](const PanelRequest& r) { return p->cancel(r); });
  authed("POST", QStringLiteral("coupons/check"),
         [p](const PanelRequest& r) { return p->coupon(r); });
  authed("GET", QStringLiteral("notices"),
         [p](const PanelRequest& r) { return p->noticesPage(r); });
  return panel;
}

}  // namespace tarnwick::peers
