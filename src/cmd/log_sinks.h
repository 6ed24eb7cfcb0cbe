// The log destinations the program can choose at start.
#pragma once

#include <string_view>

#include "base/log.h"

namespace vantry::cmd {

// The sink for a `Logger` value: the empty text drops every line, "stdout" and "stderr" (exactly
// so) write to those streams, anything else names a rotating log file, opened at the first line;
// that file and its backups join the process's protected files.
LogSink LogSinkFor(std::string_view logger);

}  // namespace vantry::cmd
