#include "core/hooks.h"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "base/log.h"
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

class SpawnFileActions {
 public:
  SpawnFileActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Starts program with args; the child gets the standard streams and nothing else of ours
// (listening sockets and database files stay with the server).
Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& env) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  SpawnFileActions actions;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
#endif
  pid_t pid = -1;
  // posix_spawnp searches the server's own PATH when the program has no slash.
  const int err = posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv.data(), envp.data());
  if (err != 0) return Status::FromErrno(err, "exec", program);
  return pid;
}

Status waitForeground(pid_t pid, const std::string& program) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Status::FromErrno(errno, "wait", program);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) {
    return Status::Error(program + ": exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) {
    return Status::Error(program + ": signal: " + strsignal(WTERMSIG(status)));
  }
  return Status::Error(program + ": ended abnormally");
}

void reapInBackground(pid_t pid) {
  // One small thread per background child: waitpid on that pid alone, so the foreground waits
  // of other requests and of other subsystems are never disturbed.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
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
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
      const size_t sp = line.find(' ', start);
      pieces.push_back(line.substr(start, sp == std::string::npos ? std::string::npos : sp - start));
      if (sp == std::string::npos) break;
      start = sp + 1;
    }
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
    const std::vector<std::string> env = hookEnvironment(event, path, destination, user);

    Log(std::string(background ? "[INFO] Nonblocking Command:\"" : "[INFO] Blocking Command:\"") +
        program + " " + joinWords(args) + "\"");
    Result<pid_t> pid = spawn(program, args, env);
    if (!pid.ok()) return pid.status();
    if (background) {
      reapInBackground(*pid);
      continue;
    }
    Status s = waitForeground(*pid, program);
    if (!s.ok()) return s;
  }
  return {};
}

}  // namespace vantry
