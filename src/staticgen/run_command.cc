#include "staticgen/run_command.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace vantry::staticgen {
namespace {

// Failures of a tool run: the collected output is the whole text, and no output is the empty
// text rather than a generic description.
class ToolErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "tool"; }
  std::string message(int) const override { return {}; }
};

Status toolError(std::string output) {
  static const ToolErrorCategory category;
  return Status(std::error_code(1, category), std::move(output));
}

std::string notFound(const std::string& name, std::string_view where) {
  std::string out = "exec: \"";
  out.append(name).append("\": executable file not found").append(where);
  return out;
}

bool isExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

}  // namespace

Result<std::string> LookPath(std::string_view name) {
  std::string n(name);
  if (n.find('/') != std::string::npos) {
    if (isExecutableFile(n)) return n;
    return Status::Error(notFound(n, ""));
  }
  const char* path = std::getenv("PATH");
  std::string dirs = path == nullptr ? "" : path;
  size_t start = 0;
  while (!n.empty() && start <= dirs.size()) {
    size_t colon = dirs.find(':', start);
    std::string_view dir = std::string_view(dirs).substr(
        start, colon == std::string::npos ? std::string::npos : colon - start);
    start = colon == std::string::npos ? dirs.size() + 1 : colon + 1;
    std::string candidate(dir.empty() ? std::string_view(".") : dir);
    candidate.append("/").append(n);
    if (isExecutableFile(candidate)) return candidate;
  }
  return Status::Error(notFound(n, " in $PATH"));
}

Status runCommand(const std::string& exe, const std::vector<std::string>& args,
                  const std::string& dir) {
  // A path is used as it stands (a relative one from dir, where the tool runs); a bare name is
  // searched in $PATH. A tool that is not found never runs: its error has no output to carry.
  std::string prog = exe;
  if (exe.find('/') == std::string::npos) {
    Result<std::string> program = LookPath(exe);
    if (!program.ok()) return toolError("");
    prog = program.value();
  }
  if (!prog.empty() && prog[0] != '/' && exe.find('/') == std::string::npos) {
    // Found through a relative $PATH entry: that is relative to the server, not to dir.
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) != nullptr) {
      std::string abs = cwd;
      abs.append("/").append(prog);
      prog = std::move(abs);
    }
  }

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return toolError("");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, prog.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return toolError("");
  }
  std::string output;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return toolError(std::move(output));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return toolError(std::move(output));
}

std::pair<bool, int> StringInSlice(std::string_view text, const std::vector<std::string>& list) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] == text) return {true, static_cast<int>(i)};
  }
  return {false, -1};
}

}  // namespace vantry::staticgen
