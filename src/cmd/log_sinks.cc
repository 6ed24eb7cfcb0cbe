#include "cmd/log_sinks.h"

#include <memory>
#include <string>

#include "cmd/rotating_file.h"
#include "fileutils/protected_files.h"

namespace vantry::cmd {

LogSink LogSinkFor(std::string_view logger) {
  if (logger.empty()) return LogSink();
  if (logger == "stdout") return StdoutLogSink();
  if (logger == "stderr") return StderrLogSink();
  // The file lives as long as the process can log: it is never closed. Neither it nor its
  // backups are reachable through the file routes.
  RotatingFile::Options options;
  options.protect = &ProtectedFiles::Process();
  auto file = std::make_shared<RotatingFile>(std::string(logger), std::move(options));
  return [file](std::string_view line) {
    // A line that cannot be written is lost; there is nowhere to report it.
    (void)file->Write(line);
  };
}

}  // namespace vantry::cmd
