#include "core/password.h"

#include <gtest/gtest.h>

namespace vantry {
namespace {

TEST(PasswordTest, HashRoundTrip) {
  Result<std::string> hash = HashPassword("s3cret pass");
  ASSERT_TRUE(hash.ok()) << hash.status().message();
  EXPECT_EQ(hash->size(), 60u);
  EXPECT_EQ(hash->substr(0, 7), "$2a$10$");
  EXPECT_TRUE(CheckPasswordHash("s3cret pass", *hash));
  EXPECT_FALSE(CheckPasswordHash("s3cret pasS", *hash));
  EXPECT_FALSE(CheckPasswordHash("", *hash));
}

TEST(PasswordTest, SaltDiffersBetweenHashes) {
  Result<std::string> a = HashPassword("same");
  Result<std::string> b = HashPassword("same");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(CheckPasswordHash("same", *b));
}

TEST(PasswordTest, NonBcryptHashesNeverMatch) {
  const char* hashes[] = {
      "",
      "not a hash",
      "$2a$10$",
      // A DES crypt of "pw" with salt "ab": the crypt library would verify it.
      "abJnggxhB/yWI",
      // A SHA-512 crypt: another method the library knows.
      "$6$salt$IxDD3jeSOb5eB1CX5LBsqZFVkJdido3OUILO5Ifz5iwMuTS4XMS130MTSuDDl3aCI6WouIL9AjRbLCelDCy.g.",
  };
  for (const char* h : hashes) {
    SCOPED_TRACE(h);
    EXPECT_FALSE(CheckPasswordHash("pw", h));
  }
}

TEST(PasswordTest, KnownBcryptVector) {
  // Hash made independently by another bcrypt implementation.
  EXPECT_TRUE(CheckPasswordHash(
      "U*U", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"));
}

TEST(PasswordTest, PasswordsWithNulAreRefusedAndNeverVerify) {
  // bcrypt stops at the first NUL, so these would hash as "" and "abc".
  for (std::string_view pw : {std::string_view("\0TopSecret", 10), std::string_view("abc\0x", 5)}) {
    Result<std::string> hash = HashPassword(pw);
    ASSERT_FALSE(hash.ok());
    EXPECT_EQ(hash.status().code(), ErrNulInPassword);
    EXPECT_EQ(hash.status().message(), "password contains a NUL byte");
  }
  Result<std::string> abc = HashPassword("abc");
  ASSERT_TRUE(abc.ok());
  EXPECT_FALSE(CheckPasswordHash(std::string_view("abc\0x", 5), *abc));
  Result<std::string> empty = HashPassword("");
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(CheckPasswordHash(std::string_view("\0TopSecret", 10), *empty));
}

}  // namespace
}  // namespace vantry
