// One input of the security-file fuzz target, shared with the test that
// replays the corpus: the bytes go to the header parser and to the content
// decoder directly (not behind the tag check), and whatever either accepts
// must encode back to exactly the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Zentrova::Security::Cryptography::fuzzing {

// Aborts when a decoder accepts bytes it does not give back unchanged.
void CheckSecurityFileInput(const uint8_t* data, size_t size);

}  // namespace Zentrova::Security::Cryptography::fuzzing
