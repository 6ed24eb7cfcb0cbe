#include "base/subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

extern char** environ;

namespace vantry {
namespace {

bool isExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

Result<std::string> workingDirectory() {
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return Status::FromErrno(errno, "getcwd", "");
  return std::string(cwd);
}

Status notFound(std::string_view name, std::string_view where) {
  std::string message = "exec: \"";
  message.append(name).append("\": executable file not found").append(where);
  return Status(ErrNotExist, std::move(message));
}

// The entries of a $PATH value; "a::b" has an empty one in the middle, "" has none.
std::vector<std::string_view> pathEntries(std::string_view path) {
  std::vector<std::string_view> entries;
  if (path.empty()) return entries;
  for (size_t start = 0;;) {
    const size_t colon = path.find(':', start);
    entries.push_back(path.substr(start, colon == std::string_view::npos ? colon : colon - start));
    if (colon == std::string_view::npos) return entries;
    start = colon + 1;
  }
}

bool holdsNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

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

std::vector<char*> cStrings(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (const std::string& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

Result<std::string> FindProgram(std::string_view name, PathSearch rule) {
  if (name.empty() || holdsNul(name)) return notFound(name, " in $PATH");
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    if (path.front() != '/') {
      // The child may start in another directory: the path is fixed here.
      Result<std::string> cwd = workingDirectory();
      if (!cwd.ok()) return cwd.status();
      path = *cwd + "/" + path;
    }
    if (!isExecutableFile(path)) return notFound(name, "");
    return path;
  }
  const char* env_path = std::getenv("PATH");
  std::optional<std::string> cwd;  // read once, when a relative entry needs it
  for (std::string_view entry : pathEntries(env_path == nullptr ? "" : env_path)) {
    std::string dir(entry);
    if (dir.empty() || dir.front() != '/') {
      if (rule == PathSearch::kAbsoluteOnly) continue;
      if (!cwd) {
        Result<std::string> wd = workingDirectory();
        if (!wd.ok()) return wd.status();
        cwd = std::move(*wd);
      }
      dir = dir.empty() || dir == "." ? *cwd : *cwd + "/" + dir;
    }
    std::string candidate = dir + "/" + std::string(name);
    if (isExecutableFile(candidate)) return candidate;
  }
  return notFound(name, " in $PATH");
}

Result<ChildProcess> ChildProcess::Start(const std::string& program,
                                         const std::vector<std::string>& args,
                                         const ChildOptions& options) {
  if (holdsNul(options.dir)) return Status::FromErrno(ENOENT, "chdir", options.dir);
  const auto anyNul = [](const std::vector<std::string>& texts) {
    return std::any_of(texts.begin(), texts.end(),
                       [](const std::string& t) { return holdsNul(t); });
  };
  if (holdsNul(program) || holdsNul(options.argv0) || anyNul(args) ||
      (options.env && anyNul(*options.env))) {
    return Status::FromErrno(EINVAL, "exec", program);
  }
  if (!options.dir.empty()) {
    // Checked here, not only by the spawn's chdir: an error inside the spawn is lost where the
    // child runs in an address space of its own (qemu-user).
    struct stat st;
    if (::stat(options.dir.c_str(), &st) != 0) {
      return Status::FromErrno(errno, "chdir", options.dir);
    }
    if (!S_ISDIR(st.st_mode)) return Status::FromErrno(ENOTDIR, "chdir", options.dir);
  }
  std::string path = program;
  if (program.find('/') == std::string::npos) {
    Result<std::string> found = FindProgram(program, options.path);
    if (!found.ok()) return found.status();
    path = std::move(*found);
  }

  UniqueFd read_end;
  UniqueFd write_end;
  SpawnFileActions actions;
  if (options.stdio == ChildStdio::kOutputPipe) {
    // Close-on-exec, so that children started meanwhile by other threads never hold the write
    // end (the reader would wait for them); the dup2 below clears the flag for this child only.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return Status::FromErrno(errno, "pipe", program);
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDERR_FILENO);
  }
  if (!options.dir.empty()) {
    posix_spawn_file_actions_addchdir_np(actions.get(), options.dir.c_str());
  }
  if (options.fds == InheritFds::kStandardOnly) {
    posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
  }

  std::vector<std::string> argv_texts;
  argv_texts.reserve(args.size() + 1);
  argv_texts.push_back(options.argv0.empty() ? program : options.argv0);
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<char*> argv = cStrings(argv_texts);
  std::vector<char*> envp;
  if (options.env) envp = cStrings(*options.env);

  pid_t pid = -1;
  const int err = ::posix_spawn(&pid, path.c_str(), actions.get(), nullptr, argv.data(),
                                options.env ? envp.data() : environ);
  if (err != 0) return Status::FromErrno(err, "exec", program);
  // Only the child may hold the write end, or the reader never sees the end of the output.
  write_end.reset();
  return ChildProcess(pid, std::move(read_end), program);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      output_(std::move(other.output_)),
      name_(std::move(other.name_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    killAndWait();
    pid_ = std::exchange(other.pid_, -1);
    output_ = std::move(other.output_);
    name_ = std::move(other.name_);
  }
  return *this;
}

ChildProcess::~ChildProcess() { killAndWait(); }

void ChildProcess::killAndWait() noexcept {
  output_.reset();
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

Result<size_t> ChildProcess::ReadOutput(char* buf, size_t size) {
  if (!output_) return Status::FromErrno(EBADF, "read", name_);
  for (;;) {
    const ssize_t n = ::read(output_.get(), buf, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Status::FromErrno(errno, "read", name_);
  }
}

Status ChildProcess::Wait() {
  output_.reset();
  if (pid_ <= 0) return Status::FromErrno(ECHILD, "wait", name_);
  const pid_t pid = std::exchange(pid_, -1);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Status::FromErrno(errno, "wait", name_);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) {
    return Status::Error(name_ + ": exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) {
    return Status::Error(name_ + ": signal: " + strsignal(WTERMSIG(status)));
  }
  return Status::Error(name_ + ": ended abnormally");
}

}  // namespace vantry
