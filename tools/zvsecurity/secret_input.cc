/*
 * Reads secrets line by line from a file or standard input; the single-secret form asks the
 * general one for one line and moves it out.
 */
#include "secret_input.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>

namespace zv::security_tool {

std::optional<std::vector<std::string>> ReadSecretLines(const std::string& path, size_t count, const char* what,
                                                        std::string* error) {
  std::ifstream file;
  std::istream* in = &std::cin;
  if (!path.empty()) {
    // A failed open need not set errno, so it is cleared first and a leftover value cannot be
    // quoted as the reason.
    errno = 0;
    file.open(path, std::ios::binary);
    if (!file) {
      *error = std::string("the ") + what + " file " + path + " cannot be read" +
               (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string());
      return std::nullopt;
    }
    in = &file;
  }
  std::vector<std::string> lines(count);
  for (std::string& line : lines) {
    if (!std::getline(*in, line)) break;
    // getline splits at \n, so a file with CRLF ends would otherwise leave \r inside the password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
  }
  // The empty() test comes first because front() is undefined when count is 0.
  if (lines.empty() || lines.front().empty()) {
    *error = std::string("no ") + what + (path.empty() ? " on standard input" : " in " + path);
    return std::nullopt;
  }
  return lines;
}

std::optional<std::string> ReadSecretLine(const std::string& path, const char* what, std::string* error) {
  std::optional<std::vector<std::string>> lines = ReadSecretLines(path, 1, what, error);
  if (!lines) return std::nullopt;
  return std::move(lines->front());
}

}  // namespace zv::security_tool
