/*
 * Forms the helper's socket and service names from the id that ValidateBrandId fills in; when that
 * check fails, both functions return false before touching name, which may also be null.
 */
#include "runner/helper/helper_names.h"

#include "platform/local_stream.h"
#include "runner/helper/brand_id.h"

namespace tarnwick::runner {

bool HelperPipeNameUtf8(std::string_view brandId, std::string* name, std::string* error) {
  std::string id;
  if (!ValidateBrandId(brandId, &id, error)) return false;
  if (name != nullptr) *name = platform::LocalStreamEndpoint(id + "-helper");
  return true;
}

bool HelperServiceNameUtf8(std::string_view brandId, std::string* name, std::string* error) {
  std::string id;
  if (!ValidateBrandId(brandId, &id, error)) return false;
  if (name != nullptr) *name = id + "Helper";
  return true;
}

}  // namespace tarnwick::runner
