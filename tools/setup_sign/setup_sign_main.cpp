// tarnwick-setup-sign: signs a setup program for in-app updates.
//
//   tarnwick-setup-sign --key KEY.pem --product NAME --version V
//                       --file-version A.B.C.D IN OUT
//   tarnwick-setup-sign --pin KEY.pem
//
// KEY.pem is the publisher's private key (PEM). --pin prints the value the
// application is built with (TARNWICK_UPDATE_PUBLISHER_PIN).

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <QFile>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <exception>
#include <map>

#include "app/update/installer_rules.h"
#include "app/update/setup_signature.h"
#include "tools/setup_sign/setup_signer.h"

namespace {

// Exit code 2 marks a malformed command line, while fail() returns 1 for a well-formed request
// that could not be carried out.
int usage() {
  std::fputs(
      "usage: tarnwick-setup-sign --key KEY.pem --product NAME --version V "
      "--file-version A.B.C.D IN OUT\n"
      "       tarnwick-setup-sign --pin KEY.pem\n",
      stderr);
  return 2;
}

// Returns null both when the file cannot be opened and when it holds no readable PEM key, so
// callers give one message for either. The caller owns the result and must release it with
// EVP_PKEY_free. As no passphrase callback is passed, OpenSSL's default one prompts for an
// encrypted key.
EVP_PKEY* loadKey(const QString& path) {
  FILE* file = std::fopen(path.toLocal8Bit().constData(), "rb");
  if (file == nullptr) return nullptr;
  EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  return key;
}

int fail(const QString& text) {
  std::fprintf(stderr, "tarnwick-setup-sign: %s\n", text.toLocal8Bit().constData());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  QStringList args;
  for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);

  // Must come before the option loop, which would store --pin and its path as an ordinary option
  // and end in usage().
  if (args.size() == 2 && args[0] == u"--pin") {
    EVP_PKEY* key = loadKey(args[1]);
    if (key == nullptr) return fail(QStringLiteral("cannot read the key"));
    std::printf("%s\n", tarnwick::app::publisherPinOf(key).constData());
    EVP_PKEY_free(key);
    return 0;
  }

  std::map<QString, QString> options;
  QStringList files;
  for (qsizetype i = 0; i < args.size(); ++i) {
    if (args[i].startsWith(u"--")) {
      if (i + 1 >= args.size()) return usage();
      // The next argument is taken as the value whatever it looks like, and a repeated option
      // keeps its last value.
      options[args[i]] = args[i + 1];
      ++i;
    } else {
      files << args[i];
    }
  }
  for (const char* required : {"--key", "--product", "--version", "--file-version"}) {
    if (!options.contains(QString::fromLatin1(required))) return usage();
  }
  // With the four required names known to be present, a size of 4 also rules out unknown options:
  // an extra "--foo x" makes it 5.
  if (files.size() != 2 || options.size() != 4) return usage();

  const QString version = options[QStringLiteral("--version")];
  nlohmann::json fileVersion = nlohmann::json::array();
  for (const QString& part : options[QStringLiteral("--file-version")].split(u'.')) {
    bool ok = false;
    const int n = part.toInt(&ok);
    if (!ok) return fail(QStringLiteral("--file-version needs four numbers"));
    fileVersion.push_back(n);
  }
  if (!tarnwick::app::matchesFileVersion(fileVersion, version))
    return fail(QStringLiteral("--file-version does not match --version"));

  QFile in(files[0]);
  if (!in.open(QIODevice::ReadOnly)) return fail(QStringLiteral("cannot read ") + files[0]);
  const QByteArray program = in.readAll();
  EVP_PKEY* key = loadKey(options[QStringLiteral("--key")]);
  if (key == nullptr) return fail(QStringLiteral("cannot read the key"));
  QByteArray signedProgram;
  // The key is a raw pointer, so it has to be freed on the throwing path here as well as after
  // normal signing.
  try {
    signedProgram = tarnwick::tools::signSetupProgram(
        program,
        tarnwick::tools::setupMetadata(options[QStringLiteral("--product")], version, fileVersion),
        key);
  } catch (const std::exception& e) {
    EVP_PKEY_free(key);
    return fail(QString::fromUtf8(e.what()));
  }
  EVP_PKEY_free(key);
  QFile out(files[1]);
  // QFile buffers writes, so a full disk may only show at flush(); checking the byte count alone
  // could report success for an incomplete file.
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      out.write(signedProgram) != signedProgram.size() || !out.flush())
    return fail(QStringLiteral("cannot write ") + files[1]);
  out.setPermissions(out.permissions() | QFileDevice::ExeOwner);
  return 0;
}
