// What every tool says when something fails, and the exit statuses it
// gives: the part of the command line that the commands themselves use.
#pragma once

#include <string_view>

namespace zv::tools {

// The exit statuses every tool uses (a tool may add its own above them).
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// "TOOL: what: why" on standard error, as one line: bytes that are not
// printable (a file name's, an argument's) escaped as \xHH. Standard output
// is flushed first, so the line comes after what the tool printed.
void Say(std::string_view tool, std::string_view what, std::string_view why);

}  // namespace zv::tools
