#pragma once

// Fixtures for update hand-off tests, made at test time: a publisher key,
// a signed setup program and a zip package, and whole-file reads and
// writes for what the setup program records.

#include <openssl/evp.h>
#include <zip.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <memory>
#include <stdexcept>
#include <utility>

#include "app/testing/test_printers.h"
#include "app/update/setup_signature.h"
#include "app/update/update_installer.h"
#include "tools/setup_sign/setup_signer.h"

namespace tarnwick::app {

inline void PrintTo(const InstallFailed& failed, std::ostream* os) {
  *os << failed.text().toStdString();
}
inline void PrintTo(const InstallHandedOff&, std::ostream* os) { *os << "InstallHandedOff"; }
inline void PrintTo(const InstallCancelled&, std::ostream* os) { *os << "InstallCancelled"; }

}  // namespace tarnwick::app

namespace tarnwick::app::testing {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using TestKey = std::unique_ptr<EVP_PKEY, KeyFree>;

inline TestKey makeTestKey() {
  TestKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) throw std::runtime_error("cannot make a test key");
  return key;
}

inline QByteArray pinOf(const TestKey& key) { return publisherPinOf(key.get()); }

inline QByteArray signedSetup(const QByteArray& program, const TestKey& key,
                              const QString& product = QStringLiteral("Tarnwick"),
                              const QString& version = QStringLiteral("1.5.0"),
                              nlohmann::json fileVersion = {1, 5, 0, 0}) {
  return tools::signSetupProgram(program, tools::setupMetadata(product, version, fileVersion),
                                 key.get());
}

// Writes a zip holding `entries` (name, bytes) in order; a name ending in
// "/" is a folder entry.
inline void writeZip(const QString& path, const QList<std::pair<QString, QByteArray>>& entries) {
  int error = 0;
  zip_t* archive = zip_open(path.toUtf8().constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("cannot create the zip");
  for (const auto& [name, bytes] : entries) {
    const QByteArray utf8 = name.toUtf8();
    if (name.endsWith(u'/')) {
      zip_dir_add(archive, utf8.constData(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    // The archive reads the bytes only at zip_close, and `entries` keeps
    // them until then; it never owns them (an empty buffer it would not free).
    zip_source_t* source =
        zip_source_buffer(archive, bytes.constData(), static_cast<zip_uint64_t>(bytes.size()), 0);
    if (source == nullptr || zip_file_add(archive, utf8.constData(), source, ZIP_FL_ENC_UTF_8) < 0) {
      zip_source_free(source);
      zip_discard(archive);
      throw std::runtime_error("cannot add to the zip");
    }
  }
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    throw std::runtime_error("cannot write the zip");
  }
}

// The whole file; empty when it cannot be read.
inline QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes `bytes` as the whole file, making its folder first.
inline void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
    throw std::runtime_error("cannot write " + path.toStdString());
}

}  // namespace tarnwick::app::testing
