// Running a site generator's tool, and the small helpers around it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.h"
#include "base/subprocess.h"

namespace vantry::staticgen {

// How a generator's tool is found, at Setup (FindProgram) and for every run of a bare name: in
// $PATH as the shell would, an empty entry meaning the server's working directory. The tool is
// the administrator's choice, and what is found is an absolute path, so it stays the same file
// when the run's working directory is the site.
inline constexpr PathSearch kToolSearch = PathSearch::kPosix;

// Runs exe with exactly args (no shell) in dir, with the server's environment, an empty standard
// input and no other descriptor of the server's; an exe holding "/" is a path (a relative one
// taken from dir), any other name is looked up with kToolSearch.
// It waits for the tool without a time limit. Standard output and error are
// collected together in the order written. Exit status 0 gives OK. Any other outcome (not
// found, not started, another status, killed) gives an error whose whole message is the
// collected output, unchanged; empty when the tool never ran or printed nothing.
Status runCommand(const std::string& exe, const std::vector<std::string>& args,
                  const std::string& dir);

// Whether text is an element of list, and the position of the first such element (-1 if none).
std::pair<bool, int> StringInSlice(std::string_view text, const std::vector<std::string>& list);

}  // namespace vantry::staticgen
