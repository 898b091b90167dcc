#include "app/base/secure_box.h"

#include <QByteArray>
#include <QStringDecoder>

#include "platform/user_data_protection.h"

namespace tarnwick::app {

bool SecureBox::isSealed(const QString& stored) {
  return stored.startsWith(QLatin1String(kSealedPrefix));
}

QCoro::Task<std::optional<QString>> SecureBox::seal(QString plain) {
  const QByteArray utf8 = plain.toUtf8();
  const auto sealed =
      platform::SealForUser(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
  if (!sealed) co_return std::nullopt;
  const QByteArray bytes = QByteArray::fromRawData(sealed->data(), qsizetype(sealed->size()));
  co_return QLatin1String(kSealedPrefix) + QString::fromLatin1(bytes.toBase64());
}

QCoro::Task<std::optional<QString>> SecureBox::open(QString stored) {
  if (!isSealed(stored)) co_return stored;
  const auto decoded = QByteArray::fromBase64Encoding(
      stored.mid(qsizetype(std::char_traits<char>::length(kSealedPrefix))).toLatin1(),
      QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) co_return std::nullopt;
  const auto plain = platform::OpenForUser(
      std::string_view(decoded.decoded.constData(), static_cast<size_t>(decoded.decoded.size())));
  if (!plain) co_return std::nullopt;
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
  QString text = utf8(QByteArrayView(plain->data(), qsizetype(plain->size())));
  if (utf8.hasError()) co_return std::nullopt;
  co_return text;
}

}  // namespace tarnwick::app
