// libFuzzer entry: the security file's header parser and content decoder.
#include <cstddef>
#include <cstdint>

#include "security_file_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Zentrova::Security::Cryptography::fuzzing::CheckSecurityFileInput(data, size);
  return 0;
}
