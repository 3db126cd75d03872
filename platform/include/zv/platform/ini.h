// Reading INI files with the rules of the Windows private-profile functions.
//
// Sections are "[name]" lines, keys "key=value" lines; lines whose first
// non-blank character is ';' are comments. Section names and keys match ASCII
// case-insensitively after trimming blanks; the first matching section and,
// within it, the first matching key win. A value is trimmed, and one pair of
// matching quotes (' or ") around it is removed. Nothing is ever written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::platform {

class IniFile {
 public:
  // Reads and parses the whole file; nullopt when it cannot be read.
  static std::optional<IniFile> Load(const std::string& path);
  static IniFile Parse(std::string_view text);

  // The value of `key` in `section`, nullopt when either is absent.
  std::optional<std::string_view> Find(std::string_view section, std::string_view key) const;

  // GetPrivateProfileString: the value (or `fallback` without its trailing
  // blanks when the key is absent) copied into buffer, truncated to
  // size - 1 characters and NUL-terminated; returns the characters copied.
  size_t GetString(std::string_view section, std::string_view key, std::string_view fallback, char* buffer,
                   size_t size) const;

  // GetPrivateProfileInt: the value's optional sign and leading decimal
  // digits (0 when there are none, wrapping like 32-bit arithmetic);
  // `fallback` when the key is absent.
  int32_t GetInt(std::string_view section, std::string_view key, int32_t fallback) const;

 private:
  struct Entry {
    std::string key;
    std::string value;
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
  };
  std::vector<Section> sections_;
};

}  // namespace zv::platform
