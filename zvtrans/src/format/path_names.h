// Names derived from paths. Paths split on both '/' and '\' (items and
// settings written on Windows carry backslashes) and are joined with '/'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zv::trans {

inline bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

// Position of the last separator, npos when there is none.
size_t LastSeparator(std::string_view path);
// The text after the last separator (the whole path without one).
std::string_view LastComponent(std::string_view path);
// The path up to and including its last separator (empty without one).
std::string_view DirectoryPrefix(std::string_view path);
// The name of the folder that holds the last component: the text between
// the separator before the last one and the last one. Empty when the path
// has no separator before its last one, or its last separator is its first
// character.
std::string_view FolderName(std::string_view path);
// The component before the last one, wherever it starts: "sales" of both
// C:\db\sales\orders.dat and sales\orders.dat. Empty when the path has no
// separator or that component is empty (\orders.dat, a\\b.dat).
std::string_view ParentComponent(std::string_view path);
// dir and name joined with '/' (no second separator when dir ends in one).
std::string JoinPath(std::string_view dir, std::string_view name);

// The failure log of the directory of `path`: its prefix, the folder's name
// and ".err" (/data/db1/orders.log gives /data/db1/db1.err).
std::string FailureLogPath(std::string_view path);

// The table name of a table's path: ".dat" dropped, then the last two
// components.
std::string_view TableNameOf(std::string_view path);

// zvTsGetTableName: the table name of `path` (mode 2: the empty name) as a
// NUL-terminated string in out: 0; 104 when capacity is smaller than
// *needed; 102 for a missing argument.
uint32_t GetTableName(const char* path, uint16_t mode, char* out, int32_t capacity, uint32_t* needed);

// Whether the path names the automatic log: it ends, ignoring ASCII case,
// in "auto.log".
bool IsAutoLogPath(std::string_view path);

}  // namespace zv::trans
