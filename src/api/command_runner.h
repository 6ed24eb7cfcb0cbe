// Runs one program of the command console without a shell and collects its output.
//
// The program's standard output and standard error go into one CommandOutput, filled by a
// thread of its own; the connection's thread drains it with PumpCommandOutput, so every byte is
// sent exactly once and in order. CommandOutput is safe for use from several threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "base/status.h"
#include "base/subprocess.h"

namespace vantry::api {

// Whether an account may run the words: commands allowed and the first word on its list.
bool CommandAllowed(bool allow_commands, const std::vector<std::string>& account_commands,
                    const std::vector<std::string>& words);

// How the console finds a program name (FindProgram): in the absolute entries of $PATH only. The
// user names the program, and an empty or relative entry would find files below the server's
// working directory, which may be the user's scope.
inline constexpr PathSearch kConsoleSearch = PathSearch::kAbsoluteOnly;

// The output of one running program: appended by the collecting thread, taken by the sender.
// At most limit unsent bytes are held: a client that reads slower than the program writes makes
// the program wait on its pipe instead of filling the server's memory.
class CommandOutput {
 public:
  static constexpr size_t kDefaultLimit = 4 << 20;
  explicit CommandOutput(size_t limit = kDefaultLimit) : limit_(limit) {}

  // Adds a chunk, first waiting while it would take the unsent bytes over the limit, until the
  // sender takes them or abandons the output (an empty buffer takes a chunk of any size).
  void Append(std::string_view chunk) EXCLUDES(mu_);
  // The bytes that arrived since the previous call.
  std::string TakeUnsent() EXCLUDES(mu_);
  // Set once the program ended and all its output was appended.
  void MarkDone() EXCLUDES(mu_);
  bool done() const EXCLUDES(mu_);
  // Nobody will read any more: later output is dropped instead of kept.
  void Abandon() EXCLUDES(mu_);

 private:
  const size_t limit_;
  mutable Mutex mu_;
  CondVar room_;  // the sender took the unsent bytes, or abandoned them
  std::string unsent_ GUARDED_BY(mu_);
  bool done_ GUARDED_BY(mu_) = false;
  bool abandoned_ GUARDED_BY(mu_) = false;
};

// Starts program (an absolute path) with args in dir, the server's environment, an empty
// standard input, standard output and error both into output, and no other descriptor of the
// server's. The program sees name as its own name (argv[0]; the path when name is empty), as it
// would when started from a shell. A thread of its own collects the output, waits for the
// program and then marks output done; it outlives this call and the caller, so the caller may
// give up at any time. Fails when dir is no directory or the program cannot be started.
Status StartCommand(const std::string& program, const std::vector<std::string>& args,
                    const std::string& dir, std::shared_ptr<CommandOutput> output,
                    const std::string& name = "");

// Sends what the program writes, every interval, until it is done: each call of send gets only
// bytes not sent before; nothing is sent when nothing arrived. A send that fails (returns
// false) abandons the output and gives an error.
Status PumpCommandOutput(CommandOutput& output, const std::function<bool(std::string_view)>& send,
                         std::chrono::milliseconds interval = std::chrono::milliseconds(100));

}  // namespace vantry::api
