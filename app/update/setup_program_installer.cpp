/*
 * Installs a verified package by unpacking the setup program inside it, checking it and starting
 * it. install() asks target() whether this is an installed copy, then passes through
 * checkAndStart(), unpackAndStart() and launch(), which waits for the setup program to create a
 * ".started" file or to exit. Refusals come back as InstallOutcome values, and the extraction
 * folder is removed unless the hand-off succeeded. After a hand-off the running program, its exit
 * and its folder are kept in members, where afterHandOff() picks them up to report a setup that
 * ended while the application was still running.
 */
#include "app/update/setup_program_installer.h"

#include <exception>
#include <utility>
#include <stdexcept>

#include "app/async/current_scheduler.h"
#include "app/base/brand_config.h"
#include "app/base/json_text.h"
#include "app/update/setup_signature.h"

#ifndef TARNWICK_UPDATE_PUBLISHER_PIN
#error "TARNWICK_UPDATE_PUBLISHER_PIN must be defined by the build"
#endif

namespace tarnwick::app {
namespace {

InstallFailed failed(const char* code, const QString& detail) {
  return InstallFailed{QString::fromLatin1(code), detail};
}

// Returns the trimmed text, or an empty string when the key is missing or holds something other
// than a string. Callers cannot tell these cases apart, so they must not accept an empty value as
// a match.
QString jsonText(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return json_text::qstr(it->get_ref<const std::string&>()).trimmed();
}

}  // namespace

QString InstallFailed::text() const {
  return QStringLiteral("InstallFailed(") + code + QStringLiteral(", ") + detail + u')';
}

// The product name is loaded each time it is asked for, while the publisher pin is fixed by the
// build.
SetupProgramInstaller::Options SetupProgramInstaller::Options::forThisApplication() {
  Options options;
  options.productName = []() -> QCoro::Task<QString> {
    co_return (co_await BrandConfig::loadLocal()).appName;
  };
  options.publisherPin = QByteArrayLiteral(TARNWICK_UPDATE_PUBLISHER_PIN);
  return options;
}

SetupProgramInstaller::SetupProgramInstaller(InstallPlatform& platform, Options options)
    : platform_(platform), options_(std::move(options)) {}

SetupProgramInstaller::~SetupProgramInstaller() = default;

// Two marker files beside the executable settle the question without a look at the registry; both
// must be there. Otherwise an uninstall entry has to match the product name and this folder.
QCoro::Task<bool> SetupProgramInstaller::installedCopy(QString appFolder) {
  if (platform_.fileExists(appFolder + u'/' + QLatin1String(kUninstallerMarker)) &&
      platform_.fileExists(appFolder + u'/' + QLatin1String(kInstallHelperMarker)))
    co_return true;
  const QString productName = co_await options_.productName();
  QList<UninstallEntry> entries = platform_.uninstallEntries(RegistryView::view64);
  // A 32-bit setup program registers in a separate view of the registry, so both views are
  // searched.
  entries += platform_.uninstallEntries(RegistryView::view32);
  co_return uninstallEntryMatches(entries, productName, appFolder);
}

// Any doubt, including an exception from the platform or from the product name, gives an empty
// target, which callers see as unsupported. With the product word "Tarnwick", the staging folder
// is "Tarnwick/update" under the local data folder.
QCoro::Task<UpdateTarget> SetupProgramInstaller::target() {
  try {
    // The word becomes part of a path below and of the expected setup name later, so it is checked
    // before either use.
    if (!validProductWord(options_.productWord)) co_return UpdateTarget{};
    const QString localData = platform_.localDataFolder();
    if (!isAbsolutePath(localData)) co_return UpdateTarget{};
    const QString appFolder = parentFolder(platform_.executablePath());
    if (!isAbsolutePath(appFolder)) co_return UpdateTarget{};
    if (!co_await installedCopy(appFolder)) co_return UpdateTarget{};
    co_return UpdateTarget{UpdateInstallKind::setupProgram, QStringLiteral("linux"),
                           localData + u'/' + options_.productWord + QStringLiteral("/update"),
                           QStringLiteral(".zip"),
                           QStringLiteral("linux installed copy at ") + appFolder};
  } catch (const std::exception&) {
    co_return UpdateTarget{};
  }
}

QCoro::Task<InstallOutcome> SetupProgramInstaller::install(VerifiedPackage package) {
  // Asked again for each install, so an earlier answer is not relied on if the installation has
  // changed since.
  const UpdateTarget target = co_await this->target();
  if (!target.supported()) co_return failed("unsupported", {});
  // The version is checked first because the setup's file name and its metadata are later compared
  // with it.
  if (!validVersion(package.version) || !isAbsolutePath(package.zipPath) ||
      !package.zipPath.endsWith(QStringLiteral(".zip"), Qt::CaseInsensitive) ||
      !platform_.fileExists(package.zipPath))
    co_return failed("invalidPackage", QStringLiteral("missing zip or invalid version"));
  co_return co_await checkAndStart(std::move(package), target);
}

QCoro::Task<InstallOutcome> SetupProgramInstaller::checkAndStart(VerifiedPackage package,
                                                                 UpdateTarget target) {
  // Lives in this frame and is filled in by reference, so the folder is known here even when
  // unpacking stops halfway. unpackAndStart() is awaited to its end before this frame goes away,
  // which keeps the reference valid.
  QString folder;
  QCoro::Task<InstallOutcome> starting = unpackAndStart(std::move(package), target, folder);
  const InstallOutcome outcome = co_await starting;
  // A refused or failed hand-off removes what it unpacked at once: a retry
  // unpacks again, and each copy may be as large as the ceiling allows.
  if (!std::holds_alternative<InstallHandedOff>(outcome) && !folder.isEmpty())
    platform_.removeExtractionFolder(folder);
  co_return outcome;
}

QCoro::Task<InstallOutcome> SetupProgramInstaller::unpackAndStart(VerifiedPackage package,
                                                                  UpdateTarget target,
                                                                  QString& folder) {
  const QString version = package.version;
  std::unique_ptr<ExtractedSetup> setup;
  try {
    // Set before anything else can fail, so that the caller can remove the folder after each later
    // refusal.
    folder = platform_.makeExtractionFolder(target.stagingDir);
    const QString word = options_.productWord;
    const qint64 maxSize = maxSetupBytes;
    // The callback judges the zip's listing and returns a reason to refuse it, or an empty string
    // to accept. The count comes first because the later checks read the front entry, which an
    // empty list does not have.
    setup = platform_.extractSetup(
        package.zipPath, folder, maxSize,
        [&word, &version, maxSize](const QList<ZipEntry>& entries) -> QString {
          if (entries.size() != 1) return QStringLiteral("zip must contain exactly one entry");
          if (!validInstallerName(entries.front().name, word, version) || entries.front().size <= 0)
            return QStringLiteral("not a root setup exe");
          if (entries.front().size > maxSize) return QStringLiteral("installer is too large");
          return {};
        });
    // Sealed: every check below reads the bytes that are started.
    const QByteArrayView bytes = setup->bytes();
    const nlohmann::json metadata = readSetupMetadata(bytes);

    if (!validInstallerName(setup->name(), options_.productWord, version))
      co_return failed("invalidPackage", QStringLiteral("installer is not a root setup exe"));
    const QString productName = (co_await options_.productName()).trimmed();
    // An empty product name is refused outright: jsonText() gives an empty string for a missing
    // value too, so the two would otherwise compare as equal.
    if (productName.isEmpty() || jsonText(metadata, "productName") != productName)
      co_return failed("packageMismatch", QStringLiteral("installer product name differs"));
    const auto fileVersion = metadata.find("fileVersion");
    // The text version must be equal and the file version must match as well; the test against
    // end() comes before the iterator is read.
    if (jsonText(metadata, "productVersion") != version || fileVersion == metadata.end() ||
        !matchesFileVersion(*fileVersion, version))
      co_return failed("invalidPackage", QStringLiteral("installer version differs"));
    if (!platform_.fileExists(setup->path()))
      co_return failed("invalidPackage", QStringLiteral("extracted installer missing"));
    // launch() takes this file as the sign of a hand-off, so one that is already there would count
    // as success before the setup program had done anything.
    if (platform_.fileExists(setup->path() + QStringLiteral(".started")))
      co_return failed("launchFailed", QStringLiteral("unexpected old handshake"));

    const QString signatureProblem = verifySetupSignature(bytes, options_.publisherPin);
    // An empty text means the signature was accepted; otherwise it holds the reason that is passed
    // on.
    if (!signatureProblem.isEmpty()) co_return failed("signatureMismatch", signatureProblem);
  } catch (const std::exception& e) {
    // A refusal by the listing callback arrives here too, with its reason as the exception's
    // message.
    co_return failed("invalidPackage", QString::fromUtf8(e.what()));
  }
  // launch() holds the setup by reference, so this frame, which owns it, has to stay until the
  // launch is finished.
  QCoro::Task<InstallOutcome> launching = launch(*setup, folder);
  co_return co_await launching;
}

// Starts the setup program and looks for its handshake file at each poll interval. There is no
// time limit: the loop goes on until the file appears or the program has exited.
QCoro::Task<InstallOutcome> SetupProgramInstaller::launch(ExtractedSetup& setup, QString folder) {
  std::unique_ptr<SetupRun> run;
  try {
    const std::optional<QString> language =
        texts ? std::optional<QString>(texts->language) : std::nullopt;
    run = platform_.start(setup, installerArgumentsFor(language), folder);
  } catch (const std::exception& e) {
    co_return failed("launchFailed", QString::fromUtf8(e.what()));
  }
  const Completion<int> exit = run->exited();
  const QString handshake = setup.path() + QStringLiteral(".started");
  while (true) {
    // Seen exited before this look at the file: the look below is the
    // last one that can still find the handshake.
    const bool exited = exit.isDone();
    if (platform_.fileExists(handshake)) {
      // The run moves into a member so that it outlives this coroutine, and its exit stays
      // available to afterHandOff().
      handedOff_ = std::move(run);
      handOffExit_ = exit;
      handedOffFolder_ = folder;
      co_return InstallHandedOff{};
    }
    if (exited) break;
    co_await scheduler().sleep(kPollInterval);
  }
  // Stays -1 when the exit itself ends in an exception, so the message still carries a number.
  int code = -1;
  try {
    code = co_await exit;
  } catch (const std::exception&) {
  }
  // Code 2 before the handshake means cancelled; with 1, for example, the detail ends in "before
  // handshake: 1".
  if (code == 2) co_return InstallCancelled{};
  co_return failed("launchFailed",
                   QStringLiteral("installer exited before handshake: ") + QString::number(code));
}

QCoro::Task<InstallFailed> SetupProgramInstaller::afterHandOff() {
  if (!handedOff_) {
    // Without a hand-off there is nothing to report, so this waits on a completion that nothing
    // here finishes. The return below it only completes the function's form.
    co_await Completion<int>();
    co_return InstallFailed{};
  }
  const Completion<int> exit = handOffExit_;
  InstallFailed failure;
  try {
    // Even code 0 is a failure here, because the application was still running to see it.
    const int code = co_await exit;
    failure = failed("launchFailed", QStringLiteral("installer exited (") + QString::number(code) +
                                         QStringLiteral(") after hand-off, app still running"));
  } catch (const std::exception& e) {
    failure = failed("launchFailed", QStringLiteral("installer lost after hand-off: ") +
                                         QString::fromUtf8(e.what()));
  }
  // The hand-off failed: what was unpacked for it goes now, as after a
  // refusal, or each retry would leave one more copy.
  const QString folder = std::exchange(handedOffFolder_, QString());
  if (!folder.isEmpty()) platform_.removeExtractionFolder(folder);
  co_return failure;
}

QCoro::Task<InstallPermission> SetupProgramInstaller::installPermission() {
  co_return InstallPermission::granted;
}

}  // namespace tarnwick::app
