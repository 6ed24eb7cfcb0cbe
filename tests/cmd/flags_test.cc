/*
 * Tests the command-line parser on the program's own flags: the spellings of a value, the exact
 * error texts, the help outcome and the usage page. The number and quoting helpers are then tested
 * on their own. Each table row of the parser tests uses a fresh flag set, because Parse leaves its
 * values and changed marks in the set it ran on.
 */
#include "cmd/flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/settings.h"

namespace vantry::cmd {
namespace {

// The name given here is printed after "Usage of" in the usage text, path included.
FlagSet programFlags() {
  FlagSet flags("/usr/bin/vantry");
  DeclareFlags(&flags);
  return flags;
}

TEST(FlagSetTest, ParsesEveryFormOfValue) {
  struct Case {
    std::vector<std::string> args;
    std::string flag, want;  // the flag's value as text afterwards
  };
  // A flag that needs a value takes the next argument whatever it looks like; an on/off flag takes
  // one only after "=", so in {"--allow-edit", "false"} the false is a plain argument. Plain
  // arguments such as serve do not end the flags. 0x1F is 1*16+15 and reads back as 31.
  const Case cases[] = {
      {{"--port", "8080"}, "port", "8080"},
      {{"--port=8080"}, "port", "8080"},
      {{"-p", "8080"}, "port", "8080"},
      {{"-p8080"}, "port", "8080"},
      {{"-p=8080"}, "port", "8080"},
      {{"-p", "0x1F"}, "port", "31"},
      {{"--scope", "--"}, "scope", "--"},  // a value may look like a flag
      {{"--address="}, "address", ""},
      {{"--allow-edit=false"}, "allow-edit", "false"},
      {{"--allow-edit=F"}, "allow-edit", "false"},
      {{"--allow-edit", "false"}, "allow-edit", "true"},  // the next argument is never its value
      {{"--no-auth"}, "no-auth", "true"},
      {{"-v"}, "version", "true"},
      {{"-v=false"}, "version", "false"},
      {{"serve", "-s", "/srv", "extra"}, "scope", "/srv"},
      {{"--", "--port", "9"}, "port", "0"},  // "--" ends the flags
      {{"-c", "a.yaml", "-l=x.log"}, "log", "x.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "" : c.args[0] + " ...");
    FlagSet flags = programFlags();
    FlagSet::ParseResult r = flags.Parse(c.args);
    ASSERT_EQ(r.outcome, FlagSet::Outcome::kOk) << r.message;
    EXPECT_EQ(flags.Lookup(c.flag)->ValueText(), c.want);
  }
}

TEST(FlagSetTest, ChangedOnlyWhenGiven) {
  FlagSet flags = programFlags();
  ASSERT_EQ(flags.Parse({"--port", "0", "stray"}).outcome, FlagSet::Outcome::kOk);
  // The value alone cannot tell a port given as 0 from one left at 0; changed can.
  EXPECT_TRUE(flags.Lookup("port")->changed);  // given, even though it equals the default
  EXPECT_FALSE(flags.Lookup("scope")->changed);
  EXPECT_EQ(flags.args(), std::vector<std::string>{"stray"});
}

TEST(FlagSetTest, ErrorMessages) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // In -vx the v is accepted first, and the message shows only what is left of the cluster, -x. A
  // flag with a short name appears as "-p, --port" whichever form was typed. The refused text is
  // quoted with escapes, so a line break in it cannot split the message.
  const Case cases[] = {
      {{"--bogus"}, "unknown flag: --bogus"},
      {{"--bogus=1"}, "unknown flag: --bogus"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"-vx"}, "unknown shorthand flag: 'x' in -x"},
      {{"--port"}, "flag needs an argument: --port"},
      {{"-p"}, "flag needs an argument: 'p' in -p"},
      {{"---port"}, "bad flag syntax: ---port"},
      {{"--=5"}, "bad flag syntax: --=5"},
      {{"--port", "abc"},
       "invalid argument \"abc\" for \"-p, --port\" flag: parsing \"abc\": invalid syntax"},
      {{"-p", "99999999999999999999"},
       "invalid argument \"99999999999999999999\" for \"-p, --port\" flag: parsing "
       "\"99999999999999999999\": value out of range"},
      {{"--allow-new=maybe"},
       "invalid argument \"maybe\" for \"--allow-new\" flag: parsing \"maybe\": invalid syntax"},
      {{"--port=a\"b\n"},
       "invalid argument \"a\\\"b\\n\" for \"-p, --port\" flag: parsing \"a\\\"b\\n\": invalid "
       "syntax"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    FlagSet flags = programFlags();
    FlagSet::ParseResult r = flags.Parse(c.args);
    EXPECT_EQ(r.outcome, FlagSet::Outcome::kError);
    EXPECT_EQ(r.message, c.want);
  }
}

// Help is not among the flags in the usage text, so the parser has to know both spellings itself.
// It is also found behind v in a cluster and after a flag that parsed, and it is an outcome of its
// own, not an error.
TEST(FlagSetTest, HelpFlags) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-h"}, {"--help"}, {"-vh"}, {"--port=1", "-h"}}) {
    FlagSet flags = programFlags();
    EXPECT_EQ(flags.Parse(args).outcome, FlagSet::Outcome::kHelp) << args.back();
  }
}

TEST(FlagSetTest, UsageText) {
  // Flags are sorted by long name, and descriptions line up behind the longest entry,
  // --recaptcha-secret string. Text defaults are quoted and a true is bare; empty, false and zero
  // defaults are left out, so "default is random" is the port's own wording. Any change to a
  // declared flag must be repeated here.
  const std::string want =
      "Usage of /usr/bin/vantry:\n"
      "  -a, --address string            Address to listen to (default is all of them)\n"
      "      --allow-commands            Default allow commands option for new users (default "
      "true)\n"
      "      --allow-edit                Default allow edit option for new users (default true)\n"
      "      --allow-new                 Default allow new option for new users (default true)\n"
      "      --allow-publish             Default allow publish option for new users (default "
      "true)\n"
      "  -b, --baseurl string            Base URL\n"
      "      --commands string           Default commands option for new users (default \"git "
      "svn hg\")\n"
      "  -c, --config string             Configuration file\n"
      "  -d, --database string           Database file (default \"./vantry.db\")\n"
      "      --locale string             Default locale for new users, set it empty to enable "
      "auto detect from browser\n"
      "  -l, --log string                Errors logger; can use 'stdout', 'stderr' or file "
      "(default \"stdout\")\n"
      "      --no-auth                   Disables authentication\n"
      "  -p, --port int                  HTTP Port (default is random)\n"
      "      --prefixurl string          Prefix URL\n"
      "      --recaptcha-key string      ReCaptcha site key\n"
      "      --recaptcha-secret string   ReCaptcha secret\n"
      "  -s, --scope string              Default scope option for new users (default \".\")\n"
      "      --staticgen string          Static Generator you want to enable\n"
      "  -v, --version                   Show version\n"
      "      --view-mode string          Default view mode for new users (default \"mosaic\")\n";
  EXPECT_EQ(programFlags().Usage(), want);
}

TEST(ParseWholeNumberTest, Bases) {
  struct Case {
    std::string in;
    bool ok;
    int64_t want;
  };
  // The prefix chooses the base: 010 is octal and gives 8, so 08 fails, since 8 is no octal digit.
  // INT64_MIN has a magnitude one above INT64_MAX, so the range check must take the sign into
  // account.
  const Case cases[] = {
      {"0", true, 0},       {"-12", true, -12},   {"+7", true, 7},
      {"0x10", true, 16},   {"010", true, 8},     {"0o17", true, 15},
      {"0b101", true, 5},   {"08", false, 0},     {"", false, 0},
      {"-", false, 0},      {"0x", false, 0},     {"12a", false, 0},
      {"9223372036854775807", true, INT64_MAX},   {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    int64_t got = 0;
    std::string error;
    EXPECT_EQ(ParseWholeNumber(c.in, &got, &error), c.ok);
    // What a refused text leaves in got is not tested, so only a true result gives it a meaning.
    if (c.ok) {
      EXPECT_EQ(got, c.want);
    }
  }
}

TEST(QuoteTest, EscapesLikeTheMessagesNeed) {
  EXPECT_EQ(QuoteText("plain"), "\"plain\"");
  EXPECT_EQ(QuoteText("a\"b\\c\td"), "\"a\\\"b\\\\c\\td\"");
  // Control bytes become \x and two hex digits. So does a lone 0xff, which cannot occur in UTF-8,
  // while c3 a9 is one valid character and passes through.
  EXPECT_EQ(QuoteText("\x01\x7f"), "\"\\x01\\x7f\"");
  EXPECT_EQ(QuoteText("h\xc3\xa9"), "\"h\xc3\xa9\"");  // valid UTF-8 stays
  EXPECT_EQ(QuoteText("\xff"), "\"\\xff\"");
  EXPECT_EQ(QuoteChar('x'), "'x'");
  EXPECT_EQ(QuoteChar('\''), "'\\''");
}

}  // namespace
}  // namespace vantry::cmd
