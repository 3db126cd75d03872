// What a result code of the library means, in the words a one-line message
// uses: every code of the library's result table and every operating-system
// code its file calls pass through (Windows numbers). The tools and failure
// messages name results with these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zv::trans {

// "not found", "path not found", "system error (errno 18)" and the like.
std::string ResultMeaning(uint32_t code);

// "result 111 (not found)".
std::string DescribeResult(uint32_t code);

// zvTsGetResultText: ResultMeaning(code) NUL-terminated in out; 104 when
// capacity is below *needed (text length + 1), 102 for a missing argument.
uint32_t GetResultText(uint32_t code, char* out, uint32_t capacity, uint32_t* needed);

}  // namespace zv::trans
