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
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  // One entry is one line: a line break or other control byte inside it (a request path, a
  // program's output) is written escaped, so nobody can make it look like entries of its own.
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : line) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7f) {
      out.push_back(c);
    } else if (c == '\t') {
      out.push_back(c);
    } else if (c == '\n') {
      out.append("\\n");
    } else if (c == '\r') {
      out.append("\\r");
    } else {
      out.append("\\x").push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    }
  }
  out.push_back('\n');
  Logger& l = logger();
  MutexLock lock(&l.mu);
  if (l.sink) l.sink(out);
}

}  // namespace vantry
