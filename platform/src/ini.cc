/*
 * Reads INI text into sections of key and value entries and answers lookups from them. Parse works
 * line by line and attaches each entry to the section opened last. Lookups ignore the case of
 * ASCII letters and go through Find, which the string and integer getters build on. Malformed
 * lines are skipped without an error, and only a file that cannot be opened or read makes loading
 * fail.
 */
#include "zv/platform/ini.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "zv/platform/fold.h"

namespace zv::platform {
namespace {

// Includes the carriage return, so lines ending in CRLF parse like those ending in LF.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Runs after trimming, so blanks inside the quotes survive. One matching pair is removed; a lone
// quote stays.
std::string_view StripQuotes(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace

std::optional<IniFile> IniFile::Load(const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rbe"), std::fclose);
  if (!file) return std::nullopt;
  std::string text;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) text.append(chunk, n);
  if (std::ferror(file.get())) return std::nullopt;
  return Parse(text);
}

IniFile IniFile::Parse(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // UTF-8 byte-order mark
  IniFile ini;
  Section* current = nullptr;
  while (!text.empty()) {
    const size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    line = Trim(line);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      line.remove_prefix(1);
      const size_t close = line.find(']');
      // Without a closing bracket, close is npos and the rest of the line becomes the name.
      ini.sections_.push_back(Section{std::string(Trim(line.substr(0, close))), {}});
      current = &ini.sections_.back();
      continue;
    }
    // The first equals sign splits the line, so a=b=c gives key a and value b=c.
    const size_t equals = line.find('=');
    if (current == nullptr || equals == std::string_view::npos) continue;
    current->entries.push_back(
        Entry{std::string(Trim(line.substr(0, equals))), std::string(StripQuotes(Trim(line.substr(equals + 1))))});
  }
  return ini;
}

// The first of several equal keys wins. The view returned points into this object's entries and
// must not outlive them.
std::optional<std::string_view> IniFile::Find(std::string_view section, std::string_view key) const {
  section = Trim(section);
  key = Trim(key);
  for (const Section& candidate : sections_) {
    if (!AsciiFoldEquals(candidate.name, section)) continue;
    // Only the first section of a name counts, as with the Windows reader.
    for (const Entry& entry : candidate.entries) {
      if (AsciiFoldEquals(entry.key, key)) return std::string_view(entry.value);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

size_t IniFile::GetString(std::string_view section, std::string_view key, std::string_view fallback,
                          char* buffer, size_t size) const {
  if (buffer == nullptr || size == 0) return 0;
  std::string_view value;
  if (const auto found = Find(section, key)) {
    value = *found;
  } else {
    value = fallback;
    while (!value.empty() && IsBlank(value.back())) value.remove_suffix(1);
  }
  // One byte is kept for the terminator: "hello" with size 4 is stored as "hel" and returns 3.
  const size_t copied = value.size() < size - 1 ? value.size() : size - 1;
  std::memcpy(buffer, value.data(), copied);
  buffer[copied] = '\0';
  return copied;
}

// The fallback serves a missing key only; a value without leading digits gives 0, and "12abc"
// gives 12.
int32_t IniFile::GetInt(std::string_view section, std::string_view key, int32_t fallback) const {
  const auto found = Find(section, key);
  if (!found) return fallback;
  std::string_view value = *found;
  bool negative = false;
  if (!value.empty() && (value.front() == '-' || value.front() == '+')) {
    negative = value.front() == '-';
    value.remove_prefix(1);
  }
  uint32_t magnitude = 0;
  for (char c : value) {
    if (c < '0' || c > '9') break;
    // Unsigned arithmetic wraps instead of overflowing, so 4294967295 comes back as -1.
    magnitude = magnitude * 10u + static_cast<uint32_t>(c - '0');
  }
  return static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
}

}  // namespace zv::platform
