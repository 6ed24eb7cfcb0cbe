// Command hooks: the command lines that run before and after file operations.
//
// RunHooks starts each command as a child process without a shell (the line is split into words
// by SplitShellWords), one after the other, and stops at the first failure. A line ending in a
// space and "&" runs in the background: it only has to start, and its end is collected by a
// reaper thread of its own, so no request waits for it and no zombie is left. Safe to call from
// any number of threads at once.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace vantry {

struct User;

// Hook event name to its command lines, in order.
using CommandTable = std::map<std::string, std::vector<std::string>>;

// The twelve hook events, in their fixed order.
inline constexpr std::array<std::string_view, 12> commandEvents = {
    "before_save",   "after_save",   "before_publish", "after_publish",
    "before_copy",   "after_copy",   "before_rename",  "after_rename",
    "before_upload", "after_upload", "before_delete",  "after_delete"};

// Runs commands (the lines of one event) for event. A program name without "/" is found in $PATH
// as the shell would. The children inherit the server's environment, standard streams (no other
// descriptor) and working directory, plus FILE (path), ROOT (the account's scope), TRIGGER
// (event), USERNAME and, when not empty, DESTINATION. Fails on a line that cannot be split, a line
// without words, a program that cannot be found or started, or a foreground command that does not
// exit with status 0; later lines then do not run.
Status RunHooks(const std::vector<std::string>& commands, std::string_view event,
                std::string_view path, std::string_view destination, const User& user);

}  // namespace vantry
