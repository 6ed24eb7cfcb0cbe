// The one process-wide logger. Every line begins with the local date and time
// ("2006/01/02 15:04:05 "), and lines from different threads never interleave.
// The destination is chosen once at start (standard output by default); any thread may log.
#pragma once

#include <functional>
#include <string_view>

namespace vantry {

// Writes one line (a line feed is added when missing) with the time prefix.
void Log(std::string_view line);

// Where finished lines go: each call gets one whole line, prefix and line feed included.
// Called under the logger's lock, so a sink needs no lock of its own. Set once at start-up,
// before any other thread logs. An empty function discards every line.
using LogSink = std::function<void(std::string_view line)>;
void SetLogSink(LogSink sink);

// Sinks for the standard streams.
LogSink StdoutLogSink();
LogSink StderrLogSink();

}  // namespace vantry
