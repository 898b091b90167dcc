// Names under which the runner finds the helper service: its local socket
// and its system service, both formed from the validated brand id.

#pragma once

#include <string>
#include <string_view>

namespace tarnwick::runner {

// The helper's socket endpoint: the platform's local stream endpoint for
// the stem "<brand id>-helper" (here "/run/<brand id>-helper.sock").
bool HelperPipeNameUtf8(std::string_view brandId, std::string* name, std::string* error);

// The helper's service name: "<brand id>Helper".
bool HelperServiceNameUtf8(std::string_view brandId, std::string* name, std::string* error);

}  // namespace tarnwick::runner
