// What a zvtrans result code means, in the words a one-line message uses.
#pragma once

#include <cstdint>
#include <string>

namespace zvts {

// "result 101 (no handle, transaction cache or interlock)" and the like.
std::string DescribeResult(uint32_t code);

}  // namespace zvts
