#include "api/share_hash.h"

#include "base/random.h"

namespace vantry::api {

Result<std::string> NewShareHash() { return GenerateRandomHex(32); }

}  // namespace vantry::api
