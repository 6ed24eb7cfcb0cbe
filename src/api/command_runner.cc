#include "api/command_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace vantry::api {

namespace {

bool isExecutableFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return (st.st_mode & 0111) != 0;
}

class PipePair {
 public:
  PipePair() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  PipePair(const PipePair&) = delete;
  PipePair& operator=(const PipePair&) = delete;
  ~PipePair() {
    closeRead();
    closeWrite();
  }
  bool ok() const { return fds_[0] >= 0; }
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  int releaseRead() { return std::exchange(fds_[0], -1); }
  void closeRead() {
    if (fds_[0] >= 0) ::close(std::exchange(fds_[0], -1));
  }
  void closeWrite() {
    if (fds_[1] >= 0) ::close(std::exchange(fds_[1], -1));
  }

 private:
  int fds_[2];
};

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Runs in its own thread: the connection may be gone long before the program ends.
void collect(int read_fd, pid_t pid, std::shared_ptr<CommandOutput> output) {
  char buf[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(read_fd, buf, sizeof buf);
    if (n > 0) {
      output->Append(std::string_view(buf, static_cast<size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(read_fd);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  output->MarkDone();
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> words;
  size_t start = 0;
  for (;;) {
    const size_t space = line.find(' ', start);
    words.emplace_back(line.substr(start, space - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  return words;
}

bool CommandAllowed(bool allow_commands, const std::vector<std::string>& account_commands,
                    const std::vector<std::string>& words) {
  if (!allow_commands || words.empty()) return false;
  return std::find(account_commands.begin(), account_commands.end(), words.front()) !=
         account_commands.end();
}

Result<std::string> FindProgram(std::string_view name) {
  if (name.empty()) return ErrNotExist;
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    if (path.front() != '/') {
      // The child starts in another directory, so a relative path is fixed here.
      char cwd[4096];
      if (::getcwd(cwd, sizeof cwd) == nullptr) return Status::FromErrno(errno, "getcwd", "");
      path = std::string(cwd) + "/" + path;
    }
    if (!isExecutableFile(path)) return ErrNotExist;
    return path;
  }
  const char* env_path = std::getenv("PATH");
  if (env_path == nullptr) return ErrNotExist;
  std::string_view dirs = env_path;
  for (;;) {
    const size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    // Empty entries would mean the working directory; they are not searched.
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate = std::string(dir) + "/" + std::string(name);
      if (isExecutableFile(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return ErrNotExist;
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
  // A NUL would cut the path short: the program would run somewhere the rules never saw.
  if (dir.find('\0') != std::string::npos || program.find('\0') != std::string::npos) {
    return Status::FromErrno(ENOENT, "chdir", dir);
  }
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return Status::FromErrno(errno, "chdir", dir);
  if (!S_ISDIR(st.st_mode)) return Status::FromErrno(ENOTDIR, "chdir", dir);

  PipePair pipe;
  if (!pipe.ok()) return Status::FromErrno(errno, "pipe", program);
  SpawnActions actions;
  posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(actions.get(), pipe.write_end(), 1);
  posix_spawn_file_actions_adddup2(actions.get(), pipe.write_end(), 2);
  posix_spawn_file_actions_addchdir_np(actions.get(), dir.c_str());

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(name.empty() ? program.c_str() : name.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int err =
      ::posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
  if (err != 0) return Status::FromErrno(err, "start", program);
  // Only the child may hold the write end, so the reader sees the end of the output.
  pipe.closeWrite();
  std::thread(collect, pipe.releaseRead(), pid, std::move(output)).detach();
  return {};
}

Status PumpCommandOutput(CommandOutput& output, const std::function<bool(std::string_view)>& send,
                         std::chrono::milliseconds interval) {
  for (;;) {
    // The flag is read before the bytes: once it is set, everything is in the buffer.
    const bool done = output.done();
    const std::string chunk = output.TakeUnsent();
    if (!chunk.empty() && !send(chunk)) {
      output.Abandon();
      return Status::Error("command output: send failed");
    }
    if (done) return {};
    std::this_thread::sleep_for(interval);
  }
}

}  // namespace vantry::api
