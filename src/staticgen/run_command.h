// Running a site generator's tool, and the small helpers around it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.h"

namespace vantry::staticgen {

// The path of an executable: a name holding "/" is checked as it stands, any other is searched
// in the directories of $PATH (an empty entry meaning the working directory). Fails with
// "exec: \"NAME\": executable file not found in $PATH" (or the check's own error for a path).
Result<std::string> LookPath(std::string_view name);

// Runs exe with exactly args (no shell) in dir, with the server's environment and an empty
// standard input; an exe holding "/" is a path (a relative one taken from dir), any other name is
// looked up with LookPath.
// It waits for the tool without a time limit. Standard output and error are
// collected together in the order written. Exit status 0 gives OK. Any other outcome (not
// found, not started, another status, killed) gives an error whose whole message is the
// collected output, unchanged; empty when the tool never ran or printed nothing.
Status runCommand(const std::string& exe, const std::vector<std::string>& args,
                  const std::string& dir);

// Whether text is an element of list, and the position of the first such element (-1 if none).
std::pair<bool, int> StringInSlice(std::string_view text, const std::vector<std::string>& list);

}  // namespace vantry::staticgen
