#include "base/random.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vantry {
namespace {

TEST(RandomTest, GivesTheAskedCount) {
  Result<std::vector<uint8_t>> r = GenerateRandomBytes(64);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->size(), 64u);
  Result<std::vector<uint8_t>> z = GenerateRandomBytes(0);
  ASSERT_TRUE(z.ok());
  EXPECT_TRUE(z->empty());
}

}  // namespace
}  // namespace vantry
