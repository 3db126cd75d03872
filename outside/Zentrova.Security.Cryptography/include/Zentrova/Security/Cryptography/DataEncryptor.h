// A configured data cipher: an algorithm, an identifier, a key and an
// initial vector. Open prepares the cipher (through OpenSSL, on a library
// context of its own, so the host's global OpenSSL state is never touched);
// Close wipes the key material.
//
// Properties read as Name() and are set with SetName(). Key and IV are byte
// arrays; an empty array is an absent one. An encryptor is used by one thread
// at a time.
//
// Beyond the members the managed libraries use, Encrypt and Decrypt of a
// buffer are stand-in extras (the outside engine encrypts rows; the tools and
// tests need them). Each call starts afresh from the IV (for RC4 from the
// start of the key stream), with PKCS#7 padding for the block ciphers.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Zentrova/Security/Cryptography/AlgorithmID.h"
#include "zv/platform/export.h"

namespace Zentrova::Security::Cryptography {

namespace detail {
struct PreparedCipher;
}

class ZV_EXPORT DataEncryptor {
 public:
  DataEncryptor(Cryptography::AlgorithmID algorithm, std::string id);
  virtual ~DataEncryptor();
  DataEncryptor(const DataEncryptor&) = delete;
  DataEncryptor& operator=(const DataEncryptor&) = delete;

  const std::string& ID() const { return id_; }
  Cryptography::AlgorithmID AlgorithmID() const { return algorithm_; }

  // What was set, byte for byte (empty after Close).
  const std::vector<uint8_t>& Key() const { return key_; }
  void SetKey(std::span<const uint8_t> key);
  const std::vector<uint8_t>& IV() const { return iv_; }
  void SetIV(std::span<const uint8_t> iv);

  // In bytes. Once opened, the fetched cipher's key length and block size;
  // before, the length of the key set (or the size a description was given)
  // and the algorithm's block size. RC4 has block size 1, no cipher 0.
  int32_t KeySize() const { return keySize_; }
  void SetKeySize(int32_t keySize) { keySize_ = keySize; }
  int32_t BlockSize() const { return blockSize_; }

  // Prepares the cipher for the key and IV set. False, with LastError
  // saying why, for a key or IV size the algorithm does not take or a cipher
  // that cannot be fetched; the message never holds key bytes.
  bool Open();
  // Releases the cipher and wipes the key and IV.
  void Close();
  bool IsOpen() const { return cipher_ != nullptr; }

  // A new, unopened encryptor of the same dynamic type with the same
  // identifier, algorithm, sizes, key and IV.
  virtual std::unique_ptr<DataEncryptor> Clone() const;

  const std::string& LastError() const { return lastError_; }

  // Stand-in extras: the whole buffer through the opened cipher. False with
  // LastError set when not opened or when decryption finds bad padding
  // (a wrong key may still pass the padding check and yield other bytes).
  bool Encrypt(std::span<const uint8_t> plain, std::vector<uint8_t>& out);
  bool Decrypt(std::span<const uint8_t> cipherText, std::vector<uint8_t>& out);

 protected:
  // Copies settings and key material into a fresh encryptor (for Clone).
  void CopySettingsTo(DataEncryptor& target) const;

 private:
  bool Transform(std::span<const uint8_t> in, std::vector<uint8_t>& out, bool encrypt);
  bool Fail(std::string message);
  void WipeKeyMaterial();

  std::string id_;
  Cryptography::AlgorithmID algorithm_;
  std::vector<uint8_t> key_;
  std::vector<uint8_t> iv_;
  int32_t keySize_ = 0;
  int32_t blockSize_ = 0;
  std::string lastError_;
  std::unique_ptr<detail::PreparedCipher> cipher_;
};

// The RC4 stream cipher: an encryptor of algorithm 6.
class ZV_EXPORT RC4 : public DataEncryptor {
 public:
  explicit RC4(std::string id);
  ~RC4() override;
  std::unique_ptr<DataEncryptor> Clone() const override;
};

}  // namespace Zentrova::Security::Cryptography
