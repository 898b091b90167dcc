/*
 * Registers accounts, resets passwords and requests email codes by posting a form to the panel and
 * turning the reply into a token or an error text. The public calls choose path and fields and
 * leave the rest to post(). If the panel demands a proof of work on a path that allows it, post()
 * has solveChallenge() fetch and solve a puzzle, then sends the same form once more with the proof
 * as a header. Auth::errorText() decides whether a readable reply means success. Nothing is kept
 * here between calls.
 */
#include "app/panel/auth.h"

#include <system_error>

#include "app/panel/airport_gateway.h"
#include "app/async/current_scheduler.h"
#include "app/async/with_timeout.h"
#include "app/base/diag_log.h"
#include "app/l10n/app_loc.h"
#include "app/panel/portal_api.h"
#include "app/panel/pow_challenge.h"

namespace tarnwick::app {
namespace {

const QString kNetworkSlow = QStringLiteral("网络较慢或线路不通,请稍后重试");

// Plain helpers: GCC 12 mis-compiles brace lists of pairs in coroutines.
HttpHeaders formHeadersWithProof(const std::optional<QString>& proof) {
  HttpHeaders headers{{QStringLiteral("Content-Type"), QLatin1String(PortalApi::kFormContentType)}};
  if (proof) headers.append({QLatin1String(PowChallenge::kHeader), *proof});
  return headers;
}

// The first send leaves singleShot off, so the gateway may fail over by its own rules. The resend
// with a proof sets it and goes out once.
GatewayRequestOptions postOptions(const QString& body, bool singleShot) {
  GatewayRequestOptions options;
  options.method = QStringLiteral("POST");
  options.body = body;
  options.singleShot = singleShot;
  return options;
}

GatewayRequestOptions challengeOptions() {
  GatewayRequestOptions options;
  options.singleShot = true;
  return options;
}

FormFields signupFields(const QString& email, const QString& password, const QString& emailCode,
                        const QString& inviteCode) {
  return {{QStringLiteral("email"), email},
          {QStringLiteral("password"), password},
          {QStringLiteral("email_code"), emailCode},
          {QStringLiteral("invite_code"), inviteCode}};
}

FormFields resetFields(const QString& email, const QString& password, const QString& emailCode) {
  return {{QStringLiteral("email"), email},
          {QStringLiteral("password"), password},
          {QStringLiteral("email_code"), emailCode}};
}

// Both extra fields state the same choice: a reset sends isforget=1 and purpose=reset, a sign-up
// sends 0 and register.
FormFields emailCodeFields(const QString& email, bool forReset) {
  return {
      {QStringLiteral("email"), email},
      {QStringLiteral("isforget"), forReset ? QStringLiteral("1") : QStringLiteral("0")},
      {QStringLiteral("purpose"), forReset ? QStringLiteral("reset") : QStringLiteral("register")}};
}

// Only these two may be answered with a proof of work.
bool powPath(const QString& path) {
  return path == PortalApi::signup() || path == PortalApi::emailCode();
}

// Status and code must both match. A 428 with another code is handled like an ordinary reply.
bool asksForProof(const StatusBody& reply, const std::optional<PanelJson>& json) {
  return reply.status == 428 && json &&
         textOf(member(*json, "code")) == QLatin1String("pow_required");
}

// On success header holds the proof and error is empty. On failure header is empty and error is
// the text for the user.
struct Solution {
  std::optional<QString> header;
  QString error;
};

QCoro::Task<Solution> solveChallenge() {
  const auto reply = co_await withTimeout(
      AirportGateway::instance().request(PortalApi::authChallenge(), {}, challengeOptions()),
      Auth::kChallengeLimit);
  // No value means the time limit passed. A reply with status 0 does have a value and ends at the
  // check of the puzzle below.
  if (!reply) {
    DiagLog::add(QStringLiteral("人机验证: 取题超时"));
    co_return Solution{std::nullopt, kNetworkSlow};
  }
  // Checked before the body is read, so that the user is told to slow down instead of seeing the
  // general fetch error.
  if (reply->status == 429) {
    DiagLog::add(QStringLiteral("人机验证: 取题太频繁(HTTP=429)"));
    co_return Solution{std::nullopt, L().authPowTooFrequent()};
  }
  const auto json = replyObject(reply->body);
  const PanelJson* data = json ? member(*json, "data") : nullptr;
  // A body that is no object, a missing "data" and a rejected puzzle all end as no challenge and
  // share one error.
  const auto challenge = data != nullptr ? PowChallenge::fromJson(*data) : std::nullopt;
  if (!challenge) {
    DiagLog::add(QStringLiteral("人机验证: 题目不合规矩,HTTP=") + QString::number(reply->status));
    co_return Solution{std::nullopt, L().authPowFetchFailed()};
  }
  const qint64 started = scheduler().steadyMs();
  const auto number = co_await solvePowInBackground(*challenge);
  const QString took = QString::number(scheduler().steadyMs() - started);
  // The search found no number within the puzzle's maxnumber. The log gives that bound and the
  // time spent.
  if (!number) {
    DiagLog::add(QStringLiteral("人机验证: 没解出来(上限 ") +
                 QString::number(challenge->maxnumber) + QStringLiteral(",用时 ") + took +
                 QStringLiteral("ms)"));
    co_return Solution{std::nullopt, L().authPowSolveFailed()};
  }
  DiagLog::add(QStringLiteral("人机验证: 已解出,用时 ") + took + QStringLiteral("ms"));
  co_return Solution{challenge->header(*number), QString()};
}

AuthResult failure(QString error) { return AuthResult{std::nullopt, std::move(error)}; }

// Path and fields are taken by value: the coroutine keeps its own copies across each co_await,
// when the caller's temporaries may be gone.
QCoro::Task<AuthResult> post(QString path, FormFields fields, bool wantToken) {
  try {
    const QString body = PortalApi::formBody(fields);
    auto& gateway = AirportGateway::instance();
    const auto first = co_await withTimeout(
        gateway.request(path, formHeadersWithProof(std::nullopt), postOptions(body, false)),
        Auth::kSendLimit);
    if (!first) co_return failure(kNetworkSlow);
    // A copy, because the retry may replace it. The checks below then see whichever reply came
    // last.
    StatusBody reply = *first;
    auto json = replyObject(reply.body);

    // A proof is asked for at most once per call. If the retry is answered with 428 again, that
    // reply goes on to errorText().
    if (asksForProof(reply, json) && powPath(path)) {
      const Solution solution = co_await solveChallenge();
      if (!solution.header) co_return failure(solution.error);
      const auto retry = co_await withTimeout(
          gateway.request(path, formHeadersWithProof(solution.header), postOptions(body, true)),
          Auth::kSendLimit);
      if (!retry) co_return failure(kNetworkSlow);
      reply = *retry;
      json = replyObject(reply.body);
    }

    // Status 0 means no HTTP answer came, so the network is named. Otherwise the status is shown,
    // for example HTTP502 for an unreadable 502 body.
    if (!json) {
      co_return failure(reply.status != 0 ? QStringLiteral("服务器返回看不懂的内容(HTTP") +
                                                QString::number(reply.status) + QLatin1Char(')')
                                          : QStringLiteral("网络不通,请稍后重试"));
    }
    if (auto error = Auth::errorText(*json)) co_return failure(*error);
    if (!wantToken) co_return AuthResult{};
    const PanelJson* data = member(*json, "data");
    QString token;
    if (data != nullptr && data->is_object()) {
      const PanelJson* authData = member(*data, "auth_data");
      // "auth_data" takes precedence; "token" is used when it is missing or null.
      token =
          textOf(authData != nullptr && !authData->is_null() ? authData : member(*data, "token"));
    }
    // A reply without a token is still no error: both members stay empty, and the caller must
    // expect success without a login.
    co_return AuthResult{token.isEmpty() ? std::nullopt : std::optional<QString>(token),
                         std::nullopt};
  } catch (const std::system_error&) {
    // The proof-of-work worker thread could not be started. Anything else
    // thrown here is a fault and goes on to the caller's guarded step.
    co_return failure(kNetworkSlow);
  }
}

}  // namespace

std::optional<QString> Auth::errorText(const PanelJson& reply) {
  // Field errors outrank everything else in the reply. The first non-empty list or string is used
  // and empty ones are passed over.
  if (const PanelJson* errors = member(reply, "errors"); errors != nullptr && errors->is_object()) {
    for (const auto& [key, value] : errors->items()) {
      if (value.is_array() && !value.empty()) return textOf(&value.front());
      if (value.is_string() && !value.get<std::string>().empty()) return textOf(&value);
    }
  }
  const QString message = textOf(member(reply, "message")).trimmed();
  const PanelJson* data = member(reply, "data");
  // Usable data outranks the message: {"message":"ok","data":true} is a success, while the same
  // message with "data":null or false is returned as the error.
  if (data != nullptr && (isTrueOrOne(data) || data->is_object() || data->is_string())) {
    return std::nullopt;
  }
  if (!message.isEmpty()) return message;
  // No message and no data counts as failure with a general text. Data that is present but false,
  // without a message, passes as success.
  if (data == nullptr || data->is_null()) return QStringLiteral("操作失败,请稍后重试");
  return std::nullopt;
}

QCoro::Task<AuthResult> Auth::registerAccount(QString email, QString emailCode, QString inviteCode,
                                              QString password) {
  // signupFields() takes the password second, unlike this method. The arguments are all QString,
  // so the compiler would not notice a swap.
  return post(PortalApi::signup(), signupFields(email, password, emailCode, inviteCode), true);
}

QCoro::Task<AuthResult> Auth::resetPassword(QString email, QString emailCode, QString newPassword) {
  // The order changes here too: password before code. No token is asked for, so success is an
  // empty result.
  return post(PortalApi::resetPassword(), resetFields(email, newPassword, emailCode), false);
}

QCoro::Task<AuthResult> Auth::sendEmailCode(QString email, bool forReset) {
  return post(PortalApi::emailCode(), emailCodeFields(email, forReset), false);
}

}  // namespace tarnwick::app
