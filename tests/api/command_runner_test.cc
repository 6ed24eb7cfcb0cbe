#include "api/command_runner.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "testing/temp_dir.h"

namespace vantry::api {
namespace {

namespace fs = std::filesystem;

TEST(CommandAllowedTest, NeedsTheRightAndTheExactName) {
  const std::vector<std::string> list = {"git", "ls"};
  EXPECT_TRUE(CommandAllowed(true, list, {"git", "status"}));
  EXPECT_FALSE(CommandAllowed(false, list, {"git", "status"}));
  EXPECT_FALSE(CommandAllowed(true, list, {"Git"}));
  EXPECT_FALSE(CommandAllowed(true, list, {"/usr/bin/git"}));
  EXPECT_FALSE(CommandAllowed(true, list, {"rm", "-rf"}));
}

TEST(FindProgramTest, SearchPathAndPaths) {
  Result<std::string> sh = FindProgram("sh", kConsoleSearch);
  ASSERT_TRUE(sh.ok());
  EXPECT_EQ(sh->front(), '/');
  EXPECT_EQ(FindProgram("no-such-program-here", kConsoleSearch).status().code(), ErrNotExist);
  EXPECT_TRUE(FindProgram("/bin/sh", kConsoleSearch).ok());
  // not executable
  EXPECT_EQ(FindProgram("/etc/passwd", kConsoleSearch).status().code(), ErrNotExist);
  EXPECT_EQ(FindProgram("", kConsoleSearch).status().code(), ErrNotExist);
}

// A sender slower than the program: the program waits, the buffer does not grow.
TEST(CommandOutputTest, HoldsNoMoreThanItsLimitForASlowSender) {
  CommandOutput out(/*limit=*/1000);
  std::string want;
  for (int i = 0; i < 100; ++i) want += std::string(100, static_cast<char>('a' + i % 26));
  std::thread writer([&] {
    for (size_t at = 0; at < want.size(); at += 100) {
      out.Append(std::string_view(want).substr(at, 100));
    }
    out.MarkDone();
  });
  std::string got;
  for (bool done = false; !done;) {
    done = out.done();
    const std::string chunk = out.TakeUnsent();
    EXPECT_LE(chunk.size(), 1000u);
    got += chunk;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  writer.join();
  EXPECT_EQ(got, want);
}

TEST(CommandOutputTest, EmptyBufferTakesAChunkOverTheLimit) {
  CommandOutput out(/*limit=*/4);
  out.Append("0123456789");
  EXPECT_EQ(out.TakeUnsent(), "0123456789");
}

// The sender gave up (the client is gone): a program waiting for room runs on to its end.
TEST(CommandOutputTest, AbandonReleasesAWaitingProgram) {
  CommandOutput out(/*limit=*/4);
  out.Append("full");
  std::thread writer([&] {
    out.Append("more");
    out.Append("and more");
    out.MarkDone();
  });
  out.Abandon();
  writer.join();
  EXPECT_TRUE(out.done());
  EXPECT_EQ(out.TakeUnsent(), "");
}

// Each message is UTF-8 on its own: a character cut between two pieces of output goes out whole
// in the next message, and a byte that is no UTF-8 goes out as U+FFFD.
TEST(PumpCommandOutputTest, MessagesAreWholeUTF8) {
  struct Case {
    std::vector<std::string> pieces;
    std::string first, want;  // the first message, all of them together
  };
  const Case cases[] = {
      // The euro sign, cut after two of its bytes.
      {{"a\xE2\x82", "\xAC b"}, "a", "a\xE2\x82\xAC b"},
      // Four bytes over three pieces: nothing goes out before the character is whole.
      {{"\xF0\x9F", "\x98", "\x80!"}, "\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},
      // A byte that is no UTF-8, and a character the program never finishes.
      {{"x\xFFy", "\xC3"}, "x\xEF\xBF\xBDy", "x\xEF\xBF\xBDy\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    CommandOutput out;
    std::thread program([&] {
      for (const std::string& p : c.pieces) {
        out.Append(p);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the sender takes it alone
      }
      out.MarkDone();
    });
    std::vector<std::string> messages;
    ASSERT_TRUE(PumpCommandOutput(
                    out,
                    [&](std::string_view m) {
                      messages.emplace_back(m);
                      return true;
                    },
                    std::chrono::milliseconds(1))
                    .ok());
    program.join();
    std::string all;
    for (const std::string& m : messages) {
      EXPECT_EQ(json::ValidUTF8(m), m);
      all += m;
    }
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), c.first);
    EXPECT_EQ(all, c.want);
  }
}

class CommandRunTest : public ::testing::Test {
 protected:
  std::vector<std::string> runToEnd(const std::vector<std::string>& args,
                                    std::chrono::milliseconds interval) {
    auto out = std::make_shared<CommandOutput>();
    Status s = StartCommand("/bin/sh", args, dir_, out);
    EXPECT_TRUE(s.ok()) << s.message();
    std::vector<std::string> messages;
    EXPECT_TRUE(PumpCommandOutput(
                    *out,
                    [&](std::string_view m) {
                      messages.emplace_back(m);
                      return true;
                    },
                    interval)
                    .ok());
    return messages;
  }

  vantry::testing::TempDir tmp_{"vantry-command-test"};
  const std::string dir_ = tmp_.path();
};

TEST_F(CommandRunTest, OutputOfBothStreamsArrivesOnceInOrder) {
  std::vector<std::string> messages =
      runToEnd({"-c",
                "pwd; echo err >&2; i=0; while [ $i -lt 2000 ]; do echo line$i; "
                "i=$((i+1)); done"},
               std::chrono::milliseconds(1));
  std::string all;
  for (const std::string& m : messages) {
    EXPECT_FALSE(m.empty());
    all += m;
  }
  std::string want = dir_ + "\nerr\n";
  for (int i = 0; i < 2000; ++i) want += "line" + std::to_string(i) + "\n";
  EXPECT_EQ(all, want);
}

TEST_F(CommandRunTest, ProgramWaitsForTheSenderAndLosesNothing) {
  constexpr size_t kLimit = 64 * 1024;
  auto out = std::make_shared<CommandOutput>(kLimit);
  ASSERT_TRUE(StartCommand("/bin/sh", {"-c", "head -c 4000000 /dev/zero"}, dir_, out).ok());
  size_t total = 0;
  size_t largest = 0;
  bool only_zeros = true;
  ASSERT_TRUE(PumpCommandOutput(
                  *out,
                  [&](std::string_view m) {
                    total += m.size();
                    largest = std::max(largest, m.size());
                    only_zeros = only_zeros && m.find_first_not_of('\0') == std::string_view::npos;
                    return true;
                  },
                  std::chrono::milliseconds(1))
                  .ok());
  EXPECT_EQ(total, 4000000u);
  EXPECT_LE(largest, kLimit);
  EXPECT_TRUE(only_zeros);
}

TEST_F(CommandRunTest, SlowOutputComesInSeveralMessages) {
  std::vector<std::string> messages = runToEnd(
      {"-c", "for i in 1 2 3; do echo $i; sleep 0.2; done"}, std::chrono::milliseconds(50));
  std::string all;
  for (const std::string& m : messages) all += m;
  EXPECT_EQ(all, "1\n2\n3\n");
  EXPECT_GE(messages.size(), 2u);
}

TEST_F(CommandRunTest, SilentProgramSendsNothingAndStdinIsEmpty) {
  EXPECT_TRUE(runToEnd({"-c", "cat"}, std::chrono::milliseconds(5)).empty());
}

TEST_F(CommandRunTest, BadDirectoryOrProgramDoesNotStart) {
  auto out = std::make_shared<CommandOutput>();
  EXPECT_FALSE(StartCommand("/bin/sh", {}, dir_ + "/missing", out).ok());
  std::ofstream(dir_ + "/file") << "x";
  EXPECT_FALSE(StartCommand("/bin/sh", {}, dir_ + "/file", out).ok());
  EXPECT_FALSE(StartCommand(dir_ + "/file", {}, dir_, out).ok());
  EXPECT_FALSE(StartCommand("/bin/sh", {}, dir_ + std::string(1, '\0') + "x", out).ok());
}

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
}  // namespace vantry::api
