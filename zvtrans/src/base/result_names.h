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

}  // namespace zv::trans
