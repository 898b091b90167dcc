// Turns the checked catalogue into the C++ code of the application's
// catalogue: parameter types, the key enumeration, one accessor per key and
// the texts of all languages as UTF-16 constants.

#pragma once

#include <string>
#include <string_view>

#include "tools/catalogue/catalogue_model.h"

namespace tarnwick::tools {

// `headerInclude` is how the source includes the header ("app/l10n/gen/...").
std::string writeCatalogueHeader(const Catalogue& catalogue);
std::string writeCatalogueSource(const Catalogue& catalogue, std::string_view headerInclude);

// The UTF-8 text as the body of a C++ u"..." literal.
std::string cxxStringBody(std::string_view utf8);

}  // namespace tarnwick::tools
