#include "core/hooks.h"

#include <thread>
#include <unordered_map>

#include "base/log.h"
#include "base/subprocess.h"
#include "core/shell_words.h"
#include "core/user.h"

extern char** environ;

namespace vantry {
namespace {

std::vector<std::string> hookEnvironment(std::string_view event, std::string_view path,
                                         std::string_view destination, const User& user) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  env.push_back("FILE=" + std::string(path));
  env.push_back("ROOT=" + user.Scope);
  env.push_back("TRIGGER=" + std::string(event));
  env.push_back("USERNAME=" + user.Username);
  if (!destination.empty()) env.push_back("DESTINATION=" + std::string(destination));
  // A name given twice keeps only its last value: with duplicates, getenv in the child would
  // see the first.
  std::unordered_map<std::string, size_t> last;
  for (size_t i = 0; i < env.size(); ++i) last[env[i].substr(0, env[i].find('='))] = i;
  std::vector<std::string> out;
  out.reserve(last.size());
  for (size_t i = 0; i < env.size(); ++i) {
    if (last[env[i].substr(0, env[i].find('='))] == i) out.push_back(std::move(env[i]));
  }
  return out;
}

// Hook commands are the administrator's own command lines: the program is found as the shell
// would find it, and the child gets the server's standard streams and nothing else of ours
// (listening sockets and database files stay with the server).
ChildOptions hookOptions(std::vector<std::string> env) {
  ChildOptions options;
  options.path = PathSearch::kPosix;
  options.fds = InheritFds::kStandardOnly;
  options.stdio = ChildStdio::kInherit;
  options.env = std::move(env);
  return options;
}

std::string joinWords(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += words[i];
  }
  return out;
}

}  // namespace

Status RunHooks(const std::vector<std::string>& commands, std::string_view event,
                std::string_view path, std::string_view destination, const User& user) {
  for (const std::string& line : commands) {
    // Split at single spaces only to find a trailing "&" piece; the words come from the
    // shell-word splitter below.
    std::vector<std::string> pieces = SplitCommandLine(line);
    bool background = false;
    if (pieces.size() >= 2 && pieces.back() == "&") {
      background = true;
      pieces.pop_back();
    }
    const std::string text = joinWords(pieces);

    Result<std::vector<std::string>> words = SplitShellWords(text);
    if (!words.ok()) {
      return Status(words.status().code(), "error parsing command: " + words.status().message());
    }
    if (words->empty()) {
      return Status::Error("no command contained in '" + text + "'");
    }
    const std::string program = words->front();
    const std::vector<std::string> args(words->begin() + 1, words->end());

    Log(std::string(background ? "[INFO] Nonblocking Command:\"" : "[INFO] Blocking Command:\"") +
        program + " " + joinWords(args) + "\"");
    Result<ChildProcess> child = ChildProcess::Start(
        program, args, hookOptions(hookEnvironment(event, path, destination, user)));
    if (!child.ok()) return child.status();
    if (background) {
      // One small thread per background child waits for that child alone, so the waits of
      // other requests and of other subsystems are never disturbed.
      std::thread([child = std::move(*child)]() mutable { (void)child.Wait(); }).detach();
      continue;
    }
    if (Status s = child->Wait(); !s.ok()) return s;
  }
  return {};
}

}  // namespace vantry
