/*
 * Gives an AES encryptor a 16-byte key and IV, opens it and exits with 0 if it reports that key
 * size.
 */
#include <Zentrova/Security/Cryptography/DataEncryptor.h>

#include <cstdint>
#include <vector>

int main() {
  using namespace Zentrova::Security::Cryptography;
  const std::vector<uint8_t> key(16, 0x2B);
  const std::vector<uint8_t> iv(16, 0x00);
  DataEncryptor encryptor(AlgorithmID::AES, "consumer");
  encryptor.SetKey(key);
  encryptor.SetIV(iv);
  return encryptor.Open() && encryptor.KeySize() == 16 ? 0 : 1;
}
