/*
 * Maps an algorithm and a key length to an OpenSSL cipher name and the settings that cipher needs.
 * ChooseCipher fills a CipherChoice or explains the refusal, while the block size and name lookups
 * work from the algorithm alone. No state is kept between calls.
 */
#include "cipher_choice.h"

namespace Zentrova::Security::Cryptography::detail {
namespace {

std::string BadKeyLength(AlgorithmID algorithm, size_t keyLength, const char* allowed) {
  return std::string("Key size ") + std::to_string(keyLength) + " is not valid for " + AlgorithmName(algorithm) +
         " (" + allowed + ")";
}

}  // namespace

const char* AlgorithmName(AlgorithmID algorithm) {
  switch (algorithm) {
    case AlgorithmID::None: return "None";
    case AlgorithmID::AES: return "AES";
    case AlgorithmID::DES: return "DES";
    case AlgorithmID::RC2: return "RC2";
    case AlgorithmID::Rijndael: return "Rijndael";
    case AlgorithmID::TripleDES: return "TripleDES";
    case AlgorithmID::RC4: return "RC4";
  }
  // Reached when an integer cast to the enum matches no enumerator. Without a default label, a
  // compiler can warn about an enumerator missing from the switch.
  return "unknown algorithm";
}

int32_t NominalBlockSize(AlgorithmID algorithm) {
  switch (algorithm) {
    case AlgorithmID::AES:
    case AlgorithmID::Rijndael: return 16;
    case AlgorithmID::DES:
    case AlgorithmID::RC2:
    case AlgorithmID::TripleDES: return 8;
    case AlgorithmID::RC4: return 1;
    case AlgorithmID::None: return 0;
  }
  return 0;
}

// In the cipher cases a name still null at the end means refusal, with *error set. None is the one
// success with a null name, so callers must handle it before fetching.
bool ChooseCipher(AlgorithmID algorithm, size_t keyLength, CipherChoice* choice, std::string* error) {
  *choice = CipherChoice{};
  switch (algorithm) {
    case AlgorithmID::None:
      return true;
    case AlgorithmID::AES:
    case AlgorithmID::Rijndael:
      choice->ivLength = 16;
      if (keyLength == 16) choice->name = "AES-128-CBC";
      else if (keyLength == 24) choice->name = "AES-192-CBC";
      else if (keyLength == 32) choice->name = "AES-256-CBC";
      else *error = BadKeyLength(algorithm, keyLength, "16, 24 or 32 bytes");
      return choice->name != nullptr;
    case AlgorithmID::DES:
      choice->ivLength = 8;
      if (keyLength == 8) choice->name = "DES-CBC";
      else *error = BadKeyLength(algorithm, keyLength, "8 bytes");
      return choice->name != nullptr;
    case AlgorithmID::RC2:
      choice->ivLength = 8;
      choice->variableKeyLength = true;
      // Key length and effective bits are separate RC2 settings: a 5-byte key needs a length of 5
      // and 40 bits.
      choice->setsRc2Bits = true;
      if (keyLength >= 5 && keyLength <= 16) choice->name = "RC2-CBC";
      else *error = BadKeyLength(algorithm, keyLength, "5 to 16 bytes");
      return choice->name != nullptr;
    case AlgorithmID::TripleDES:
      choice->ivLength = 8;
      // Two-key triple DES: the first 8 bytes serve again as the third key.
      if (keyLength == 16) choice->name = "DES-EDE-CBC";
      else if (keyLength == 24) choice->name = "DES-EDE3-CBC";
      else *error = BadKeyLength(algorithm, keyLength, "16 or 24 bytes");
      return choice->name != nullptr;
    case AlgorithmID::RC4:
      // ivLength stays 0 here, which makes DataEncryptor::Open refuse an RC4 encryptor that has an
      // IV set.
      choice->variableKeyLength = true;
      if (keyLength >= 5 && keyLength <= 256) choice->name = "RC4";
      else *error = BadKeyLength(algorithm, keyLength, "5 to 256 bytes");
      return choice->name != nullptr;
  }
  *error = "Algorithm " + std::to_string(static_cast<int32_t>(algorithm)) + " is not supported";
  return false;
}

}  // namespace Zentrova::Security::Cryptography::detail
