/*
 * Checks that an error's code stays comparable while its message is built up from context.
 */
#include "base/status.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace vantry {
namespace {

TEST(StatusTest, ErrnoKeepsItsKindThroughWrapping) {
  // Wrap puts its text and a colon in front of the message and leaves the code alone, so ENOENT
  // can still be told apart afterwards.
  Status s = Status::FromErrno(ENOENT, "open", "/srv/a").Wrap("copy");
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.code(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(s.message(), "copy: open /srv/a: No such file or directory");
}

TEST(StatusTest, ErrnoWithoutAPathHasNoStraySpace) {
  EXPECT_EQ(Status::FromErrno(EPIPE, "sendfile", "").message(), "sendfile: Broken pipe");
}

TEST(StatusTest, NamedErrorsCompareByIdentityAndKeepTheirTexts) {
  Status s(ErrNotExist);
  EXPECT_EQ(s.code(), ErrNotExist);
  EXPECT_NE(s.code(), ErrExist);
  EXPECT_EQ(s.message(), "the resource does not exist");
  EXPECT_EQ(Status(ErrInvalidUpdateField).message(), "invalid field to update");
}

TEST(ResultTest, CarriesValueOrStatus) {
  // A bare value and an error Status both convert to a Result, and ok() tells which one it holds.
  Result<int> good = 7;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  Result<int> bad = Status(ErrEmptyScope);
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.status().code(), ErrEmptyScope);
}

}  // namespace
}  // namespace vantry
