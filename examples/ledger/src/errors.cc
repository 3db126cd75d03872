/*
 * Turns a failed library call into one line of text that carries both the number, for looking up,
 * and a few words, for reading.
 */
#include "errors.h"

#include "zvtrans.h"

namespace zvledger {
namespace {

// Library codes and operating-system numbers share one switch, so a code added here must differ
// from all the others, or the duplicate case will not compile.
const char* ResultName(uint32_t result) {
  switch (result) {
    case ZVTS_EXISTS: return "already exists";
    case ZVTS_NO_HANDLE: return "no handle or no transaction cache";
    case ZVTS_INVALID_ARGUMENT: return "invalid argument";
    case ZVTS_BUFFER_TOO_SMALL: return "buffer too small";
    case ZVTS_MISSING: return "configuration file missing";
    case ZVTS_END_OF_DATA: return "end of data";
    case ZVTS_NOT_FOUND: return "not found";
    case ZVTS_OUT_OF_MEMORY: return "out of memory or path too long";
    case ZVTS_SCHEMA_BLOCK_FULL: return "schema block full";
    case ZVTS_ITEM_BUFFER_TOO_SMALL: return "item buffer too small";
    case ZVTS_MALFORMED: return "malformed data";
    case ZVTS_LOCK_VIOLATION: return "lock violation";
    case ZVTS_DECOMPRESSION_FAILED: return "decompression failed";
    case ZVTS_TRUNCATED_RECORD: return "truncated record";
    case ZVTS_OTHER_FAILURE: return "lock or flush failure";
    // Operating-system errors keep their Windows numbers.
    case 2: return "file not found";
    case 3: return "path not found";
    case 5: return "access denied";
    case 32: return "sharing violation";
    case 112: return "disk full";
    // Also takes any library code not listed above, so the words may be too general; CallFailed
    // prints the number beside them.
    default: return "operating-system error";
  }
}

}  // namespace

std::string CallFailed(const std::string& call, uint32_t result) {
  return call + " failed: result " + std::to_string(result) + " (" + ResultName(result) + ")";
}

}  // namespace zvledger
