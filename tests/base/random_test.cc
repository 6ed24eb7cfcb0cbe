/*
 * Checks the lengths and digits of random output, and that a count of zero succeeds with an empty
 * result.
 */
#include "base/random.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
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

TEST(RandomTest, HexGivesTwoLowerCaseDigitsPerByte) {
  Result<std::string> a = GenerateRandomHex(16);
  Result<std::string> b = GenerateRandomHex(16);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->size(), 32u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos) << *a;
  // Two draws of 16 bytes are 128 bits each, so a chance match is out of the question in practice.
  EXPECT_NE(*a, *b);
  Result<std::string> z = GenerateRandomHex(0);
  ASSERT_TRUE(z.ok());
  EXPECT_TRUE(z->empty());
}

}  // namespace
}  // namespace vantry
