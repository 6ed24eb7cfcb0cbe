// The program: flags and configuration, the log destination, the listener, then the server.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cmd/config.h"
#include "cmd/flags.h"
#include "cmd/log_sinks.h"
#include "cmd/settings.h"
#include "core/log.h"
#include "http/server.h"

namespace {

using vantry::cmd::Config;
using vantry::cmd::FlagSet;

[[noreturn]] void printVersion() {
  std::printf("vantry version %s\n", vantry::cmd::kVersion);
  std::fflush(stdout);
  std::exit(0);
}

// One log line with the failure, then status 1.
[[noreturn]] void fatal(const std::string& message) {
  std::fflush(stdout);
  vantry::Log(message);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  FlagSet flags(argc > 0 ? argv[0] : "vantry");
  vantry::cmd::DeclareFlags(&flags);
  Config config;
  vantry::cmd::SetUpConfig(flags, &config);

  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  FlagSet::ParseResult parsed = flags.Parse(args);
  if (parsed.outcome == FlagSet::Outcome::kHelp) {
    std::fputs(flags.Usage().c_str(), stderr);
    std::puts("help requested");
    return 2;
  }
  if (parsed.outcome == FlagSet::Outcome::kError) {
    std::fprintf(stderr, "%s\n%s", parsed.message.c_str(), flags.Usage().c_str());
    std::printf("%s\n", parsed.message.c_str());
    return 2;
  }
  if (flags.Lookup("version")->bool_value) printVersion();

  if (const std::string& file = flags.Lookup("config")->string_value; !file.empty()) {
    config.ChooseFile(file);
  }
  if (vantry::Status st = config.ReadInConfig(); !st.ok()) {
    std::fprintf(stderr, "While parsing config: %s\n", st.message().c_str());
    return 2;
  }
  vantry::SetLogSink(vantry::cmd::LogSinkFor(config.GetString("Logger")));

  vantry::Result<vantry::http::Listener> listener =
      vantry::http::ListenTCP(config.GetString("Address") + ":" + config.GetString("Port"));
  if (!listener.ok()) fatal(listener.status().message());
  // On standard output whatever the log destination, and before anything else can fail.
  std::printf("Listening on %s\n", listener->address().c_str());
  std::fflush(stdout);

  fatal("the server is not built yet");
}
