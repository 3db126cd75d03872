/*
 * Allocates a parser handle and frees it, exiting with 1 if there is none.
 */
#include <zvkelqparser.h>

int main() {
  KelqParserHandle* handle = AllocKelqParserHandle();
  if (handle == nullptr) return 1;
  FreeKelqParserHandle(handle);
  return 0;
}
