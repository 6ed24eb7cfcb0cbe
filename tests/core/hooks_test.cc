/*
 * Runs real commands through RunHooks and Vantry's Runner and checks them from outside, by the
 * files the children write, the returned Status and the captured log. The fixture sends log lines
 * into a vector behind a mutex and gives a test its own temporary directory and a user whose name
 * and scope reach the hook's environment. Foreground commands are finished when RunHooks returns,
 * so their files are read at once, while the background test has to poll. The tests need a POSIX
 * shell and /proc.
 */
#include "core/hooks.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/log.h"
#include "base/mutex.h"
#include "core/user.h"
#include "core/vantry.h"
#include "testing/temp_dir.h"

namespace vantry {
namespace {

namespace fs = std::filesystem;

class HooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink captures this, so it must be replaced before the fixture is destroyed, which
    // TearDown does. The lock keeps lines_ whole if a line is logged on another thread while
    // logged() copies.
    SetLogSink([this](std::string_view line) {
      MutexLock lock(&mu_);
      lines_.emplace_back(line);
    });
    user_.Username = "ann";
    user_.Scope = "rel/scope";
  }
  void TearDown() override { SetLogSink(StdoutLogSink()); }

  std::vector<std::string> logged() {
    MutexLock lock(&mu_);
    std::vector<std::string> out;
    // The date takes 10 characters, the time 8 and the two spaces 2, which makes the 20 cut off. A
    // line of 20 characters or fewer is kept as it is.
    for (const std::string& l : lines_) {
      // Drop the time prefix ("YYYY/MM/DD HH:MM:SS ") and the line feed.
      std::string s = l.size() > 20 ? l.substr(20) : l;
      if (!s.empty() && s.back() == '\n') s.pop_back();
      out.push_back(s);
    }
    return out;
  }

  std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::string path(const char* name) { return (dir_ / name).string(); }

  vantry::testing::TempDir tmp_{"hooks_test"};
  // Initialized from tmp_, so it has to stay declared after it: members are built in declaration
  // order.
  const fs::path dir_ = tmp_.path();
  User user_;
  Mutex mu_;
  std::vector<std::string> lines_ GUARDED_BY(mu_);
};

TEST_F(HooksTest, RunsInOrderWithTheHookEnvironment) {
  // FILE is set here to show that the hook's own value replaces an inherited one, while
  // HOOKS_TEST_INHERITED shows that other variables pass through.
  setenv("FILE", "inherited", 1);
  setenv("HOOKS_TEST_INHERITED", "yes", 1);
  const std::string out = path("env");
  // The first command truncates the file and the second appends, so running them in the wrong
  // order would leave only "first". ${DESTINATION+set} gives "set" for a variable that exists,
  // even an empty one, which tells unset from empty.
  Status s = RunHooks({"sh -c 'echo first > " + out + "'",
                       "sh -c 'echo \"$FILE|$ROOT|$TRIGGER|$USERNAME|$DESTINATION|${DESTINATION+set}|"
                       "$HOOKS_TEST_INHERITED\" >> " + out + "'"},
                      "before_copy", "/a/b.txt", "/c/d.txt", user_);
  unsetenv("FILE");
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(read(out), "first\n/a/b.txt|rel/scope|before_copy|ann|/c/d.txt|set|yes\n");

  s = RunHooks({"sh -c 'echo \"$FILE|${DESTINATION+set}\" > " + out + "'"}, "before_delete", "/x",
               "", user_);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(read(out), "/x|\n");  // no DESTINATION variable at all
}

TEST_F(HooksTest, FirstFailureStopsTheRest) {
  const std::string marker = path("marker");
  Status s = RunHooks({"sh -c 'exit 1'", "touch " + marker}, "before_save", "/f", "", user_);
  EXPECT_FALSE(s.ok());
  EXPECT_FALSE(fs::exists(marker));

  s = RunHooks({"no-such-program-for-hooks-test", "touch " + marker}, "before_save", "/f", "", user_);
  EXPECT_FALSE(s.ok());
  EXPECT_FALSE(fs::exists(marker));

  // $$ is the shell's own pid, so the child dies by a signal and has no exit code; that must count
  // as a failure too.
  s = RunHooks({"sh -c 'kill -9 $$'"}, "before_save", "/f", "", user_);
  EXPECT_FALSE(s.ok());
}

TEST_F(HooksTest, SplittingErrorsRunNothing) {
  const std::string marker = path("marker");
  struct Case {
    std::string line;
    std::string want;
  };
  const Case cases[] = {
      {"touch " + marker + " \"unclosed",
       "error parsing command: EOF found when expecting closing quote."},
      {"   ", "no command contained in '   '"},
      {"", "no command contained in ''"},
      {"# just a comment", "no command contained in '# just a comment'"},
  };
  // The touch line would create the marker if it ran in spite of its open quote. The empty log at
  // the end shows that the refusal comes before the command is announced.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Status s = RunHooks({c.line}, "after_save", "/f", "", user_);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.message(), c.want);
    EXPECT_FALSE(fs::exists(marker));
  }
  EXPECT_TRUE(logged().empty());
}

TEST_F(HooksTest, LogLinesNameProgramAndArguments) {
  const std::string x = path("x");
  // A final "&" standing alone is taken off the logged line. In the last command the shell
  // receives &x as its $0, which the script ignores, and the log shows the words after splitting,
  // without their quotes.
  ASSERT_TRUE(RunHooks({"true", "touch " + x + " &", "sh -c 'exit 0' &x"}, "after_save", "/f", "",
                       user_)
                  .ok());
  const std::vector<std::string> want = {
      "[INFO] Blocking Command:\"true \"",
      "[INFO] Nonblocking Command:\"touch " + x + "\"",
      "[INFO] Blocking Command:\"sh -c exit 0 &x\"",  // "&" glued to a word is no background mark
  };
  EXPECT_EQ(logged(), want);
}

// Probing with kill(pid, 0) would not do here, since it succeeds for a zombie as well.
bool isGoneOrReaped(pid_t pid) {
  // A zombie still has /proc/<pid>; a reaped child has none (pids are not reused this fast).
  return !fs::exists("/proc/" + std::to_string(pid));
}

TEST_F(HooksTest, BackgroundCommandIsNotWaitedForAndIsReaped) {
  const std::string pidfile = path("pid");
  // The pid is written to a second name and then renamed, so the polling loop can't read a
  // half-written number. exec lets sleep take over the shell's pid, so the signal below hits the
  // sleeping process itself.
  ASSERT_TRUE(RunHooks({"sh -c 'echo $$ > " + pidfile + ".tmp && mv " + pidfile + ".tmp " +
                        pidfile + " && exec sleep 30' &"},
                       "after_upload", "/f", "", user_)
                  .ok());
  // RunHooks has returned while the child sleeps.
  pid_t pid = 0;
  // At most 500 rounds of 10 ms, about 5 seconds, which is well below the child's 30 second sleep.
  for (int i = 0; i < 500 && pid == 0; ++i) {
    if (fs::exists(pidfile)) pid = std::stoi(read(pidfile));
    if (pid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(pid, 0);
  EXPECT_EQ(kill(pid, 0), 0);
  // The test itself calls no wait function, so the pid can only leave /proc if the code that
  // started the child collects it.
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  bool reaped = false;
  for (int i = 0; i < 500 && !reaped; ++i) {
    reaped = isGoneOrReaped(pid);
    if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(reaped) << "the background child was left a zombie";
}

TEST_F(HooksTest, RunnerUsesTheCurrentTable) {
  Vantry v;
  const std::string marker = path("marker");
  EXPECT_TRUE(v.Runner("after_save", "/f", "", user_).ok());  // no table entry
  // An event with an empty list and an event missing from the table are both a success that logs
  // nothing. The table is set after the first Runner call, so the later calls must see the new
  // one.
  v.SetCommands(CommandTable{{"after_save", {}}, {"before_save", {"touch " + marker}}});
  EXPECT_TRUE(v.Runner("after_save", "/f", "", user_).ok());
  EXPECT_TRUE(v.Runner("unknown_event", "/f", "", user_).ok());
  EXPECT_TRUE(logged().empty());
  EXPECT_TRUE(v.Runner("before_save", "/f", "", user_).ok());
  EXPECT_TRUE(fs::exists(marker));
}

}  // namespace
}  // namespace vantry
