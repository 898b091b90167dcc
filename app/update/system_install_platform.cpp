/*
 * Carries out the install steps with Qt and the platform layer. An extraction yields a HeldSetup
 * that keeps its file open, and start() takes that same object back, because it needs the
 * descriptor as well as the path. The started child is wrapped in a ChildSetupRun, which turns the
 * end of the process into a completion. Failures that the platform layer reports as texts or codes
 * leave here as std::runtime_error, except in the registry reader, which skips the key instead.
 */
#include "app/update/system_install_platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <stdexcept>

#include "app/async/current_scheduler.h"
#include "app/base/json_text.h"
#include "platform/child_process.h"
#include "platform/folders.h"
#include "platform/setup_package.h"

namespace tarnwick::app {
namespace {

// Ties the held file's lifetime to the setup object. bytes() hands out a view, not a copy, so the
// object must stay alive while a caller reads it.
class HeldSetup final : public ExtractedSetup {
 public:
  explicit HeldSetup(platform::HeldFile file) : file_(std::move(file)) {}
  QString name() const override { return QFileInfo(path()).fileName(); }
  QString path() const override { return QString::fromStdString(file_.path()); }
  QByteArrayView bytes() const override {
    const std::string_view held = file_.bytes();
    return QByteArrayView(held.data(), static_cast<qsizetype>(held.size()));
  }
  int fd() const { return file_.fd(); }

 private:
  platform::HeldFile file_;
};

class ChildSetupRun final : public SetupRun {
 public:
  explicit ChildSetupRun(std::unique_ptr<platform::ChildProcess> child)
      : child_(std::move(child)) {
    // A negative descriptor means there is nothing to watch, so the child is polled every 250 ms
    // instead. Both ways end in noteExit(), and both capture this.
    if (child_->exitFd() >= 0) {
      notifier_ = std::make_unique<QSocketNotifier>(child_->exitFd(), QSocketNotifier::Read);
      QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { noteExit(); });
    } else {
      poll_ = scheduler().periodic(std::chrono::milliseconds(250), [this] { noteExit(); });
    }
  }

  Completion<int> exited() const override { return exit_; }

 private:
  // May run while the child is still alive and then just waits for the next call. After the end
  // the notifier is switched off first, since a descriptor that stays readable would fire again
  // and again.
  void noteExit() {
    if (child_->running()) return;
    if (notifier_) notifier_->setEnabled(false);
    poll_.cancel();
    // A child that ended without a known code fails the completion, so whoever waits on exited()
    // is still woken.
    if (const auto code = child_->exitCode()) {
      exit_.complete(static_cast<int>(*code));
    } else {
      exit_.fail(std::make_exception_ptr(std::runtime_error("exit code unknown")));
    }
  }

  // Declared before notifier_: members are destroyed in reverse order, so the notifier goes before
  // the child that supplied its descriptor.
  std::unique_ptr<platform::ChildProcess> child_;
  std::unique_ptr<QSocketNotifier> notifier_;
  TimerHandle poll_;
  Completion<int> exit_;
};

// Keeps two cases apart: a missing file gives a null string, while a file that exists but cannot
// be opened throws and makes readUninstallView drop the whole key.
QString readValue(const QDir& key, const char* name) {
  QFile file(key.filePath(QString::fromLatin1(name)));
  if (!file.exists()) return {};
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("unreadable value");
  return json_text::qstr(file.readAll());
}

}  // namespace

SystemInstallPlatform::SystemInstallPlatform(QString registryRoot)
    : registryRoot_(registryRoot.isEmpty()
                        ? QString::fromStdString(platform::ProgramDataDir()) +
                              QStringLiteral("/uninstall")
                        : std::move(registryRoot)) {}

QString SystemInstallPlatform::executablePath() {
  return QCoreApplication::applicationFilePath();
}

QString SystemInstallPlatform::localDataFolder() {
  return QString::fromStdString(platform::LocalAppDataDir());
}

bool SystemInstallPlatform::fileExists(const QString& path) { return QFileInfo::exists(path); }

QList<UninstallEntry> SystemInstallPlatform::readUninstallView(const QString& viewFolder) {
  QList<UninstallEntry> entries;
  const QDir view(viewFolder);
  for (const QString& key : view.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
    const QDir folder(view.filePath(key));
    try {
      // The three values are read before append() runs, so a read that throws leaves no
      // half-filled entry in the list.
      entries.append({key, readValue(folder, "DisplayName"), readValue(folder, "InstallLocation"),
                      readValue(folder, "App Path")});
    } catch (const std::runtime_error&) {
    }
  }
  return entries;
}

QList<UninstallEntry> SystemInstallPlatform::uninstallEntries(RegistryView view) {
  return readUninstallView(registryRoot_ + (view == RegistryView::view64
                                                ? QStringLiteral("/view64")
                                                : QStringLiteral("/view32")));
}

QString SystemInstallPlatform::makeExtractionFolder(const QString& stagingDir) {
  std::string error;
  const std::string folder = platform::MakePrivateFolder(stagingDir.toStdString(), "installer-", &error);
  if (folder.empty()) throw std::runtime_error(error);
  return QString::fromStdString(folder);
}

// The result is dropped, so a folder that cannot be removed completely does not fail the caller.
void SystemInstallPlatform::removeExtractionFolder(const QString& folder) {
  QDir(folder).removeRecursively();
}

// The platform layer calls back with the zip's listing, which is converted for `check`; the answer
// goes back as UTF-8. An empty failure text means success, and just then is the file moved into a
// HeldSetup.
std::unique_ptr<ExtractedSetup> SystemInstallPlatform::extractSetup(
    const QString& zipPath, const QString& folder, qint64 maxSize,
    const std::function<QString(const QList<ZipEntry>&)>& check) {
  platform::HeldFile file;
  const std::string failure = platform::ExtractSoleZipEntry(
      zipPath.toStdString(), folder.toStdString(), maxSize,
      [&check](const std::vector<platform::ZipEntryInfo>& infos) {
        QList<ZipEntry> entries;
        for (const auto& info : infos) entries.append({json_text::qstr(info.name), info.size});
        return check(entries).toStdString();
      },
      &file);
  if (!failure.empty()) throw std::runtime_error(failure);
  return std::make_unique<HeldSetup>(std::move(file));
}

std::unique_ptr<SetupRun> SystemInstallPlatform::start(ExtractedSetup& setup,
                                                       const QStringList& args,
                                                       const QString& workDir) {
  // Another ExtractedSetup implementation has no descriptor to pass on, so it is refused before
  // anything is started.
  auto* held = dynamic_cast<HeldSetup*>(&setup);
  if (held == nullptr) throw std::runtime_error("installer was not extracted here");
  platform::ChildProcessSpec spec;
  spec.exePath = held->path().toStdString();
  for (const QString& arg : args) spec.args.push_back(arg.toStdString());
  for (const QString& entry : QProcessEnvironment::systemEnvironment().toStringList())
    spec.environment.push_back(entry.toStdString());
  spec.workDir = workDir.toStdString();
  spec.detached = true;
  // Hands over the file held since extraction along with its path.
  spec.exeFd = held->fd();
  platform::OpResult failure;
  std::unique_ptr<platform::ChildProcess> child = platform::ChildProcess::Start(spec, &failure);
  if (!child)
    throw std::runtime_error("cannot start the installer: " + failure.op + " " +
                             std::to_string(failure.err));
  return std::make_unique<ChildSetupRun>(std::move(child));
}

}  // namespace tarnwick::app
