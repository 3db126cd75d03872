// The cipher identifiers of the security file and of the ISAM encryption
// records.
#pragma once

#include <cstdint>

namespace Zentrova::Security::Cryptography {

enum class AlgorithmID : int32_t {
  None = 0,       // no cipher: data pass unchanged
  AES = 1,        // AES-CBC, 16-, 24- or 32-byte key, 16-byte IV
  DES = 2,        // DES-CBC, 8-byte key, 8-byte IV
  RC2 = 3,        // RC2-CBC, 5- to 16-byte key (effective bits 8 x length), 8-byte IV
  Rijndael = 4,   // as AES
  TripleDES = 5,  // DES-EDE-CBC (16-byte key) or DES-EDE3-CBC (24), 8-byte IV
  RC4 = 6,        // RC4 stream, 5- to 256-byte key, no IV
};

}  // namespace Zentrova::Security::Cryptography
