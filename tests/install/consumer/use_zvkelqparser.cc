#include <zvkelqparser.h>

int main() {
  void* handle = AllocKelqParserHandle();
  if (handle == nullptr) return 1;
  FreeKelqParserHandle(handle);
  return 0;
}
