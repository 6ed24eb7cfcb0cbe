/*
 * Runs small shell scripts through runCommand and checks what reaches the tool and what comes
 * back. The fixture makes a bin directory for the scripts and a site directory to run them in.
 * Most scripts exit with a failure on purpose, since the tool's output is read from the message of
 * the failed Status. FindProgram and StringInSlice are checked here too.
 */
#include "staticgen/run_command.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "testing/test_tree.h"

namespace vantry::staticgen {
namespace {

namespace fs = std::filesystem;
using vantry::testing::TestTree;

class RunCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.Mkdir("bin");
    tree_.Mkdir("site");
  }
  // Adds the interpreter line and the execute bit, so body holds only the commands.
  std::string script(const std::string& name, const std::string& body) {
    return tree_.Write("bin/" + name, "#!/bin/sh\n" + body, 0755);
  }
  TestTree tree_;
  const std::string dir_ = tree_.root();
};

TEST_F(RunCommandTest, ExactArgumentsDirectoryAndEmptyInput) {
  std::string rec = dir_ + "/record";
  // The first line of the script starts the record afresh and the others append to it. The cat
  // copies standard input: with an input that is not empty it would add text or wait for more.
  std::string tool = script("tool",
                            "pwd > " + rec + "\n"
                            "for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> " + rec + "; done\n"
                            "cat >> " + rec + "\n"
                            "echo \"env=$RUNCMD_MARK\" >> " + rec + "\n");
  ::setenv("RUNCMD_MARK", "inherited", 1);
  // The arguments are picked to expose a shell in between: it would split the blank, drop the
  // empty argument, expand $HOME and act on the semicolon.
  Status st = runCommand(tool, {"new", "a b.md", "", "$HOME;rm -rf /", "--kind"}, dir_ + "/site");
  ASSERT_TRUE(st.ok()) << st.message();
  // canonical() resolves symbolic links, as the temporary directory may itself lie behind one.
  EXPECT_EQ(TestTree::Read(rec), fs::canonical(dir_ + "/site").string() +
                           "\n[new]\n[a b.md]\n[]\n[$HOME;rm -rf /]\n[--kind]\nenv=inherited\n");
}

TEST_F(RunCommandTest, FailureCarriesTheCombinedOutputInOrder) {
  // The lines alternate between the two output streams. Their order could not be recovered if each
  // stream were collected by itself.
  std::string tool = script("fail", "echo one; echo two >&2; echo three; exit 3\n");
  Status st = runCommand(tool, {}, dir_);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message(), "one\ntwo\nthree\n");
}

TEST_F(RunCommandTest, KilledToolFails) {
  // The shell kills itself, so there is a signal and no exit status; what it printed before that
  // must still be reported.
  std::string tool = script("killed", "printf partial; kill -9 $$\n");
  Status st = runCommand(tool, {}, dir_);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message(), "partial");
}

TEST_F(RunCommandTest, MissingToolFailsWithEmptyText) {
  // A missing path, a name that is not on the PATH, and an empty name. No tool ran, so there is no
  // output and the message is empty.
  for (std::string exe : {dir_ + "/bin/none", std::string("no-such-tool-anywhere"),
                          std::string("")}) {
    SCOPED_TRACE(exe);
    Status st = runCommand(exe, {"x"}, dir_);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.message(), "");
  }
}

TEST_F(RunCommandTest, RelativePathIsTakenFromTheWorkingDirectoryOfTheRun) {
  script("local", "echo ran; exit 1\n");
  // Both calls reach the same script, but only if the path is resolved after changing to the given
  // directory: "./bin" from the root, "../bin" from site.
  EXPECT_EQ(runCommand("./bin/local", {}, dir_).message(), "ran\n");
  EXPECT_EQ(runCommand("../bin/local", {}, dir_ + "/site").message(), "ran\n");
}

TEST_F(RunCommandTest, NameIsSearchedOnThePath) {
  script("sitetool", "echo found; exit 1\n");
  std::string old = getenv("PATH") ? getenv("PATH") : "";
  ::setenv("PATH", (dir_ + "/bin:" + old).c_str(), 1);
  // The results are collected first and checked once PATH is restored, because a failing ASSERT
  // leaves the function and would keep the changed PATH for later tests.
  Status st = runCommand("sitetool", {}, dir_ + "/site");
  Result<std::string> found = FindProgram("sitetool", kToolSearch);
  Result<std::string> missing = FindProgram("no-such-tool-anywhere", kToolSearch);
  ::setenv("PATH", old.c_str(), 1);
  EXPECT_EQ(st.message(), "found\n");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found.value(), dir_ + "/bin/sitetool");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.status().message(),
            "exec: \"no-such-tool-anywhere\": executable file not found in $PATH");
}

TEST(StringInSliceTest, FirstPosition) {
  // "b" occurs at 1 and 2, and the lower index is wanted. No match gives -1, for an empty list as
  // well.
  EXPECT_EQ(StringInSlice("b", {"a", "b", "b"}), std::make_pair(true, 1));
  EXPECT_EQ(StringInSlice("c", {"a", "b"}), std::make_pair(false, -1));
  EXPECT_EQ(StringInSlice("", {}), std::make_pair(false, -1));
}

}  // namespace
}  // namespace vantry::staticgen
