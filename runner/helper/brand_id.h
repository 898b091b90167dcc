// The brand id and the one check every name formed from it goes through.
//
// The helper service's socket and service names (and the fast-mode core's
// stop object) are found by other processes under names built from the brand
// id, so the id must never be able to form a path, an invalid name or a
// reserved device name.

#pragma once

#include <string>
#include <string_view>

namespace tarnwick::runner {

// The brand id built into this runner.
inline constexpr std::string_view kBuiltInBrandId = "Tarnwick";

// Validates a brand id. On success `trimmed` receives the trimmed id; on
// failure `error` receives the reason. Either output may be null.
bool ValidateBrandId(std::string_view brandId, std::string* trimmed, std::string* error);

}  // namespace tarnwick::runner
