/*
 * Fetches the panel's public site record, turns its loosely typed fields into sign-up settings and
 * decides which addresses may register. fetch() hands the reply's data object to fromSiteJson()
 * and stores the result in a process-wide slot that last() copies from. A second process-wide
 * number counts the fetches under way. Neither has a lock, so callers must keep to one thread.
 */
#include "app/panel/guest_config.h"

#include "app/panel/airport_gateway.h"
#include "app/async/with_timeout.h"
#include "app/panel/portal_api.h"

namespace tarnwick::app {
namespace {

std::optional<GuestConfig>& lastConfig() {
  static std::optional<GuestConfig> config;
  return config;
}

// true, 1, "1" or "true".
bool truthy(const PanelJson* value) {
  if (value != nullptr && value->is_string()) {
    const auto text = value->get<std::string>();
    return text == "1" || text == "true";
  }
  return isTrueOrOne(value);
}

// The result refers to one of the arguments, so `empty` must outlive it; fromSiteJson() passes a
// static.
const PanelJson& objectOr(const PanelJson* value, const PanelJson& empty) {
  return value != nullptr && value->is_object() ? *value : empty;
}

int& pendingFetches() {
  static int count = 0;
  return count;
}

}  // namespace

QCoro::Task<std::optional<GuestConfig>> GuestConfig::fetch() {
  // The guard lives in the coroutine frame, so the count drops on every way out, an exception
  // included. A copy would subtract without having added, hence the deleted copy operations.
  struct Pending {
    Pending() { ++pendingFetches(); }
    ~Pending() { --pendingFetches(); }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
  } const pending;
  const auto reply =
      co_await withTimeout(AirportGateway::instance().json(PortalApi::site()), kFetchLimit);
  // There are two layers to open: withTimeout's, empty when the limit passed, and the gateway's
  // own.
  const PanelJson* data = reply && *reply ? member(**reply, "data") : nullptr;
  if (data == nullptr || !data->is_object()) co_return std::nullopt;
  GuestConfig config = fromSiteJson(*data);
  lastConfig() = config;
  co_return config;
}

std::optional<GuestConfig> GuestConfig::last() { return lastConfig(); }

int GuestConfig::pending() { return pendingFetches(); }

// The pending count is left alone because live guards will still subtract from it.
void GuestConfig::resetForTest() { lastConfig().reset(); }

GuestConfig GuestConfig::fromSiteJson(const PanelJson& data) {
  static const PanelJson kEmpty = PanelJson::object();
  const PanelJson& signup = objectOr(member(data, "signup"), kEmpty);
  const PanelJson& captcha = objectOr(member(data, "captcha"), kEmpty);
  GuestConfig c;
  c.emailCode = truthy(member(signup, "email_code"));
  c.inviteRequired = truthy(member(signup, "invite_required"));
  c.captchaEnabled = truthy(member(captcha, "enabled"));
  c.signupClosed = signup.contains("open") && !truthy(member(signup, "open"));
  if (const PanelJson* suffixes = member(signup, "email_suffixes");
      suffixes != nullptr && suffixes->is_array()) {
    for (const auto& entry : *suffixes) {
      const QString suffix = textOf(&entry).trimmed().toLower();
      if (!suffix.isEmpty()) c.emailSuffixes.append(suffix);
    }
  }
  c.description = textOf(member(data, "description")).trimmed();
  c.termsUrl = textOf(member(data, "terms_url")).trimmed();
  return c;
}

bool GuestConfig::allowsEmail(const QString& email) const {
  if (emailSuffixes.isEmpty()) return true;
  const qsizetype at = email.lastIndexOf(QLatin1Char('@'));
  if (at < 0 || at == email.size() - 1) return false;
  return emailSuffixes.contains(email.mid(at + 1).toLower());
}

}  // namespace tarnwick::app
