#include <openssl/crypto.h>

#include "Zentrova/Security/Cryptography/SecurityConfig.h"

namespace Zentrova::Security::Cryptography {
namespace {

// The whole buffer, not only the text: a shorter text written over a longer
// one leaves the longer one's tail behind it.
void Wipe(std::string& text) {
  OPENSSL_cleanse(text.data(), text.capacity());
  text.clear();
}

void Wipe(std::vector<uint8_t>& bytes) {
  if (bytes.capacity() != 0) OPENSSL_cleanse(bytes.data(), bytes.capacity());
  bytes.clear();
}

}  // namespace

void WipeSecrets(UserConfig& user) {
  if (user.Password) Wipe(*user.Password);
}

void WipeSecrets(DataEncryptConfig& cipher) {
  Wipe(cipher.Key);
  Wipe(cipher.IV);
}

void WipeSecrets(DataConfig& config) {
  for (UserConfig& user : config.UserList) WipeSecrets(user);
  for (DataEncryptConfig& cipher : config.AlgorithmList) WipeSecrets(cipher);
}

}  // namespace Zentrova::Security::Cryptography
