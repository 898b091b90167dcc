#pragma once

// A catalogue whose texts are their keys, with the arguments of a
// parameterised message in brackets ("winConnectFailedWithCode(busy)"), for
// tests that pin which message was chosen without depending on wording. It
// stands for a locale all the same, so code that asks whether the UI is
// Chinese sees the language the test chose.
//
//   KeyEchoCatalogue echo(KeyEchoCatalogue::en);   // L() echoes keys as "en"
//   EXPECT_EQ(WinStrings::failure("busy", ""), "winBusy");

#include "app/l10n/app_loc.h"

namespace tarnwick::app {

class KeyEchoLoc final : public AppLoc {
 public:
  KeyEchoLoc(QString localeName, CatalogueLanguage language)
      : AppLoc(std::move(localeName), language) {
    echoKeys();
  }
};

// Makes L() a key-echo catalogue for its lifetime.
class KeyEchoCatalogue {
 public:
  enum Language { zh, en };

  explicit KeyEchoCatalogue(Language language)
      : loc_(language == zh ? QStringLiteral("zh") : QStringLiteral("en"),
             language == zh ? CatalogueLanguage::zh : CatalogueLanguage::en),
        previous_(&L()) {
    setL(&loc_);
  }
  ~KeyEchoCatalogue() { setL(previous_); }
  KeyEchoCatalogue(const KeyEchoCatalogue&) = delete;
  KeyEchoCatalogue& operator=(const KeyEchoCatalogue&) = delete;

 private:
  KeyEchoLoc loc_;
  const AppLoc* previous_;
};

}  // namespace tarnwick::app
