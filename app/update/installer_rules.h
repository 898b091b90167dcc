#pragma once

// The fixed rules of handing an update package to its setup program: which
// versions and file names are acceptable, how the setup program's metadata
// must agree with the package, the setup command line, and how an installed
// copy is recognised in the uninstall registry. Pure functions, no I/O.

#include <QList>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

namespace tarnwick::app {

// One to four dot-separated groups of ASCII digits, each 0..65535.
bool validVersion(const QString& version);

// The product's name as used in file and folder names: 1 to 64 of
// A-Z a-z 0-9 . _ -, not beginning or ending with ".".
bool validProductWord(const QString& word);

// `word` + "-Setup-" + `version` + "-" + tag + ".exe", compared without
// regard to case, where the tag is an ASCII letter or digit followed by any
// number of letters, digits, "_", "." or "-". The word and the version are
// literal text, never a pattern; so no separator can appear in an accepted
// name.
bool validInstallerName(const QString& name, const QString& word, const QString& version);

// `value` is a list of exactly four integers 0..65535 whose leading elements
// equal the groups of `version` (a valid version); elements past the
// version's groups are not compared.
bool matchesFileVersion(const nlohmann::json& value, const QString& version);

// The setup program's language name for a language tag ("zh" when absent),
// and the whole setup command line that carries it.
QString setupLanguageName(const std::optional<QString>& tag);
QStringList installerArgumentsFor(const std::optional<QString>& tag);

// An absolute path of this system: begins with "/" and holds no NUL.
bool isAbsolutePath(const QString& path);
// The folder holding `path` ("/" for a file at the root; empty without "/").
QString parentFolder(const QString& path);

// One entry of the uninstall registry: the key's name and its values.
struct UninstallEntry {
  QString key;
  QString displayName;
  QString installLocation;
  QString appPath;
};

// The key name a setup program writes for its uninstall entry:
// "{8-4-4-4-12 hex}_is1", without regard to case.
bool isSetupUninstallKey(const QString& key);

// True when one of `entries` (both registry views, in the order read) is the
// setup program's entry for `productName` (compared exactly) whose install
// location or app path, normalised, names `appFolder`. Normalising makes the
// path absolute, drops trailing "/" and "\" and turns it to upper case.
bool uninstallEntryMatches(const QList<UninstallEntry>& entries, const QString& productName,
                           const QString& appFolder);

}  // namespace tarnwick::app
