#include "base/subprocess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/test_tree.h"

namespace vantry {
namespace {

using vantry::testing::TestTree;

// Sets $PATH and the working directory for one test, and puts both back afterwards.
class SearchPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* p = ::getenv("PATH")) old_path_ = p;
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    old_cwd_ = cwd;
    ASSERT_EQ(::chdir(tree_.root().c_str()), 0);
  }
  void TearDown() override {
    if (old_path_) {
      ::setenv("PATH", old_path_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
    (void)::chdir(old_cwd_.c_str());
  }

  TestTree tree_;
  const std::string root_ = tree_.root();

 private:
  std::optional<std::string> old_path_;
  std::string old_cwd_;
};

TEST_F(SearchPathTest, EachRuleFindsItsEntries) {
  tree_.Write("bin/abs-tool", "#!/bin/sh\n", 0755);
  tree_.Write("bin/shadowed", "not executable", 0644);
  tree_.Write("bin2/shadowed", "#!/bin/sh\n", 0755);
  tree_.Mkdir("bin/a-directory", 0755);
  tree_.Write("cwd-tool", "#!/bin/sh\n", 0755);
  tree_.Write("rel/rel-tool", "#!/bin/sh\n", 0755);
  const std::string bin = root_ + "/bin";
  const std::string none;  // not found
  struct Case {
    std::string path;
    std::string name;
    std::string posix;     // what kPosix finds
    std::string absolute;  // what kAbsoluteOnly finds
  };
  const Case cases[] = {
      {bin, "abs-tool", bin + "/abs-tool", bin + "/abs-tool"},
      {"/nonexistent:" + bin, "abs-tool", bin + "/abs-tool", bin + "/abs-tool"},
      {":" + bin, "cwd-tool", root_ + "/cwd-tool", none},  // an empty entry first
      {bin + ":", "cwd-tool", root_ + "/cwd-tool", none},  // and last
      {bin + "::/usr/bin", "cwd-tool", root_ + "/cwd-tool", none},
      {".", "cwd-tool", root_ + "/cwd-tool", none},
      {"rel", "rel-tool", root_ + "/rel/rel-tool", none},
      {"", "cwd-tool", none, none},  // no entries at all
      {bin + ":" + root_ + "/bin2", "shadowed", root_ + "/bin2/shadowed",
       root_ + "/bin2/shadowed"},  // a file without execute permission is passed over
      {bin, "a-directory", none, none},
      {bin, "", none, none},
      // A name holding "/" is a path from the working directory, under either rule.
      {"", "./cwd-tool", root_ + "/./cwd-tool", root_ + "/./cwd-tool"},
      {"", bin + "/abs-tool", bin + "/abs-tool", bin + "/abs-tool"},
      {bin, "bin/shadowed", none, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("PATH=" + c.path + " name=" + c.name);
    ::setenv("PATH", c.path.c_str(), 1);
    for (auto [rule, want] : {std::pair{PathSearch::kPosix, c.posix},
                              std::pair{PathSearch::kAbsoluteOnly, c.absolute}}) {
      Result<std::string> got = FindProgram(c.name, rule);
      if (want.empty()) {
        ASSERT_FALSE(got.ok()) << got.value();
        EXPECT_EQ(got.status().code(), ErrNotExist);
      } else {
        ASSERT_TRUE(got.ok()) << got.status().message();
        EXPECT_EQ(*got, want);
      }
    }
  }
  ::unsetenv("PATH");
  EXPECT_FALSE(FindProgram("sh", PathSearch::kPosix).ok());
  ::setenv("PATH", bin.c_str(), 1);
  EXPECT_EQ(FindProgram("no-such-tool", PathSearch::kPosix).status().message(),
            "exec: \"no-such-tool\": executable file not found in $PATH");
}

// Reads the whole output, then waits.
std::pair<std::string, Status> runToEnd(ChildProcess& child) {
  std::string out;
  char buf[4096];
  for (;;) {
    Result<size_t> n = child.ReadOutput(buf, sizeof buf);
    if (!n.ok() || *n == 0) break;
    out.append(buf, *n);
  }
  Status s = child.Wait();
  return {out, s};
}

class ChildProcessTest : public ::testing::Test {
 protected:
  TestTree tree_;
  const std::string root_ = tree_.root();
};

TEST_F(ChildProcessTest, OutputPipeTakesBothStreamsInOrder) {
  const std::string dir = tree_.Mkdir("work");
  ChildOptions options;
  options.stdio = ChildStdio::kOutputPipe;
  options.dir = dir;
  options.env = {"MARK=given"};
  options.argv0 = "named";
  const std::string script =
      "echo out; echo err >&2; /bin/cat; pwd; echo \"$MARK|${HOME-unset}|$0\"; "
      "/bin/cat /proc/$$/cmdline";
  Result<ChildProcess> child = ChildProcess::Start("/bin/sh", {"-c", script, "zero"}, options);
  ASSERT_TRUE(child.ok()) << child.status().message();
  auto [out, status] = runToEnd(*child);
  EXPECT_TRUE(status.ok()) << status.message();
  // The input is empty (cat ends at once), the environment is the one given, and the program's
  // own name is argv0.
  using namespace std::string_literals;
  EXPECT_EQ(out, "out\nerr\n" + std::filesystem::canonical(dir).string() + "\ngiven|unset|zero\n" +
                     "named\0-c\0"s + script + "\0zero\0"s);
}

TEST_F(ChildProcessTest, OnlyTheStandardDescriptorsUnlessAllAreInherited) {
  // Not close-on-exec, as a descriptor the server was started with.
  const int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 3);
  const std::string probe = "[ -e /proc/self/fd/" + std::to_string(fd) +
                            " ] && echo open || echo closed; ls /proc/self/fd | wc -l";
  // With the standard descriptors only, ls sees 0, 1, 2 and the one it reads the directory with.
  for (auto [fds, want] : {std::pair{InheritFds::kStandardOnly, "closed\n4\n"},
                           std::pair{InheritFds::kAll, "open\n"}}) {
    ChildOptions options;
    options.fds = fds;
    options.stdio = ChildStdio::kOutputPipe;
    Result<ChildProcess> child = ChildProcess::Start("/bin/sh", {"-c", probe}, options);
    ASSERT_TRUE(child.ok()) << child.status().message();
    std::string out = runToEnd(*child).first;
    if (fds == InheritFds::kAll) out.resize(out.find('\n') + 1);  // what else is open varies
    EXPECT_EQ(out, want);
  }
  ::close(fd);
}

TEST_F(ChildProcessTest, WaitGivesTheEnd) {
  struct Case {
    std::string script;
    std::string error;  // empty: OK
  };
  const Case cases[] = {
      {"exit 0", ""},
      {"exit 3", "/bin/sh: exit status 3"},
      {"kill -9 $$", "/bin/sh: signal: Killed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Result<ChildProcess> child = ChildProcess::Start("/bin/sh", {"-c", c.script}, {});
    ASSERT_TRUE(child.ok()) << child.status().message();
    Status s = child->Wait();
    EXPECT_EQ(s.ok() ? "" : s.message(), c.error);
  }
}

bool gone(pid_t pid) {
  // A zombie still has /proc/<pid>; a reaped child has none (pids are not reused this fast).
  return !std::filesystem::exists("/proc/" + std::to_string(pid));
}

TEST_F(ChildProcessTest, AnUnwaitedChildIsKilledAndReaped) {
  Result<ChildProcess> started = ChildProcess::Start("/bin/sleep", {"30"}, {});
  ASSERT_TRUE(started.ok()) << started.status().message();
  const pid_t pid = started->pid();
  {
    ChildProcess owner = std::move(*started);  // the moved-from one kills nothing
    ChildProcess empty = std::move(*started);
    EXPECT_FALSE(gone(pid));
  }
  EXPECT_TRUE(gone(pid));
}

TEST_F(ChildProcessTest, BadDirectoryOrTextDoesNotStart) {
  const std::string file = tree_.Write("file", "x");
  const std::string nul(1, '\0');
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string dir;
  };
  const Case cases[] = {
      {"/bin/sh", {}, root_ + "/missing"},
      {"/bin/sh", {}, file},
      {"/bin/sh", {}, root_ + nul + "x"},
      {"/bin/sh", {"-c", "exit 0" + nul + "x"}, root_},
      {"/bin/sh" + nul, {}, root_},
      {"no-such-program-anywhere", {}, root_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    ChildOptions options;
    options.dir = c.dir;
    EXPECT_FALSE(ChildProcess::Start(c.program, c.args, options).ok());
  }
}

// Under qemu-user a failed exec inside the spawn reports success (mk/mips.mk skips this one).
TEST_F(ChildProcessTest, UnexecutableProgramDoesNotStart) {
  const std::string file = tree_.Write("file", "x", 0644);
  const std::string dir = tree_.Mkdir("dir", 0755);
  for (const std::string& program : {file, dir}) {
    SCOPED_TRACE(program);
    EXPECT_FALSE(ChildProcess::Start(program, {}, {}).ok());
  }
}

}  // namespace
}  // namespace vantry
