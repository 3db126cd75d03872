// What zvts says: result codes named in the library's own words ("result 2
// (file not found)", zvTsGetResultText), and failures in one line on
// standard error, "zvts: what failed: why".
#pragma once

#include <cstdint>
#include <string>

namespace zvts {

std::string Result(uint32_t code);

// The result code of an operating-system error the tool met itself (not
// through the library), as the library numbers them (zvTsSystemResult).
uint32_t SystemResult(int errnoValue);

// Says "zvts: what: why" and gives the exit status of a failure, 1.
int Fail(const std::string& what, const std::string& why);

}  // namespace zvts
