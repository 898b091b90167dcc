// Checks the catalogue against the fixture of approved wording: every text
// that was approved for a message, byte for byte, with its parameters written
// as "{0}", "{1}", ... The fixture lists only the approved languages of each
// message; the other texts are ours and are checked for shape only.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <nlohmann/json.hpp>

#include "app/l10n/app_loc.h"
#include "app/l10n/catalogue_index.h"

namespace tarnwick::app {
namespace {

using Json = nlohmann::ordered_json;

// All fixture files of the folder, one per area, merged into one object.
Json approvedWording() {
  Json merged = Json::object();
  const QDir dir(QStringLiteral(TARNWICK_APPROVED_WORDING_DIR));
  const QStringList files = dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
  for (const QString& name : files) {
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::ReadOnly)) {
      ADD_FAILURE() << "cannot read " << name.toStdString();
      continue;
    }
    const Json area = Json::parse(file.readAll().toStdString());
    for (const auto& [key, texts] : area.items()) {
      EXPECT_FALSE(merged.contains(key)) << key << " is approved in two files";
      merged[key] = texts;
    }
  }
  return merged;
}

std::optional<CatalogueLanguage> languageOfTag(const std::string& tag) {
  const auto languages = appLanguages();
  for (size_t i = 0; i < languages.size(); ++i) {
    if (languages[i].tag.toStdString() == tag) return static_cast<CatalogueLanguage>(i);
  }
  return std::nullopt;
}

// The message's text with its placeholders, "{0}" .. "{n-1}", in place.
QString pattern(CatalogueLanguage language, int index) {
  QStringList placeholders;
  for (int i = 0; i < catalogue_index::paramKinds(index).size(); ++i) {
    placeholders << QStringLiteral("{%1}").arg(i);
  }
  return catalogue_index::render(language, index, placeholders);
}

TEST(ApprovedWording, CatalogueMatchesEveryApprovedText) {
  const Json approved = approvedWording();
  ASSERT_FALSE(approved.empty());
  for (const auto& [key, texts] : approved.items()) {
    const auto index = catalogue_index::messageIndex(QString::fromStdString(key));
    ASSERT_TRUE(index.has_value()) << "no message " << key;
    for (const auto& [tag, text] : texts.items()) {
      const auto language = languageOfTag(tag);
      ASSERT_TRUE(language.has_value()) << key << ": unknown language " << tag;
      EXPECT_EQ(pattern(*language, *index).toStdString(), text.get<std::string>())
          << key << " [" << tag << "]";
    }
  }
}

TEST(ApprovedWording, EveryMessageHasAllLanguagesAndParameters) {
  for (int index = 0; index < catalogue_index::messageCount(); ++index) {
    const int params = static_cast<int>(catalogue_index::paramKinds(index).size());
    EXPECT_LE(params, 4) << catalogue_index::messageKey(index).toStdString();
    for (int lang = 0; lang < 8; ++lang) {
      const QString text = pattern(static_cast<CatalogueLanguage>(lang), index);
      EXPECT_FALSE(text.trimmed().isEmpty());
      for (int p = 0; p < params; ++p) {
        EXPECT_TRUE(text.contains(QStringLiteral("{%1}").arg(p)))
            << catalogue_index::messageKey(index).toStdString() << " [" << lang << "] {" << p
            << "}";
      }
    }
  }
}

}  // namespace
}  // namespace tarnwick::app
