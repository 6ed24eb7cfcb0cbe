#include "api/share_hash.h"

#include <gtest/gtest.h>

namespace vantry::api {
namespace {

TEST(NewShareHashTest, SixtyFourLowerHexDigitsFreshEachTime) {
  Result<std::string> a = NewShareHash();
  Result<std::string> b = NewShareHash();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->size(), 64u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace vantry::api
