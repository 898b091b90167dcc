#include "app/base/prefs_file.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "app/async/installed.h"
#include "app/base/diag_log.h"
#include "app/base/json_text.h"
#include "platform/atomic_file.h"
#include "platform/folders.h"

namespace tarnwick::app {
namespace {

using Json = nlohmann::ordered_json;

QString folderOf(const QString& path) { return path.left(path.lastIndexOf(QLatin1Char('/'))); }

}  // namespace

FileRead readWholeFile(const QString& path) {
  QFile file(path);
  if (!file.exists()) {
    return {FileRead::Status::missing, {}, QStringLiteral("No such file, path = '%1'").arg(path)};
  }
  if (!file.open(QIODevice::ReadOnly)) {
    return {FileRead::Status::fileSystemError,
            {},
            QStringLiteral("Cannot open file, path = '%1' (%2)").arg(path, file.errorString())};
  }
  QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    return {FileRead::Status::fileSystemError,
            {},
            QStringLiteral("Cannot read file, path = '%1' (%2)").arg(path, file.errorString())};
  }
  return {FileRead::Status::ok, std::move(bytes), {}};
}

PrefsFile& PrefsFile::instance() { return Installed<PrefsFile>::get("the preference file"); }

QString PrefsFile::defaultPath() {
  const QString base = QString::fromStdString(platform::UserConfigDir());
  if (base.isEmpty()) return {};
  return base + QLatin1Char('/') +
         QString::fromUtf8(platform::kProductFolderName.data(),
                           platform::kProductFolderName.size()) +
         QLatin1Char('/') + QLatin1String(kFileName);
}

PrefsFile::PrefsFile() = default;

void PrefsFile::reload() { loaded_ = false; }

void PrefsFile::setReader(FileReader reader) {
  reader_ = std::move(reader);
  loaded_ = false;
}

void PrefsFile::noteFailure(bool& flag, const QString& line) {
  if (flag) return;
  flag = true;
  DiagLog::add(line);
}

bool PrefsFile::ensureLoaded() {
  const QString path = defaultPath();
  if (path != loadedPath_) {
    loadedPath_ = path;
    loaded_ = false;
  }
  if (loaded_) return true;
  data_ = Json::object();
  if (path.isEmpty()) {
    loaded_ = true;  // nothing to read; writes fail for want of a place
    return true;
  }
  const FileRead read = reader_ ? reader_(path) : readWholeFile(path);
  if (read.status == FileRead::Status::missing) {
    loaded_ = true;
    readFailing_ = false;
    return true;
  }
  if (!read.isOk()) {
    noteFailure(readFailing_, QStringLiteral("读设置文件失败,先按默认值,不覆盖它: ") + read.error);
    return false;
  }
  if (read.bytes.trimmed().isEmpty()) {
    loaded_ = true;
    readFailing_ = false;
    return true;
  }
  QString error;
  std::optional<Json> parsed = json_text::parseUtf8(read.bytes, &error);
  if (!parsed) {
    noteFailure(readFailing_,
                QStringLiteral("设置文件不是合法 JSON,先按默认值,不覆盖它: ") + error);
    return false;
  }
  readFailing_ = false;
  loaded_ = true;
  if (parsed->is_object()) {
    data_ = std::move(*parsed);
  } else {
    DiagLog::add(QStringLiteral("设置文件不是 JSON 对象,按空设置处理,下次写入时整个替换"));
  }
  return true;
}

const nlohmann::ordered_json* PrefsFile::find(const QString& key) {
  if (!ensureLoaded()) return nullptr;
  const auto it = data_.find(json_text::utf8(key));
  return it == data_.end() ? nullptr : &*it;
}

std::optional<QString> PrefsFile::getString(const QString& key) {
  const Json* value = find(key);
  if (!value) return std::nullopt;
  return json_text::stringOf(*value);
}

std::optional<qint64> PrefsFile::getInt(const QString& key) {
  const Json* value = find(key);
  if (!value || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned() && value->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) {
    return std::nullopt;
  }
  return value->get<qint64>();
}

std::optional<bool> PrefsFile::getBool(const QString& key) {
  const Json* value = find(key);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

bool PrefsFile::write(const std::vector<Change>& changes) {
  if (!ensureLoaded()) {
    noteFailure(writeFailing_, QStringLiteral("设置文件读不出来,写入先不做(免得盖掉原有设置)"));
    return false;
  }
  if (loadedPath_.isEmpty()) {
    noteFailure(writeFailing_, QStringLiteral("找不到设置文件目录,设置这次不落盘"));
    return false;
  }
  Json next = data_;
  for (const auto& [key, value] : changes) {
    if (value) {
      next[json_text::utf8(key)] = *value;
    } else {
      next.erase(json_text::utf8(key));
    }
  }
  const std::string bytes = next.dump(-1, ' ', false, Json::error_handler_t::replace);
  const std::string path = loadedPath_.toStdString();
  platform::OpResult result = platform::EnsureDir(folderOf(loadedPath_).toStdString(), 0700);
  if (result.ok) result = platform::WriteFileAtomic(path, bytes, 0600);
  if (!result.ok) {
    noteFailure(writeFailing_, QStringLiteral("写设置文件失败: op=%1 err=%2")
                                   .arg(QString::fromStdString(result.op))
                                   .arg(result.err));
    return false;
  }
  writeFailing_ = false;
  data_ = std::move(next);
  return true;
}

bool PrefsFile::setString(const QString& key, const QString& value) {
  return write({{key, Json(json_text::utf8(value))}});
}

bool PrefsFile::setInt(const QString& key, qint64 value) {
  return write({{key, Json(static_cast<std::int64_t>(value))}});
}

bool PrefsFile::setBool(const QString& key, bool value) { return write({{key, Json(value)}}); }

bool PrefsFile::remove(const QString& key) { return write({{key, std::nullopt}}); }

}  // namespace tarnwick::app
