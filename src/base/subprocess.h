// Child processes: a program started without a shell, its output pipe, and its end.
//
// Every child of the server starts here, and its caller's rules are spelled out in ChildOptions:
// how a program name is found in $PATH and which of the server's descriptors the child keeps.
// A ChildProcess owns its child: the holder waits for it, and a ChildProcess dropped before
// that kills the child and then waits, so no child is left a zombie. FindProgram and Start are
// safe to call from any number of threads; one ChildProcess is used by one thread at a time.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "base/unique_fd.h"

namespace vantry {

// How a program name without "/" is found in the directories of $PATH (unset or empty: none).
enum class PathSearch {
  // Every entry in order, as the shell does: an empty entry stands for the server's working
  // directory, and a relative entry is taken from there.
  kPosix,
  // Absolute entries only, for programs that users name: an empty or relative entry would find
  // files below the server's working directory, which may be a user's scope.
  kAbsoluteOnly,
};

// Which of the server's open descriptors the child keeps.
enum class InheritFds {
  // Standard input, output and error only. Everything above is closed in the child, marked
  // close-on-exec or not: listening sockets, connections, the database file, and whatever the
  // server itself was started with.
  kStandardOnly,
  // Every descriptor not marked close-on-exec.
  kAll,
};

// The child's standard streams.
enum class ChildStdio {
  kInherit,     // the server's own three
  kOutputPipe,  // input from /dev/null; output and error both into one pipe (ReadOutput)
};

struct ChildOptions {
  PathSearch path = PathSearch::kPosix;
  InheritFds fds = InheritFds::kStandardOnly;
  ChildStdio stdio = ChildStdio::kInherit;
  // The working directory; empty: the server's.
  std::string dir;
  // The environment, "NAME=value" entries in order; none: the server's own.
  std::optional<std::vector<std::string>> env;
  // The name the program sees as its own (argv[0]); empty: the program as given to Start.
  std::string argv0;
};

// The executable that name stands for, as an absolute path: a name holding "/" is a path from the
// server's working directory, any other is searched in $PATH by rule. Fails with ErrNotExist
// ("exec: \"NAME\": executable file not found in $PATH") when no executable regular file is
// found.
Result<std::string> FindProgram(std::string_view name, PathSearch rule);

class ChildProcess {
 public:
  // Starts program with exactly args. A program holding "/" is executed as it stands (a relative
  // one from options.dir, as exec takes it); any other name is found with FindProgram and
  // options.path first. Fails when the name is not found, options.dir is no directory, a text
  // holds a NUL character (it would be cut short), or the program cannot be executed.
  static Result<ChildProcess> Start(const std::string& program,
                                    const std::vector<std::string>& args,
                                    const ChildOptions& options);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child not waited for is killed (SIGKILL), then waited for.
  ~ChildProcess();

  pid_t pid() const { return pid_; }

  // Reads the next bytes of the output pipe (ChildStdio::kOutputPipe) into buf, waiting until
  // some arrive; 0 once the child, and every process it passed the pipe on to, has closed it.
  Result<size_t> ReadOutput(char* buf, size_t size);

  // Waits, without a time limit, for the child to end. OK after exit status 0; otherwise an
  // error naming the program and its exit status or signal. The output pipe is closed first, so
  // output not yet read is lost. Once only: the child is gone afterwards.
  Status Wait();

 private:
  ChildProcess(pid_t pid, UniqueFd output, std::string name)
      : pid_(pid), output_(std::move(output)), name_(std::move(name)) {}
  void killAndWait() noexcept;

  pid_t pid_ = -1;
  UniqueFd output_;
  std::string name_;  // the program as given, for errors
};

}  // namespace vantry
