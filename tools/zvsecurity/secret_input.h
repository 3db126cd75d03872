// Secrets (passwords, keys) for the tool: read from a file named by an
// option or from standard input, never taken from the command line, where
// every user of the machine could read them.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zv::security_tool {

// The first `count` lines of `path`, or of standard input when path is
// empty, without their line ends (lines missing after the first are empty).
// Absent, with *error saying why, when the file cannot be read or the first
// line is empty. `what` names the secret in the messages ("password").
std::optional<std::vector<std::string>> ReadSecretLines(const std::string& path, size_t count, const char* what,
                                                        std::string* error);

// The first line alone.
std::optional<std::string> ReadSecretLine(const std::string& path, const char* what, std::string* error);

}  // namespace zv::security_tool
