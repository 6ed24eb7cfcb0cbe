/*
 * Tests how an account maps paths into its scope, how its rules allow or refuse a path, and how
 * the expressions behind those rules behave. The two helpers build rules, which the tests put into
 * User::Rules in order before asking Allowed. The last rule that matches decides, and a path that
 * no rule matches is allowed. The Regexp tests then change the raw text of a live object and use
 * one expression from several threads.
 */
#include "core/user.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vantry {
namespace {

std::shared_ptr<Rule> prefixRule(bool allow, std::string path) {
  auto rule = std::make_shared<Rule>();
  rule->Allow = allow;
  rule->Path = std::move(path);
  rule->Regexp = std::make_shared<Regexp>("");  // as the browser writes prefix rules
  return rule;
}

// Path stays unset, as a rule with Regex on is decided by its expression alone.
std::shared_ptr<Rule> regexRule(bool allow, std::string raw) {
  auto rule = std::make_shared<Rule>();
  rule->Regex = true;
  rule->Allow = allow;
  rule->Regexp = std::make_shared<Regexp>(std::move(raw));
  return rule;
}

TEST(RealPathTest, JoinsTheScopeAndCleans) {
  struct Case {
    std::string scope, path, want;
  };
  // In the third row "." is dropped and "b/.." cancels out, which leaves a/c below the scope.
  const Case cases[] = {
      {"", "/a/b", "a/b"},  // no scope is the working directory
      {"/srv/files", "/", "/srv/files"},
      {"/srv/files", "/a/./b/../c", "/srv/files/a/c"},
      {"data", "/x/", "data/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scope + " + " + c.path);
    User u;
    u.Scope = c.scope;
    EXPECT_EQ(u.RealPath(c.path), c.want);
  }
}

TEST(AllowedTest, DecidesByTheLastMatchingRule) {
  struct Case {
    const char* name;
    std::vector<std::shared_ptr<Rule>> rules;
    std::vector<std::pair<std::string, bool>> paths;
  };
  // Rules are read from the last to the first. With "/private" refused and then "/private/shared"
  // allowed, "/private/shared/a" meets the allowing rule first; in the opposite order it is
  // refused. In the last row "/later/a" is settled before the broken expression is reached, but
  // "/ok" runs into it and is refused, although both that rule and the one before it allow.
  const Case cases[] = {
      {"no rules", {}, {{"/", true}, {"/anything/at/all", true}}},
      {"allow below disallow",
       {prefixRule(false, "/private"), prefixRule(true, "/private/shared")},
       {{"/private/shared/a", true},
        {"/private/x", false},
        {"/privatex", false},  // prefixes know nothing of path elements
        {"/public", true}}},
      {"disallow below allow",
       {prefixRule(true, "/private/shared"), prefixRule(false, "/private")},
       {{"/private/shared/a", false}, {"/public", true}}},
      {"prefix is case-sensitive", {prefixRule(false, "/Secret")}, {{"/secret", true}, {"/Secret/a", false}}},
      {"empty prefix matches all", {prefixRule(false, "")}, {{"/", false}, {"/a", false}}},
      {"hidden files",
       {regexRule(false, R"(\/\..+)")},
       {{"/.git", false}, {"/a/.env", false}, {"/dir/.hidden/x", false}, {"/a.b", true}}},
      {"empty expression decides for everything no later rule matches",
       {prefixRule(true, "/open"), regexRule(false, ""), prefixRule(true, "/pub")},
       {{"/pub/a", true}, {"/open/a", false}, {"/x", false}}},
      {"expression that does not compile refuses what reaches it",
       {prefixRule(true, "/ok"), regexRule(true, "[unclosed"), prefixRule(true, "/later")},
       {{"/later/a", true}, {"/ok", false}, {"/x", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    User user;
    user.Rules = c.rules;
    for (const auto& [path, want] : c.paths) {
      SCOPED_TRACE(path);
      EXPECT_EQ(user.Allowed(path), want);
    }
  }
}

TEST(AllowedTest, ExpressionRuleWithoutExpressionRefuses) {
  User user;
  auto rule = std::make_shared<Rule>();
  rule->Regex = true;
  rule->Allow = true;
  // The rule without an expression comes last and so is met first. It refuses "/a" despite its own
  // Allow and the allowing prefix before it.
  user.Rules = std::vector<std::shared_ptr<Rule>>{prefixRule(true, "/a"), rule};
  EXPECT_FALSE(user.Allowed("/a"));
}

TEST(AllowedTest, NullRuleEntryIsSkipped) {
  User user;
  // The null entry is met first and decides nothing: "/x/y" goes on to the prefix rule, and "/y"
  // ends up allowed by default.
  user.Rules = std::vector<std::shared_ptr<Rule>>{prefixRule(false, "/x"), nullptr};
  EXPECT_FALSE(user.Allowed("/x/y"));
  EXPECT_TRUE(user.Allowed("/y"));
}

TEST(RegexpTest, FollowsAChangedRawText) {
  Regexp re("^a");
  EXPECT_TRUE(re.MatchString("abc"));
  // A compiled form kept from "^a" would still match "abc", so a change of Raw has to be noticed.
  re.Raw = "^b";
  EXPECT_FALSE(re.MatchString("abc"));
  EXPECT_TRUE(re.MatchString("bcd"));
}

TEST(RegexpTest, FailedCompilationIsRetried) {
  Regexp re("(");
  // Starts as true so that the check below proves the failed call wrote to it.
  bool ok = true;
  EXPECT_FALSE(re.MatchString("(", &ok));
  EXPECT_FALSE(ok);
  re.Raw = "\\(";
  EXPECT_TRUE(re.MatchString("(", &ok));
  EXPECT_TRUE(ok);
}

TEST(RegexpTest, SharedExpressionIsSafeFromManyThreads) {
  // The default user's rules are shared by every request when authentication is off.
  User user;
  user.Rules = std::vector<std::shared_ptr<Rule>>{regexRule(false, R"(\.secret$)")};
  std::vector<std::thread> threads;
  // The threads only count wrong answers, and the single check runs after they have all been
  // joined.
  std::atomic<int> wrong{0};
  // All eight threads use the same User and the same Regexp object, with two questions in each of
  // 200 rounds.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (user.Allowed("/a.secret") || !user.Allowed("/a.txt")) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace vantry
