/*
 * Turns a result code into a short phrase that carries both the number and its meaning, which
 * DescribeResult takes from the lookup in Meaning. One switch holds the ZVTS_ constants together
 * with plain operating-system numbers, so a new label must differ in value from all the others or
 * the code does not compile. Code 2, for example, gives "result 2 (file not found)".
 */
#include "result_text.h"

#include "zvtrans.h"

namespace zvts {
namespace {

const char* Meaning(uint32_t code) {
  switch (code) {
    case ZVTS_OK: return "success";
    case ZVTS_EXISTS: return "already exists or the file is not empty";
    case ZVTS_NO_HANDLE: return "no handle, transaction cache or interlock";
    case ZVTS_INVALID_ARGUMENT: return "invalid argument";
    case ZVTS_BUFFER_TOO_SMALL: return "buffer too small";
    case ZVTS_MISSING: return "configuration file missing or header stream too short";
    case ZVTS_END_OF_DATA: return "end of data";
    case ZVTS_NOT_FOUND: return "not found";
    case ZVTS_OUT_OF_MEMORY: return "out of memory or path too long";
    case ZVTS_SCHEMA_BLOCK_FULL: return "schema block full";
    case ZVTS_ITEM_BUFFER_TOO_SMALL: return "item buffer too small";
    case ZVTS_NOT_LOCKED: return "not locked";
    case ZVTS_MALFORMED: return "malformed header or record";
    case ZVTS_LOCK_VIOLATION: return "lock violation";
    case ZVTS_DECOMPRESSION_FAILED: return "decompression failed";
    case ZVTS_TREE_FAILED: return "tree operation failed";
    case ZVTS_LOCK_FAILED: return "lock operation failed";
    case ZVTS_TRUNCATED_RECORD: return "truncated record";
    case ZVTS_OTHER_FAILURE: return "lock, unlock or flush failure";
    case 2: return "file not found";
    case 3: return "path not found";
    case 5: return "access denied";
    case 32: return "sharing violation";
    case 33: return "lock violation";
    case 38: return "end of file";
    case 80: return "file exists";
    case 112: return "disk full";
    // A code without a case still gets a meaning, chosen by one bit: 0x20000005 gives "result
    // 536870917 (system error)". The number in front keeps such codes apart.
    default: return (code & 0x20000000u) != 0 ? "system error" : "operating-system error";
  }
}

}  // namespace

std::string DescribeResult(uint32_t code) {
  return "result " + std::to_string(code) + " (" + Meaning(code) + ")";
}

}  // namespace zvts
