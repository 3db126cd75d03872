/*
 * Fetches one secret line for a command and treats an empty line as missing, so a caller that gets
 * a value has at least one character.
 */
#include "secret_input.h"

#include <fstream>
#include <iostream>

namespace zv::security_tool {

std::optional<std::string> ReadSecretLine(const std::string& path, const char* what, std::string* error) {
  std::string line;
  bool read;
  if (path.empty()) {
    read = static_cast<bool>(std::getline(std::cin, line));
  } else {
    std::ifstream in(path, std::ios::binary);
    read = in && std::getline(in, line);
  }
  // A file with CRLF line ends leaves the carriage return in place, because getline removes only
  // the newline.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!read || line.empty()) {
    *error = std::string("no ") + what + (path.empty() ? " on standard input" : " in " + path);
    return std::nullopt;
  }
  return line;
}

}  // namespace zv::security_tool
