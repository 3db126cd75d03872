/*
 * Encrypts and authenticates the content under a key derived from the identity. Seal and Unseal
 * take the same path: DeriveKey runs scrypt, StartGcm loads key and nonce and feeds in the header
 * as associated data, then the content and the tag are processed. The algorithms are fetched from
 * LibraryContext(). Seal encodes the header itself, while Unseal authenticates the header bytes it
 * is given, which must be those the FileHeader was decoded from. Salt and nonce must be fresh for
 * each Seal, since GCM loses its protection when a key and nonce pair is used twice.
 */
#include "security_file_seal.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <memory>

#include "library_context.h"

namespace Zentrova::Security::Cryptography::detail {
namespace {

constexpr size_t kKeySize = 32;

// One deleter with an overload per OpenSSL type, so Owned works for all four; unique_ptr does not
// call it for null.
struct KdfFree {
  void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
  void operator()(EVP_KDF_CTX* context) const { EVP_KDF_CTX_free(context); }
  void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
template <typename T>
using Owned = std::unique_ptr<T, KdfFree>;

// A key that wipes itself.
struct FileKey {
  std::array<uint8_t, kKeySize> bytes{};
  // A plain memset on an object about to die may be optimized away; OPENSSL_cleanse is not.
  ~FileKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Must directly follow the failed call, because it takes the reason from the thread's error queue
// and empties it.
bool Refuse(std::string* error, const std::string& what) {
  *error = what + ": " + TakeOpenSslError();
  return false;
}

bool DeriveKey(std::string_view identity, const FileHeader& header, FileKey* key, std::string* error) {
  // Repeated here because Seal gets a header that has not been through DecodeHeader. It also keeps
  // Log2N at 30 or less, so the shift below is valid.
  if (!CheckScryptCost(header.cost, EncryptReadWriter::kMaxScryptMemory, error)) return false;
  Owned<EVP_KDF> kdf(EVP_KDF_fetch(LibraryContext(), "SCRYPT", nullptr));
  if (kdf == nullptr) return Refuse(error, "scrypt is not available");
  Owned<EVP_KDF_CTX> context(EVP_KDF_CTX_new(kdf.get()));
  if (context == nullptr) return Refuse(error, "scrypt is not available");
  uint64_t n = uint64_t{1} << header.cost.Log2N;
  uint32_t r = header.cost.R, p = header.cost.P;
  // OpenSSL's own ceiling, above ours (which CheckScryptCost applied) by the
  // working space it adds.
  uint64_t maxMemory = 2 * EncryptReadWriter::kMaxScryptMemory + (1u << 20);
  // The entries hold pointers, not copies, so n, r, p and maxMemory must live until EVP_KDF_derive
  // returns.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<char*>(identity.data()),
                                        identity.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(header.salt.data()),
                                        header.salt.size()),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &maxMemory),
      OSSL_PARAM_construct_end(),
  };
  if (EVP_KDF_derive(context.get(), key->bytes.data(), key->bytes.size(), params) != 1)
    return Refuse(error, "the file key could not be derived");
  return true;
}

// Returns a context ready for content, or null with *error set. The null output pointer in the
// update marks the header as associated data, which has to go in before any content. The nonce has
// GCM's default length of 12 bytes, so no length needs setting.
Owned<EVP_CIPHER_CTX> StartGcm(const FileKey& key, const FileHeader& header, std::span<const uint8_t> headerBytes,
                               bool encrypt, std::string* error) {
  Owned<EVP_CIPHER> cipher(EVP_CIPHER_fetch(LibraryContext(), "AES-256-GCM", nullptr));
  Owned<EVP_CIPHER_CTX> context(EVP_CIPHER_CTX_new());
  int ignored = 0;
  if (cipher == nullptr || context == nullptr ||
      EVP_CipherInit_ex2(context.get(), cipher.get(), key.bytes.data(), header.nonce.data(), encrypt ? 1 : 0,
                         nullptr) != 1 ||
      EVP_CipherUpdate(context.get(), nullptr, &ignored, headerBytes.data(), static_cast<int>(headerBytes.size())) !=
          1) {
    Refuse(error, "AES-256-GCM could not be started");
    return nullptr;
  }
  return context;
}

}  // namespace

bool RandomBytes(std::span<uint8_t> out, std::string* error) {
  if (RAND_bytes_ex(LibraryContext(), out.data(), out.size(), 0) != 1) return Refuse(error, "no random bytes");
  return true;
}

bool Seal(std::string_view identity, const FileHeader& header, std::span<const uint8_t> plain,
          std::vector<uint8_t>* sealed, std::string* error) {
  FileKey key;
  if (!DeriveKey(identity, header, &key, error)) return false;
  const auto headerBytes = EncodeHeader(header);
  Owned<EVP_CIPHER_CTX> context = StartGcm(key, header, headerBytes, true, error);
  if (context == nullptr) return false;
  // GCM adds no padding: 100 plain bytes give 116 sealed ones, with the tag at offset 100.
  sealed->assign(plain.size() + kTagSize, 0);
  int written = 0, tail = 0;
  if (EVP_CipherUpdate(context.get(), sealed->data(), &written, plain.data(), static_cast<int>(plain.size())) != 1 ||
      EVP_CipherFinal_ex(context.get(), sealed->data() + written, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, kTagSize, sealed->data() + plain.size()) != 1)
    return Refuse(error, "the content could not be encrypted");
  return true;
}

bool Unseal(std::string_view identity, const FileHeader& header, std::span<const uint8_t> headerBytes,
            std::span<const uint8_t> sealed, std::vector<uint8_t>* plain, std::string* error) {
  // The first test keeps the subtraction from wrapping. A cipherTextLength of 100 demands exactly
  // 116 sealed bytes.
  if (sealed.size() < kTagSize || sealed.size() - kTagSize != header.cipherTextLength) {
    *error = "the file's length does not match its header";
    return false;
  }
  FileKey key;
  if (!DeriveKey(identity, header, &key, error)) return false;
  Owned<EVP_CIPHER_CTX> context = StartGcm(key, header, headerBytes, false, error);
  if (context == nullptr) return false;
  const size_t length = header.cipherTextLength;
  // The spare byte keeps out.data() non-null for empty content, as GCM takes a null output for
  // associated data; the resize below drops it.
  std::vector<uint8_t> out(length + 1);
  std::array<uint8_t, kTagSize> tag;
  std::copy(sealed.begin() + static_cast<ptrdiff_t>(length), sealed.end(), tag.begin());
  int written = 0, tail = 0;
  // The tag must be set before the final call, which compares it. Until then the decrypted bytes
  // are unproven, so *plain is assigned only afterwards.
  const bool ok =
      EVP_CipherUpdate(context.get(), out.data(), &written, sealed.data(), static_cast<int>(length)) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, kTagSize, tag.data()) == 1 &&
      EVP_CipherFinal_ex(context.get(), out.data() + written, &tail) == 1;
  if (!ok) {
    // Wipes the unproven plaintext. A failed tag cannot tell a changed file from a wrong identity,
    // hence the single message.
    OPENSSL_cleanse(out.data(), out.size());
    TakeOpenSslError();
    *error = "the file was changed or was written with another identity";
    return false;
  }
  out.resize(length);
  *plain = std::move(out);
  return true;
}

}  // namespace Zentrova::Security::Cryptography::detail
