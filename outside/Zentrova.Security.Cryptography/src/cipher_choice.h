// Which OpenSSL cipher serves an algorithm with a key of a given length, and
// which key and IV lengths each algorithm takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Zentrova/Security/Cryptography/AlgorithmID.h"

namespace Zentrova::Security::Cryptography::detail {

struct CipherChoice {
  const char* name = nullptr;  // OpenSSL cipher name; null for AlgorithmID::None
  size_t ivLength = 0;
  bool variableKeyLength = false;  // RC2 and RC4: the key length is set on the context
  bool setsRc2Bits = false;        // RC2: effective key bits = 8 x key length
};

// The cipher for `keyLength`, or an error text (never holding key bytes) in
// *error when the algorithm takes no key of that length or is unknown.
bool ChooseCipher(AlgorithmID algorithm, size_t keyLength, CipherChoice* choice, std::string* error);

// The block size in bytes before a cipher is fetched (RC4 1, none 0).
int32_t NominalBlockSize(AlgorithmID algorithm);

// "AES", "DES", ... for messages.
const char* AlgorithmName(AlgorithmID algorithm);

}  // namespace Zentrova::Security::Cryptography::detail
