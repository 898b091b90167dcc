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

// A copy without leading and trailing spaces and the control bytes 0x09..0x0D.
std::string TrimAsciiSpace(std::string_view text);

// True when the part of a trimmed id before its first '.' is a reserved DOS
// device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9), in any letter case.
bool IsReservedDeviceName(std::string_view trimmedId);

// Validates a brand id. On success `trimmed` receives the trimmed id; on
// failure `error` receives the reason. Either output may be null.
bool ValidateBrandId(std::string_view brandId, std::string* trimmed, std::string* error);

}  // namespace tarnwick::runner
