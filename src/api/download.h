// Helpers of the download handler that other handlers and tests share.
#pragma once

#include <string>
#include <string_view>

namespace vantry::api {

// The "Content-Disposition" value that offers name as an attachment: attachment; filename="name".
// Control characters and double quotes in the name become "_", so no name can end the header
// early or smuggle in another one.
std::string AttachmentDisposition(std::string_view name);

}  // namespace vantry::api
