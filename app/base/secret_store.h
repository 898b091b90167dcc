#pragma once

// Client of the runner's secret store on the channel "bridge/secret".
//
// The runner keeps each named secret in a file of its own, protected for
// the current user. Apart from refusing an invalid name, the client never
// throws: a failure is false (write), nothing (read) or ignored (remove).
// The one secret kept there is the per-user subscription key.

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>
#include <stdexcept>

#include "bridge/binary_messenger.h"
#include "bridge/method_channel.h"

namespace tarnwick::app {

// A secret name that breaks the rule: 1 to 64 of a-z, 0-9 and "_".
class InvalidSecretName : public std::invalid_argument {
 public:
  explicit InvalidSecretName(QString value);

  // The argument that was refused ("name") and the value it had.
  QString argumentName() const { return QStringLiteral("name"); }
  const QString& invalidValue() const { return value_; }

 private:
  QString value_;
};

class SecretStore {
 public:
  static constexpr const char* kSubscriptionKeyName = "subscription_key";
  static constexpr const char* kNameRule = "Must match [a-z0-9_]{1,64}";

  explicit SecretStore(bridge::BinaryMessenger& messenger);

  // Throws InvalidSecretName for a name that breaks the rule.
  static void validateName(const QString& name);

  // True only when the runner answers true.
  QCoro::Task<bool> write(QString name, QString value);
  // The stored text; nothing when the runner has none, fails, or has not
  // answered within 5 s (a later answer is ignored).
  QCoro::Task<std::optional<QString>> read(QString name);
  // Deletes the secret; every failure is ignored and the call completes
  // after 5 s at the latest. (The runner's method is "delete".)
  QCoro::Task<> remove(QString name);

 private:
  QCoro::Task<bridge::MethodReply> call(std::string method, bridge::EncodableMap arguments);

  bridge::MethodChannel channel_;
};

}  // namespace tarnwick::app
