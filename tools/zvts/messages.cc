/*
 * Builds the tool's result texts and failure lines from the library's wording and the shared Say.
 */
#include "messages.h"

#include "say.h"
#include "zvtrans_ext.h"

namespace zvts {

std::string Result(uint32_t code) {
  char meaning[128];
  uint32_t needed = 0;
  std::string out = "result " + std::to_string(code);
  // If the library has no text for the code, the number stands alone.
  if (zvTsGetResultText(code, meaning, sizeof meaning, &needed) == ZVTS_OK) out += std::string(" (") + meaning + ")";
  return out;
}

uint32_t SystemResult(int errnoValue) { return zvTsSystemResult(errnoValue); }

int Fail(const std::string& what, const std::string& why) {
  zv::tools::Say("zvts", what, why);
  return zv::tools::kExitFailed;
}

}  // namespace zvts
