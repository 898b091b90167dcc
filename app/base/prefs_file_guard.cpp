/*
 * Decides at start-up whether the preference file can be used, and renames it when two equal
 * readings are broken. checkAndRepairOnThisPlatform finds the path under a time limit, notes the
 * store's write count and awaits checkAndRepair, which works through the functions in Io and
 * judges bytes with brokenReason. The parsed content comes back through the `sound` pointer and
 * goes to PrefsFile::adopt; without it, PrefsFile::reload makes the store read the file itself.
 * Failures become a returned note instead of leaving as exceptions.
 */
#include "app/base/prefs_file_guard.h"

#include <QFile>
#include <QFileInfo>

#include "app/async/current_scheduler.h"
#include "app/async/spawn.h"
#include "app/async/with_timeout.h"
#include "app/base/json_text.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

// The timeout note spells out "3 秒" as fixed text, so the two must change together.
constexpr auto kLocateLimit = 3s;
// Slept between reads but not after the last: 10 attempts wait 9 × 300 = 2700 ms.
constexpr auto kRetryPause = 300ms;
constexpr auto kRecheckPause = 400ms;

// Offset of the first byte that is not part of well-formed UTF-8 (no
// overlong forms, no surrogates, nothing above U+10FFFF), or -1.
qsizetype firstInvalidUtf8(const QByteArray& bytes) {
  // Plain char may be signed, and bytes from 0x80 up would then fail the range comparisons below.
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
  const qsizetype n = bytes.size();
  qsizetype i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    int follow = 0;
    // Range of the first continuation byte only; four lead bytes narrow it, later bytes take the
    // full 0x80 to 0xBF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      follow = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      follow = 2;
      // E0 with a lower second byte is an overlong form, ED with a higher one a surrogate: ED A0
      // 80 would be U+D800.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      follow = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return i;
    }
    for (int j = 1; j <= follow; ++j) {
      // A sequence cut off by the end is reported at its lead byte: "{}" followed by E4 BD gives
      // 2.
      if (i + j >= n) return i;
      const unsigned char b = p[i + j];
      if (j == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return i;
    }
    i += follow + 1;
  }
  return -1;
}

QString fileNameOf(const QString& path) {
  // Without a separator both searches give -1, so mid(0) returns the whole path.
  const qsizetype cut =
      std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
  return path.mid(cut + 1);
}

QString checkFailed(const QString& error) {
  return QStringLiteral("设置文件体检出错（不影响启动）：") + error;
}

// What escaped a step of the check, for the note.
struct CheckError {
  QString text;
};

// A file that vanishes between the exists check and the read counts as missing here, so it is
// retried like a held one.
bool isFileSystemError(const FileRead& r) {
  return r.status == FileRead::Status::fileSystemError || r.status == FileRead::Status::missing;
}

}  // namespace

PrefsFileGuard::Io PrefsFileGuard::defaultIo() {
  Io io;
  io.locate = &PrefsFileGuard::locate;
  io.exists = [](const QString& path) { return QFileInfo::exists(path); };
  io.read = &readWholeFile;
  io.rename = [](const QString& from, const QString& to) -> std::optional<QString> {
    QFile file(from);
    // QFile::rename refuses a target that exists, so a backup made in the same second is not
    // overwritten and the broken file stays.
    if (file.rename(to)) return std::nullopt;
    return QStringLiteral("Cannot rename file, path = '%1' (%2)").arg(from, file.errorString());
  };
  return io;
}

QCoro::Task<std::optional<QString>> PrefsFileGuard::locate() {
  const QString path = PrefsFile::defaultPath();
  co_return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
}

QCoro::Task<std::optional<QString>> PrefsFileGuard::checkAndRepairOnThisPlatform(int attempts,
                                                                                 Io io) {
  // The outer optional is empty on a timeout, the inner one when there is no folder.
  std::optional<std::optional<QString>> located;
  try {
    located = co_await withTimeout(io.locate(), kLocateLimit);
  } catch (...) {
    co_return QStringLiteral("找设置文件目录出错（不影响启动）：") +
        describeException(std::current_exception());
  }
  if (!located) co_return QStringLiteral("找设置文件目录超过 3 秒没回，这次不体检");
  if (!*located || (*located)->isEmpty()) co_return std::nullopt;
  // Taken before the check reads: a write made during the check raises the count, and adopt() then
  // refuses the older reading.
  const quint64 writes = PrefsFile::instance().writes();
  std::optional<nlohmann::ordered_json> sound;
  const std::optional<QString> note = co_await checkAndRepair(**located, attempts, io, &sound);
  // A renamed file is gone; the store must not keep what it may have read.
  // A sound one is what the store reads next: it takes the check's reading.
  if (sound) {
    PrefsFile::instance().adopt(**located, std::move(*sound), writes);
  } else {
    PrefsFile::instance().reload();
  }
  co_return note;
}

QCoro::Task<std::optional<QString>> PrefsFileGuard::checkAndRepair(
    QString path, int attempts, Io io, std::optional<nlohmann::ordered_json>* sound) {
  try {
    if (!io.exists(path)) co_return std::nullopt;

    // 1. Read, retrying while the file is held by someone else.
    const int tries = std::max(attempts, 1);
    FileRead first;
    int reads = 0;
    QString lastError;
    while (reads < tries) {
      ++reads;
      first = io.read(path);
      if (first.isOk()) break;
      if (!isFileSystemError(first)) throw CheckError{first.error};
      // Kept apart from `first`, which a later successful read replaces; the retry note still
      // needs the last failure's text.
      lastError = first.error;
      if (reads < tries) co_await scheduler().sleep(kRetryPause);
    }
    if (!first.isOk()) {
      co_return QStringLiteral("设置文件读不出来（试了 ") + QString::number(reads) +
          QStringLiteral(" 次，可能被杀毒软件占着）：") + lastError +
          QStringLiteral(" —— 先用默认设置打开界面，等它放手后会自动重新读");
    }
    // `reads` includes the successful one: two failures and a success make it 3, noted as 2
    // failures and a third try.
    const QString retryPart =
        reads > 1 ? QStringLiteral("（前 ") + QString::number(reads - 1) +
                        QStringLiteral(" 次被占用，第 ") + QString::number(reads) +
                        QStringLiteral(" 次才读到：") + lastError + QStringLiteral("）")
                  : QString();
    const std::optional<QString> retryNote =
        retryPart.isEmpty() ? std::nullopt
                            : std::optional<QString>(QStringLiteral("设置文件") + retryPart);

    // 2. Healthy: done.
    const std::optional<QString> reason = brokenReason(first.bytes, sound);
    if (!reason) co_return retryNote;

    // 3. Broken: look again a moment later; a file in the middle of being
    //    written is left alone.
    co_await scheduler().sleep(kRecheckPause);
    const FileRead second = io.read(path);
    if (!second.isOk()) {
      if (!isFileSystemError(second)) throw CheckError{second.error};
      co_return QStringLiteral("设置文件看着是坏的（") + *reason +
          QStringLiteral("），复查时又读不出来（") + second.error +
          QStringLiteral("），这次先不动它");
    }
    if (second.bytes != first.bytes) {
      // Changed content is judged without `sound`, so even when it is healthy the store reads the
      // file itself afterwards.
      if (brokenReason(second.bytes)) {
        co_return QStringLiteral("设置文件看着是坏的（") + *reason +
            QStringLiteral("），但复查时内容变了（可能正被别的程序写），这次先不动它");
      }
      co_return retryNote;
    }

    // 4. Broken the same way twice: move it aside, keeping it for support.
    const QString size = QString::number(first.bytes.size());
    const QString backup = backupPath(path, scheduler().wallNow());
    if (const std::optional<QString> error = io.rename(path, backup)) {
      co_return QStringLiteral("设置文件坏了（") + *reason + QStringLiteral("，") + size +
          QStringLiteral(" 字节），改名备份失败：") + *error;
    }
    co_return QStringLiteral("设置文件坏了（") + *reason + QStringLiteral("，") + size +
        QStringLiteral(" 字节）") + retryPart + QStringLiteral("，已改名备份成 ") +
        fileNameOf(backup) + QStringLiteral("，这次按全新设置启动（要重新登录）");
  } catch (const CheckError& e) {
    co_return checkFailed(e.text);
  } catch (...) {
    co_return checkFailed(describeException(std::current_exception()));
  }
}

std::optional<QString> PrefsFileGuard::brokenReason(const QByteArray& bytes) {
  return brokenReason(bytes, nullptr);
}

std::optional<QString> PrefsFileGuard::brokenReason(const QByteArray& bytes,
                                                    std::optional<nlohmann::ordered_json>* parsed) {
  // Runs before the parser so that a bad byte is named with its value and offset.
  if (const qsizetype bad = firstInvalidUtf8(bytes); bad >= 0) {
    return QStringLiteral("Invalid UTF-8 byte 0x%1 (at offset %2)")
        .arg(static_cast<unsigned char>(bytes.at(bad)), 2, 16, QLatin1Char('0'))
        .arg(bad);
  }
  // An empty file is sound but leaves `parsed` unset, which ends in a reload. Blanks alone go on
  // to the parser and count as broken.
  if (bytes.isEmpty()) return std::nullopt;
  QString error;
  std::optional<nlohmann::ordered_json> value = json_text::parseUtf8(bytes, &error);
  if (!value) return error;
  if (value->is_object()) {
    // Only top-level values are looked at: {"a":{"b":null}} passes.
    for (const auto& item : value->items()) {
      if (item.value().is_null()) return QStringLiteral("有设置项的值是空的（null）");
    }
  }
  if (parsed != nullptr) *parsed = std::move(value);
  return std::nullopt;
}

QString PrefsFileGuard::backupPath(const QString& path, const QDateTime& localTime) {
  return path + QStringLiteral(".broken-") +
         localTime.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
}

}  // namespace tarnwick::app
