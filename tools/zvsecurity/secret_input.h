// Secrets (passwords, keys) for the tool: read from a file named by an
// option or from standard input, never taken from the command line, where
// every user of the machine could read them.
#pragma once

#include <optional>
#include <string>

namespace zv::security_tool {

// The first line of `path`, or of standard input when path is empty, without
// its line end; absent (with *error set) when nothing can be read.
std::optional<std::string> ReadSecretLine(const std::string& path, const char* what, std::string* error);

}  // namespace zv::security_tool
