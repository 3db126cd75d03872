/*
 * Each text is fixed wording joined with the operation and function names the caller passes in. A
 * release error also takes the system's description, which ReleaseMessage gets through
 * SystemMessage.
 */
#include "zbtree_messages.h"

#include <string.h>

namespace zv::zbtree {

std::string UsageMessage() { return std::string("Program : ") + "zBtree" + "\nMessage : " + "Usage : zBtree(data size)"; }

std::string AllocationMessage(const char* operation, const char* function) {
  return std::string("Unexpected system call error.\n\nProgram name : ") + operation + "\nWindow's function : " +
         function + "\n";
}

std::string ReleaseMessage(const char* operation, int error_code) {
  return std::string("Unexpected system error occurred.\n\nProgram name : ") + operation +
         "\nWindow's function : HeapFree\nMessage from Microsoft Window OS : " + SystemMessage(error_code) + "\n";
}

std::string SystemMessage(int error_code) {
  // Zero has to be caught first: strerror_r would describe it as "Success", which makes no sense
  // inside an error text.
  if (error_code == 0) return "Undefined";
  char buffer[256];
  // The GNU strerror_r, which returns the text (not always in buffer).
  return strerror_r(error_code, buffer, sizeof buffer);
}

}  // namespace zv::zbtree
