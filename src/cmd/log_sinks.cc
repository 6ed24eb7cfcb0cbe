#include "cmd/log_sinks.h"

#include <memory>
#include <string>

#include "cmd/rotating_file.h"

namespace vantry::cmd {

LogSink LogSinkFor(std::string_view logger) {
  if (logger.empty()) return LogSink();
  if (logger == "stdout") return StdoutLogSink();
  if (logger == "stderr") return StderrLogSink();
  // The file lives as long as the process can log: it is never closed.
  auto file = std::make_shared<RotatingFile>(std::string(logger));
  return [file](std::string_view line) {
    // A line that cannot be written is lost; there is nowhere to report it.
    (void)file->Write(line);
  };
}

}  // namespace vantry::cmd
