#include "staticgen/run_command.h"

#include "base/subprocess.h"

namespace vantry::staticgen {
namespace {

// Failures of a tool run: the collected output is the whole text, and no output is the empty
// text rather than a generic description.
class ToolErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "tool"; }
  std::string message(int) const override { return {}; }
};

Status toolError(std::string output) {
  static const ToolErrorCategory category;
  return Status(std::error_code(1, category), std::move(output));
}

}  // namespace

Status runCommand(const std::string& exe, const std::vector<std::string>& args,
                  const std::string& dir) {
  ChildOptions options;
  options.path = kToolSearch;
  options.fds = InheritFds::kStandardOnly;
  options.stdio = ChildStdio::kOutputPipe;
  options.dir = dir;
  // A tool that is not found or not started never ran: its error has no output to carry.
  Result<ChildProcess> child = ChildProcess::Start(exe, args, options);
  if (!child.ok()) return toolError("");
  std::string output;
  char buf[16384];
  for (;;) {
    Result<size_t> n = child->ReadOutput(buf, sizeof buf);
    if (!n.ok() || *n == 0) break;
    output.append(buf, *n);
  }
  if (!child->Wait().ok()) return toolError(std::move(output));
  return {};
}

std::pair<bool, int> StringInSlice(std::string_view text, const std::vector<std::string>& list) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] == text) return {true, static_cast<int>(i)};
  }
  return {false, -1};
}

}  // namespace vantry::staticgen
