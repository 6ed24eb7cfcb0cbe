// The command console WebSocket: one command line in, the program's output out.
#include <memory>
#include <string>
#include <vector>

#include "api/command_runner.h"
#include "api/routes.h"
#include "core/context.h"
#include "core/shell_words.h"
#include "core/user.h"
#include "fileutils/fileutils.h"
#include "http/websocket_upgrade.h"

namespace vantry::api {
namespace {

// Longer than any command line the system would start (no single argument may pass 128 KiB), and
// short enough that splitting it, a word for every space, stays small.
constexpr size_t kMaxCommandLine = 256 * 1024;

}  // namespace

HandlerResult command(Context& ctx, ResponseWriter& w, Request& r) {
  HandlerResult refused;
  std::unique_ptr<WebSocket> ws = http::UpgradeConnection(w, r, &refused);
  if (!ws) return refused;

  Result<std::string> line = ws->ReadMessage();
  if (!line.ok()) return {500, line.status()};
  if (line->size() > kMaxCommandLine) {
    return {500, Status::Error("command line of " + std::to_string(line->size()) +
                               " bytes: longer than " + std::to_string(kMaxCommandLine))};
  }
  std::vector<std::string> words = SplitCommandLine(*line);

  const User& user = *ctx.User;
  static const std::vector<std::string> kNone;
  if (!CommandAllowed(user.AllowCommands, user.Commands ? *user.Commands : kNone, words)) {
    (void)ws->WriteText("Command not allowed.");
    return {0, {}};
  }
  Result<std::string> program = FindProgram(words.front(), kConsoleSearch);
  if (!program.ok()) {
    (void)ws->WriteText("Command not implemented.");
    return {501, program.status()};
  }
  const std::string dir = user.RealPath(fileutils::SlashClean(r.path));
  auto output = std::make_shared<CommandOutput>();
  const std::string name = words.front();
  words.erase(words.begin());
  if (Status s = StartCommand(*program, words, dir, output, name); !s.ok()) return {500, s};
  Status sent = PumpCommandOutput(
      *output, [&ws](std::string_view chunk) { return ws->WriteText(chunk).ok(); });
  if (!sent.ok()) return {500, sent};
  return {0, {}};
}

}  // namespace vantry::api
