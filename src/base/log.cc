#include "base/log.h"

#include <unistd.h>

#include <ctime>
#include <string>

#include "base/mutex.h"

namespace vantry {
namespace {

void writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n <= 0) return;  // nowhere to report a failing log
    data.remove_prefix(static_cast<size_t>(n));
  }
}

struct Logger {
  Mutex mu;
  LogSink sink GUARDED_BY(mu) = StdoutLogSink();
};

Logger& logger() {
  static Logger* l = new Logger;  // never destroyed: threads may log while the process exits
  return *l;
}

}  // namespace

LogSink StdoutLogSink() {
  return [](std::string_view line) { writeAll(STDOUT_FILENO, line); };
}

LogSink StderrLogSink() {
  return [](std::string_view line) { writeAll(STDERR_FILENO, line); };
}

void SetLogSink(LogSink sink) {
  Logger& l = logger();
  MutexLock lock(&l.mu);
  l.sink = std::move(sink);
}

void Log(std::string_view line) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char prefix[32];
  size_t n = std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);
  std::string out(prefix, n);
  out.append(line);
  if (out.empty() || out.back() != '\n') out.push_back('\n');
  Logger& l = logger();
  MutexLock lock(&l.mu);
  if (l.sink) l.sink(out);
}

}  // namespace vantry
