// Base64 in the standard alphabet with "=" padding (byte lists in JSON) and in the URL alphabet
// without padding (web tokens). Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace vantry {

std::string Base64Encode(std::span<const uint8_t> bytes);
std::string Base64Encode(std::string_view bytes);
// Standard alphabet, padding required; line feeds and carriage returns are skipped.
Result<std::vector<uint8_t>> Base64Decode(std::string_view text);

// URL alphabet, no padding.
std::string Base64URLEncode(std::span<const uint8_t> bytes);
std::string Base64URLEncode(std::string_view bytes);
// URL alphabet, padding optional.
Result<std::vector<uint8_t>> Base64URLDecode(std::string_view text);

}  // namespace vantry
