/*
 * Plays a setup package's way from archive to running program in memory, with its state in public
 * members a test fills and reads. makeExtractionFolder makes up a folder name, extractSetup builds
 * a setup object under it, and start records that object's path and arguments. The files set links
 * the steps: extractSetup adds the setup's path, fileExists looks it up and removeExtractionFolder
 * takes it out again.
 */
#pragma once

// An in-memory install platform: files are names in a set, packages are
// lists of entries, and a started setup program is a record whose exit the
// test decides.
//
//   FakeInstallPlatform sys;
//   sys.packages["/dl/p.zip"] = {{"Tarnwick-Setup-1.5.0-x64.exe", signedBytes}};
//   sys.files.insert("/dl/p.zip");
//   sys.onStart = [&](FakeInstallPlatform::Started& s) { sys.files.insert(s.path + ".started"); };

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>
#include <functional>
#include <stdexcept>

#include "app/update/install_platform.h"

namespace tarnwick::app::testing {

class FakeInstallPlatform final : public InstallPlatform {
 public:
  struct Entry {
    QString name;
    QByteArray bytes;
  };
  struct Started {
    QString path;
    QStringList args;
    QString workDir;
    Completion<int> exit;
  };

  QString exePath = QStringLiteral("/opt/tarnwick/tarnwick");
  QString localData = QStringLiteral("/home/u/.local/share");
  QSet<QString> files;
  QList<UninstallEntry> view64;
  QList<UninstallEntry> view32;
  // Keyed by archive path and independent of files: extractSetup reads only this map and
  // fileExists only the set, so a test fills both.
  QMap<QString, QList<Entry>> packages;
  std::function<void(Started&)> onStart;
  QList<Started> started;
  int folders = 0;
  QStringList removedFolders;

  QString executablePath() override { return exePath; }
  QString localDataFolder() override { return localData; }
  bool fileExists(const QString& path) override { return files.contains(path); }
  QList<UninstallEntry> uninstallEntries(RegistryView view) override {
    return view == RegistryView::view64 ? view64 : view32;
  }
  QString makeExtractionFolder(const QString& stagingDir) override {
    // The count rises before use, so "/dl" gives "/dl/installer-1", then "/dl/installer-2".
    return stagingDir + QStringLiteral("/installer-") + QString::number(++folders);
  }
  void removeExtractionFolder(const QString& folder) override {
    removedFolders.append(folder);
    // The added slash protects siblings: removing "/dl/installer-1" must leave
    // "/dl/installer-10/a.exe" in the set.
    files.removeIf([&](const QString& f) { return f.startsWith(folder + u'/'); });
  }
  std::unique_ptr<ExtractedSetup> extractSetup(
      const QString& zipPath, const QString& folder, qint64 maxSize,
      const std::function<QString(const QList<ZipEntry>&)>& check) override {
    // An unknown archive yields an empty list, which check has to refuse because front() below
    // needs an entry.
    const QList<Entry> entries = packages.value(zipPath);
    QList<ZipEntry> listed;
    for (const Entry& e : entries) listed.append({e.name, e.bytes.size()});
    if (const QString rejected = check(listed); !rejected.isEmpty())
      throw std::runtime_error(rejected.toStdString());
    // Only the first entry becomes the setup; a size equal to maxSize still passes.
    if (entries.front().bytes.size() > maxSize) throw std::runtime_error("installer is too large");
    auto setup = std::make_unique<Setup>(entries.front(), folder + u'/' + entries.front().name);
    files.insert(setup->path());
    return setup;
  }
  std::unique_ptr<SetupRun> start(ExtractedSetup& setup, const QStringList& args,
                                  const QString& workDir) override {
    started.append({setup.path(), args, workDir, {}});
    // Runs on the stored record before the caller has its run, so the hook can add marker files
    // first.
    if (onStart) onStart(started.back());
    return std::make_unique<Run>(started.back().exit);
  }

 private:
  class Setup final : public ExtractedSetup {
   public:
    Setup(Entry entry, QString path) : entry_(std::move(entry)), path_(std::move(path)) {}
    QString name() const override { return entry_.name; }
    QString path() const override { return path_; }
    // A view into entry_, valid only while this setup object lives.
    QByteArrayView bytes() const override { return entry_.bytes; }

   private:
    Entry entry_;
    QString path_;
  };
  class Run final : public SetupRun {
   public:
    explicit Run(Completion<int> exit) : exit_(std::move(exit)) {}
    Completion<int> exited() const override { return exit_; }

   private:
    Completion<int> exit_;
  };
};

}  // namespace tarnwick::app::testing
