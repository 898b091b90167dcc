#include "app/base/prefs_file.h"

#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QStringList>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "app/async/installed.h"
#include "app/async/on_worker.h"
#include "app/async/spawn.h"
#include "app/base/diag_log.h"
#include "app/base/json_text.h"
#include "platform/atomic_file.h"
#include "platform/folders.h"

namespace tarnwick::app {
namespace {

using Json = nlohmann::ordered_json;

std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Puts the file's bytes in place through `writer`, or by a flushed replace-
// write when there is none; the background write calls it on its worker.
platform::OpResult putFile(const FileWriter& writer, const std::string& path,
                           std::string_view bytes) {
  if (writer) return writer(path, bytes);
  platform::OpResult result = platform::EnsureDir(folderOf(path), 0700);
  if (result.ok) result = platform::WriteFileAtomic(path, bytes, 0600);
  return result;
}

std::string bytesOf(const Json& data) {
  return data.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void applyChanges(Json& data, const std::vector<PrefsFile::Change>& changes) {
  for (const auto& [key, value] : changes) {
    if (value) {
      data[json_text::utf8(key)] = *value;
    } else {
      data.erase(json_text::utf8(key));
    }
  }
}

}  // namespace

// The one thread that makes the bytes of background writes and puts them on
// disk, from a copy of memory taken when each was launched. It is started
// with the first background write and kept until the file goes, so writing
// starts no thread; it ends after the writes handed to it.
class PrefsFile::Writer {
 public:
  struct Job {
    QPromise<platform::OpResult> promise;
    std::string path;
    Json data;
    FileWriter writer;
  };

  Writer() : thread_([this] { run(); }) {}
  ~Writer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void post(Job job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
  }

 private:
  void run() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job.promise.addResult(putFile(job.writer, job.path, bytesOf(job.data)));
      job.promise.finish();
      --gWorkersInFlight;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once the rest is ready
};

// One background write of the whole file. Its promise is made with it, so
// callers can wait for a write that is only due; the worker takes it over
// at launch and reports the disk's result through it.
struct PrefsFile::Flight {
  std::optional<QPromise<platform::OpResult>> promise;
  QFuture<platform::OpResult> disk;
  bool settled = false;
  bool ok = false;
};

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

PrefsFile::PrefsFile() : self_(std::make_shared<PrefsFile*>(this)) {}

PrefsFile::~PrefsFile() {
  *self_ = nullptr;
  if (inFlight_) inFlight_->disk.waitForFinished();
  if (due_) finishUnlaunched(due_, false);
  worker_.reset();
}

void PrefsFile::reload() {
  waitForBackground();
  loaded_ = false;
}

void PrefsFile::adopt(const QString& path, nlohmann::ordered_json content, quint64 writesAtRead) {
  waitForBackground();
  loaded_ = false;
  if (path.isEmpty() || path != defaultPath() || reader_ || writes_ != writesAtRead ||
      !content.is_object()) {
    return;
  }
  loadedPath_ = path;
  data_ = std::move(content);
  loaded_ = true;
  readFailing_ = false;
}

void PrefsFile::setReader(FileReader reader) {
  waitForBackground();
  reader_ = std::move(reader);
  loaded_ = false;
}

void PrefsFile::setWriter(FileWriter writer) {
  waitForBackground();
  writer_ = std::move(writer);
}

void PrefsFile::noteFailure(bool& flag, const QString& line) {
  if (flag) return;
  flag = true;
  DiagLog::add(line);
}

bool PrefsFile::ensureLoaded() {
  const QString path = defaultPath();
  if (path != loadedPath_) {
    waitForBackground();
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

bool PrefsFile::readyToWrite() {
  if (!ensureLoaded()) {
    noteFailure(writeFailing_, QStringLiteral("设置文件读不出来,写入先不做(免得盖掉原有设置)"));
    return false;
  }
  if (loadedPath_.isEmpty()) {
    noteFailure(writeFailing_, QStringLiteral("找不到设置文件目录,设置这次不落盘"));
    return false;
  }
  return true;
}

void PrefsFile::noteWrite(const platform::OpResult& result) {
  if (result.ok) {
    writeFailing_ = false;
    return;
  }
  noteFailure(writeFailing_, QStringLiteral("写设置文件失败: op=%1 err=%2")
                                 .arg(QString::fromStdString(result.op))
                                 .arg(result.err));
}

bool PrefsFile::write(const std::vector<Change>& changes) {
  ++writes_;
  if (!readyToWrite()) return false;
  // The background write on its way must land first, or its older bytes
  // would replace these.
  if (inFlight_) settle(inFlight_, false);
  Json next = data_;
  applyChanges(next, changes);
  const std::string path = loadedPath_.toStdString();
  const std::string bytes = bytesOf(next);
  const platform::OpResult result = putFile(writer_, path, bytes);
  noteWrite(result);
  if (!result.ok) {
    // Background changes stay in memory; the one due carries them.
    if (due_) launch(std::exchange(due_, nullptr));
    return false;
  }
  data_ = std::move(next);
  // These bytes hold every background change made so far.
  if (due_) finishUnlaunched(std::exchange(due_, nullptr), true);
  return true;
}

QCoro::Task<bool> PrefsFile::writeInBackground(std::vector<Change> changes) {
  ++writes_;
  if (!readyToWrite()) co_return false;
  applyChanges(data_, changes);
  std::shared_ptr<Flight> flight;
  if (inFlight_) {
    if (!due_) due_ = newFlight();
    flight = due_;
  } else {
    flight = newFlight();
    launch(flight);
  }
  const std::shared_ptr<PrefsFile*> self = self_;
  co_await flight->disk;
  if (!*self) co_return false;
  (*self)->settle(flight, true);
  co_return flight->ok;
}

std::shared_ptr<PrefsFile::Flight> PrefsFile::newFlight() {
  auto flight = std::make_shared<Flight>();
  flight->promise.emplace();
  flight->promise->start();
  flight->disk = flight->promise->future();
  return flight;
}

void PrefsFile::launch(std::shared_ptr<Flight> flight) {
  inFlight_ = flight;
  // The writer makes the bytes from a copy of memory as it is now and owns
  // everything it touches; only the copy is made here. It counts among the
  // workers a virtual clock's settle() waits for.
  if (!worker_) worker_ = std::make_unique<Writer>();
  ++gWorkersInFlight;
  worker_->post({std::move(*flight->promise), loadedPath_.toStdString(), data_, writer_});
  flight->promise.reset();
  // Moves the queue on even when every caller waiting for it is gone.
  spawn(watch(self_, std::move(flight)), QStringLiteral("background preference write"));
}

QCoro::Task<> PrefsFile::watch(std::shared_ptr<PrefsFile*> self, std::shared_ptr<Flight> flight) {
  co_await flight->disk;
  if (*self) (*self)->settle(flight, true);
}

// Takes in the result of a launched write, once: reports it and, unless
// `startDue` is false, starts the write due after it. The state is brought
// up to date before the report, which may write the file itself (the
// diagnostic log keeps its ring there).
void PrefsFile::settle(std::shared_ptr<Flight> flight, bool startDue) {
  if (flight->settled) return;
  flight->disk.waitForFinished();  // at once, but for a synchronous write
  flight->settled = true;
  const platform::OpResult result = flight->disk.result();
  flight->ok = result.ok;
  const bool wasInFlight = inFlight_ == flight;
  if (wasInFlight) inFlight_.reset();
  noteWrite(result);
  if (wasInFlight && startDue && due_ && !inFlight_) launch(std::exchange(due_, nullptr));
}

// Ends a write that was due but is not needed: another write carried its
// changes, or they were forgotten with what was read.
void PrefsFile::finishUnlaunched(const std::shared_ptr<Flight>& flight, bool ok) {
  flight->settled = true;
  flight->ok = ok;
  flight->promise->addResult(ok ? platform::OpResult::Success()
                                : platform::OpResult::Failure("dropped", 0));
  flight->promise->finish();
  flight->promise.reset();
}

// Before what was read is forgotten or the file moves: the write on its way
// lands first, and the one due is dropped with the memory it was made for.
void PrefsFile::waitForBackground() {
  if (inFlight_) settle(inFlight_, false);
  if (due_) finishUnlaunched(std::exchange(due_, nullptr), false);
}

bool PrefsFile::setString(const QString& key, const QString& value) {
  return write({{key, Json(json_text::utf8(value))}});
}

bool PrefsFile::setInt(const QString& key, qint64 value) {
  return write({{key, Json(static_cast<std::int64_t>(value))}});
}

bool PrefsFile::setBool(const QString& key, bool value) { return write({{key, Json(value)}}); }

bool PrefsFile::remove(const QString& key) { return write({{key, std::nullopt}}); }

void PrefsFile::forget(const QString& key) {
  if (ensureLoaded()) data_.erase(json_text::utf8(key));
}

}  // namespace tarnwick::app
