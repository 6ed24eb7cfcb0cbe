#include "api/command_runner.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "core/json.h"

namespace vantry::api {

namespace {

// Runs in its own thread: the connection may be gone long before the program ends.
void collect(ChildProcess child, std::shared_ptr<CommandOutput> output) {
  char buf[16 * 1024];
  for (;;) {
    Result<size_t> n = child.ReadOutput(buf, sizeof buf);
    if (!n.ok() || *n == 0) break;
    output->Append(std::string_view(buf, *n));
  }
  (void)child.Wait();  // the exit status is not reported
  output->MarkDone();
}

}  // namespace

bool CommandAllowed(bool allow_commands, const std::vector<std::string>& account_commands,
                    const std::vector<std::string>& words) {
  if (!allow_commands || words.empty()) return false;
  return std::find(account_commands.begin(), account_commands.end(), words.front()) !=
         account_commands.end();
}

void CommandOutput::Append(std::string_view chunk) {
  MutexLock lock(&mu_);
  while (!abandoned_ && !unsent_.empty() && unsent_.size() + chunk.size() > limit_) {
    room_.Wait(&mu_);
  }
  if (!abandoned_) unsent_.append(chunk);
}

std::string CommandOutput::TakeUnsent() {
  std::string taken;
  {
    MutexLock lock(&mu_);
    taken = std::exchange(unsent_, std::string());
  }
  room_.Signal();
  return taken;
}

void CommandOutput::MarkDone() {
  MutexLock lock(&mu_);
  done_ = true;
}

bool CommandOutput::done() const {
  MutexLock lock(&mu_);
  return done_;
}

void CommandOutput::Abandon() {
  {
    MutexLock lock(&mu_);
    abandoned_ = true;
    unsent_.clear();
  }
  // The program runs on to its end; what it still writes is read and dropped.
  room_.Signal();
}

Status StartCommand(const std::string& program, const std::vector<std::string>& args,
                    const std::string& dir, std::shared_ptr<CommandOutput> output,
                    const std::string& name) {
  ChildOptions options;
  options.path = kConsoleSearch;
  options.fds = InheritFds::kStandardOnly;
  options.stdio = ChildStdio::kOutputPipe;
  options.dir = dir;
  options.argv0 = name;
  Result<ChildProcess> child = ChildProcess::Start(program, args, options);
  if (!child.ok()) return child.status();
  std::thread(collect, std::move(*child), std::move(output)).detach();
  return {};
}

namespace {

// The length of a UTF-8 sequence that text ends in the middle of (0 when it ends on a
// character's boundary): those bytes wait for the rest of their character.
size_t unfinishedUTF8Tail(std::string_view text) {
  for (size_t k = 1; k <= 3 && k <= text.size(); ++k) {
    const auto b = static_cast<unsigned char>(text[text.size() - k]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    if (b < 0xC0) return 0;
    const size_t want = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    return want > k ? k : 0;
  }
  return 0;
}

}  // namespace

Status PumpCommandOutput(CommandOutput& output, const std::function<bool(std::string_view)>& send,
                         std::chrono::milliseconds interval) {
  // Messages are text, which a browser drops the connection over unless it is UTF-8: a
  // character cut between two reads goes out whole with the next message, and bytes that are
  // no UTF-8 at all go out as U+FFFD.
  std::string held;
  for (;;) {
    // The flag is read before the bytes: once it is set, everything is in the buffer.
    const bool done = output.done();
    std::string chunk = output.TakeUnsent();
    if (!held.empty()) chunk.insert(0, held);
    held.clear();
    if (!done) {
      const std::string_view whole(chunk);
      const std::string_view tail = whole.substr(whole.size() - unfinishedUTF8Tail(whole));
      held = tail;
      chunk.erase(chunk.size() - tail.size());
    }
    if (!chunk.empty() && !send(json::ValidUTF8(chunk))) {
      output.Abandon();
      return Status::Error("command output: send failed");
    }
    if (done) return {};
    std::this_thread::sleep_for(interval);
  }
}

}  // namespace vantry::api
