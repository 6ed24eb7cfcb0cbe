/*
 * Follows a command from its text to its output: splitting the line, checking it against the
 * allowed names, finding the program, then starting it and passing on what it prints. The last
 * part runs real programs in a scratch directory. StartCommand feeds a shared CommandOutput, and
 * PumpCommandOutput hands its contents to a callback in messages until the program ends or the
 * callback returns false.
 */
#include "http/command_runner.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace vantry::http {
namespace {

namespace fs = std::filesystem;

// Each space ends a part, so n spaces give n + 1 parts: the two in "git  status" give three, the
// middle one empty. A newline does not split, and an empty line still gives one part.
TEST(SplitCommandLineTest, EverySingleSpaceSplits) {
  struct Case {
    std::string_view line;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"git status", {"git", "status"}},
      {"git  status", {"git", "", "status"}},
      {"ls\n", {"ls\n"}},
      {" ls", {"", "ls"}},
      {"", {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(SplitCommandLine(c.line), c.want);
  }
}

// The first word alone is compared with the list, by case and in full, so a path to an allowed
// program is refused.
TEST(CommandAllowedTest, NeedsTheRightAndTheExactName) {
  const std::vector<std::string> list = {"git", "ls"};
  EXPECT_TRUE(CommandAllowed(true, list, {"git", "status"}));
  EXPECT_FALSE(CommandAllowed(false, list, {"git", "status"}));
  EXPECT_FALSE(CommandAllowed(true, list, {"Git"}));
  EXPECT_FALSE(CommandAllowed(true, list, {"/usr/bin/git"}));
  EXPECT_FALSE(CommandAllowed(true, list, {"rm", "-rf"}));
}

TEST(FindProgramTest, SearchPathAndPaths) {
  Result<std::string> sh = FindProgram("sh");
  ASSERT_TRUE(sh.ok());
  EXPECT_EQ(sh->front(), '/');
  EXPECT_EQ(FindProgram("no-such-program-here").status().code(), ErrNotExist);
  EXPECT_TRUE(FindProgram("/bin/sh").ok());
  EXPECT_EQ(FindProgram("/etc/passwd").status().code(), ErrNotExist);  // not executable
  EXPECT_EQ(FindProgram("").status().code(), ErrNotExist);
}

class CommandRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vantry-command-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<std::string> runToEnd(const std::vector<std::string>& args,
                                    std::chrono::milliseconds interval) {
    auto out = std::make_shared<CommandOutput>();
    Status s = StartCommand("/bin/sh", args, dir_, out);
    EXPECT_TRUE(s.ok()) << s.message();
    std::vector<std::string> messages;
    EXPECT_TRUE(PumpCommandOutput(
                    *out,
                    [&](std::string_view m) {
                      // The view is copied because the messages are read after the pump has
                      // returned.
                      messages.emplace_back(m);
                      return true;
                    },
                    interval)
                    .ok());
    return messages;
  }

  std::string dir_;
};

TEST_F(CommandRunTest, OutputOfBothStreamsArrivesOnceInOrder) {
  std::vector<std::string> messages =
      runToEnd({"-c",
                "pwd; echo err >&2; i=0; while [ $i -lt 2000 ]; do echo line$i; "
                "i=$((i+1)); done"},
               std::chrono::milliseconds(1));
  // Where one message ends and the next begins depends on timing, so the joined text is compared.
  // The numbered lines alone come to 16890 bytes.
  std::string all;
  for (const std::string& m : messages) {
    EXPECT_FALSE(m.empty());
    all += m;
  }
  std::string want = dir_ + "\nerr\n";
  for (int i = 0; i < 2000; ++i) want += "line" + std::to_string(i) + "\n";
  EXPECT_EQ(all, want);
}

TEST_F(CommandRunTest, SlowOutputComesInSeveralMessages) {
  std::vector<std::string> messages = runToEnd(
      {"-c", "for i in 1 2 3; do echo $i; sleep 0.2; done"}, std::chrono::milliseconds(50));
  std::string all;
  for (const std::string& m : messages) all += m;
  EXPECT_EQ(all, "1\n2\n3\n");
  // The lines come 0.2 seconds apart and the interval is 50 ms, but a busy machine may join some,
  // so two messages are enough.
  EXPECT_GE(messages.size(), 2u);
}

TEST_F(CommandRunTest, SilentProgramSendsNothingAndStdinIsEmpty) {
  // cat ends when its input does; with an open stdin this call would not return.
  EXPECT_TRUE(runToEnd({"-c", "cat"}, std::chrono::milliseconds(5)).empty());
}

TEST_F(CommandRunTest, BadDirectoryOrProgramDoesNotStart) {
  auto out = std::make_shared<CommandOutput>();
  EXPECT_FALSE(StartCommand("/bin/sh", {}, dir_ + "/missing", out).ok());
  std::ofstream(dir_ + "/file") << "x";
  EXPECT_FALSE(StartCommand("/bin/sh", {}, dir_ + "/file", out).ok());
  EXPECT_FALSE(StartCommand(dir_ + "/file", {}, dir_, out).ok());
  // As a C string this path would stop at the NUL and name dir_, which exists, so it has to be
  // refused before that.
  EXPECT_FALSE(StartCommand("/bin/sh", {}, dir_ + std::string(1, '\0') + "x", out).ok());
}

// The callback refuses the first message while the program is still asleep, so "b" is printed
// after the pump has given up and must not pile up unsent.
TEST_F(CommandRunTest, FailedSendAbandonsTheOutput) {
  auto out = std::make_shared<CommandOutput>();
  ASSERT_TRUE(StartCommand("/bin/sh", {"-c", "echo a; sleep 0.1; echo b"}, dir_, out).ok());
  EXPECT_FALSE(PumpCommandOutput(
                   *out, [](std::string_view) { return false; }, std::chrono::milliseconds(1))
                   .ok());
  while (!out->done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(out->TakeUnsent(), "");
}

}  // namespace
}  // namespace vantry::http
