/*
 * Runs whole buffers through an OpenSSL cipher chosen by algorithm and key length. Open checks the
 * IV size, fetches the cipher and keys one context per direction; Encrypt and Decrypt share
 * Transform, which restarts the matching context and makes a single pass. The key and IV stay in
 * the object while it is open, because a restart reads one of them again. Contexts are reused and
 * changed by each call, so even two encryptions on one object must not overlap.
 */
#include "Zentrova/Security/Cryptography/DataEncryptor.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>

#include "cipher_choice.h"
#include "library_context.h"

namespace Zentrova::Security::Cryptography {
namespace detail {

// EVP_CIPHER_fetch hands its caller a reference to release, so the cipher needs a deleter just as
// the contexts do.
struct CipherDeleter {
  void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
};
struct ContextDeleter {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using ContextPtr = std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter>;

// An opened cipher: what Open fetched and checked, and one context per
// direction set up with the key. No cipher for AlgorithmID::None.
struct PreparedCipher {
  std::unique_ptr<EVP_CIPHER, CipherDeleter> cipher;
  CipherChoice choice;
  ContextPtr decrypting;
  ContextPtr encrypting;
};

}  // namespace detail

namespace {

// OPENSSL_cleanse is used because a plain memset of memory about to be dropped may be optimised
// away. It has to run before clear(), which forgets how many bytes there were.
void Wipe(std::vector<uint8_t>& bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  bytes.clear();
}

// Sets up `context` for one pass over data with the prepared cipher, the key
// and the IV; false with OpenSSL's reason in *error.
bool StartPass(const detail::PreparedCipher& prepared, const std::vector<uint8_t>& key,
               const std::vector<uint8_t>& iv, bool encrypt, EVP_CIPHER_CTX* context, std::string* error) {
  // The parameters hold pointers to these two locals, which must therefore live until the first
  // init call returns. A 5-byte RC2 key gives 40 effective bits.
  size_t keyLength = key.size();
  unsigned int rc2Bits = static_cast<unsigned int>(key.size() * 8);
  OSSL_PARAM params[3];
  size_t count = 0;
  if (prepared.choice.variableKeyLength)
    params[count++] = OSSL_PARAM_construct_size_t(OSSL_CIPHER_PARAM_KEYLEN, &keyLength);
  if (prepared.choice.setsRc2Bits)
    params[count++] = OSSL_PARAM_construct_uint(OSSL_CIPHER_PARAM_RC2_KEYBITS, &rc2Bits);
  params[count] = OSSL_PARAM_construct_end();

  const int direction = encrypt ? 1 : 0;
  // The first call sets the cipher and key length, the second supplies the key. In one step with a
  // 5-byte RC4 key, the length must not still be the default 16, or OpenSSL would read past the
  // key.
  if (EVP_CipherInit_ex2(context, prepared.cipher.get(), nullptr, nullptr, direction, params) != 1 ||
      EVP_CipherInit_ex2(context, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), direction, nullptr) != 1) {
    *error = detail::TakeOpenSslError();
    return false;
  }
  return true;
}

// Starts a new pass on a context StartPass set up. Where the cipher takes an
// IV, the IV alone restarts it and the key schedule computed at Open is
// kept: setting it up again costs more than encrypting a short column. A
// cipher without an IV takes the key again: RC4's key stream must start
// over, and it is the key that resets it.
bool RestartPass(const detail::PreparedCipher& prepared, const std::vector<uint8_t>& key,
                 const std::vector<uint8_t>& iv, bool encrypt, EVP_CIPHER_CTX* context, std::string* error) {
  const bool withIv = prepared.choice.ivLength > 0;
  if (EVP_CipherInit_ex2(context, nullptr, withIv ? nullptr : key.data(), withIv ? iv.data() : nullptr,
                         encrypt ? 1 : 0, nullptr) != 1) {
    *error = detail::TakeOpenSslError();
    return false;
  }
  return true;
}

}  // namespace

DataEncryptor::DataEncryptor(Cryptography::AlgorithmID algorithm, std::string id)
    : id_(std::move(id)), algorithm_(algorithm), blockSize_(detail::NominalBlockSize(algorithm)) {}

DataEncryptor::~DataEncryptor() { WipeKeyMaterial(); }

// The old key is wiped before assign, which may reallocate and leave its bytes behind in freed
// memory. The span must not point into key_ itself, and the same holds for SetIV and iv_.
void DataEncryptor::SetKey(std::span<const uint8_t> key) {
  Wipe(key_);
  key_.assign(key.begin(), key.end());
  keySize_ = static_cast<int32_t>(key_.size());
}

void DataEncryptor::SetIV(std::span<const uint8_t> iv) {
  Wipe(iv_);
  iv_.assign(iv.begin(), iv.end());
}

// Returns false so that callers can write return Fail(...). A later success does not clear the
// message, so LastError is meaningful only after a false return.
bool DataEncryptor::Fail(std::string message) {
  lastError_ = std::move(message);
  return false;
}

bool DataEncryptor::Open() {
  // Dropped first, so a failed reopen leaves the encryptor closed instead of running on the
  // earlier cipher. cipher_ is set again only once every step has succeeded; the key and IV
  // survive a failure.
  cipher_.reset();
  auto prepared = std::make_unique<detail::PreparedCipher>();
  std::string error;
  if (!detail::ChooseCipher(algorithm_, key_.size(), &prepared->choice, &error)) return Fail(error);
  // Leaves prepared->cipher null inside a non-null cipher_, which is how Transform tells
  // pass-through from not open.
  if (algorithm_ == Cryptography::AlgorithmID::None) {
    keySize_ = 0;
    blockSize_ = 0;
    cipher_ = std::move(prepared);
    return true;
  }
  const detail::CipherChoice& choice = prepared->choice;
  // Checked here because OpenSSL receives the IV as a bare pointer and reads as many bytes as the
  // cipher wants.
  if (iv_.size() != choice.ivLength) {
    if (choice.ivLength == 0) return Fail(std::string(detail::AlgorithmName(algorithm_)) + " takes no initial vector");
    return Fail("Initial vector size " + std::to_string(iv_.size()) + " is not valid for " +
                detail::AlgorithmName(algorithm_) + " (" + std::to_string(choice.ivLength) + " bytes)");
  }
  OSSL_LIB_CTX* library = detail::LibraryContext();
  if (library == nullptr) return Fail("The cryptography library could not be initialised");
  prepared->cipher.reset(EVP_CIPHER_fetch(library, choice.name, nullptr));
  if (prepared->cipher == nullptr)
    return Fail(std::string("Cipher ") + choice.name + " cannot be fetched: " + detail::TakeOpenSslError());

  // Setting up both directions proves the key length is accepted and gives
  // the sizes.
  prepared->encrypting.reset(EVP_CIPHER_CTX_new());
  prepared->decrypting.reset(EVP_CIPHER_CTX_new());
  if (prepared->encrypting == nullptr || prepared->decrypting == nullptr) return Fail("Out of memory");
  if (!StartPass(*prepared, key_, iv_, true, prepared->encrypting.get(), &error) ||
      !StartPass(*prepared, key_, iv_, false, prepared->decrypting.get(), &error))
    return Fail(std::string("Cipher ") + choice.name + " rejected the key: " + error);
  // Asked of the context, not the cipher, because a variable key length is set on the context.
  keySize_ = EVP_CIPHER_CTX_get_key_length(prepared->encrypting.get());
  blockSize_ = EVP_CIPHER_get_block_size(prepared->cipher.get());
  cipher_ = std::move(prepared);
  return true;
}

// Both sizes keep their values, but a cipher that needs a key opens again only after SetKey.
void DataEncryptor::Close() {
  cipher_.reset();
  WipeKeyMaterial();
}

void DataEncryptor::WipeKeyMaterial() {
  Wipe(key_);
  Wipe(iv_);
}

// SetKey overwrites keySize_, so the sizes are copied after it: a described size of 32 with no key
// set would otherwise become 0.
void DataEncryptor::CopySettingsTo(DataEncryptor& target) const {
  target.SetKey(key_);
  target.SetIV(iv_);
  target.keySize_ = keySize_;
  target.blockSize_ = blockSize_;
}

// Builds the base type by name, so a subclass must override this, as RC4 does, to keep its dynamic
// type.
std::unique_ptr<DataEncryptor> DataEncryptor::Clone() const {
  auto copy = std::make_unique<DataEncryptor>(algorithm_, id_);
  CopySettingsTo(*copy);
  return copy;
}

bool DataEncryptor::Encrypt(std::span<const uint8_t> plain, std::vector<uint8_t>& out) {
  return Transform(plain, out, true);
}

bool DataEncryptor::Decrypt(std::span<const uint8_t> cipherText, std::vector<uint8_t>& out) {
  return Transform(cipherText, out, false);
}

// Clears out before reading in, so in must not view out's storage. Every failure leaves out empty.
bool DataEncryptor::Transform(std::span<const uint8_t> in, std::vector<uint8_t>& out, bool encrypt) {
  out.clear();
  if (cipher_ == nullptr) return Fail("The encryptor is not open");
  if (cipher_->cipher == nullptr) {
    out.assign(in.begin(), in.end());
    return true;
  }
  // OpenSSL counts bytes in int; the margin of 64 keeps the padded total within it.
  if (in.size() > static_cast<size_t>(INT_MAX) - 64) return Fail("The buffer is too large");
  EVP_CIPHER_CTX* context = encrypt ? cipher_->encrypting.get() : cipher_->decrypting.get();
  std::string error;
  if (!RestartPass(*cipher_, key_, iv_, encrypt, context, &error)) return Fail(error);

  // Padding adds up to one whole block: 16 bytes under AES get a 33-byte buffer, of which 32 are
  // used.
  out.resize(in.size() + static_cast<size_t>(blockSize_) + 1);
  int written = 0;
  int tail = 0;
  if (EVP_CipherUpdate(context, out.data(), &written, in.data(), static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(context, out.data() + written, &tail) != 1) {
    // Decryption may have written plaintext before the final step finds bad padding, so the whole
    // buffer is wiped, not just emptied.
    OPENSSL_cleanse(out.data(), out.size());
    out.clear();
    const std::string reason = detail::TakeOpenSslError();
    return Fail(encrypt ? "Encryption failed: " + reason : "Decryption failed: " + reason);
  }
  // Cuts the slack: 20 bytes of AES plaintext come from 32 of ciphertext, 16 from the update and 4
  // from the final step.
  out.resize(static_cast<size_t>(written + tail));
  return true;
}

RC4::RC4(std::string id) : DataEncryptor(Cryptography::AlgorithmID::RC4, std::move(id)) {}

RC4::~RC4() = default;

std::unique_ptr<DataEncryptor> RC4::Clone() const {
  auto copy = std::make_unique<RC4>(ID());
  CopySettingsTo(*copy);
  return copy;
}

}  // namespace Zentrova::Security::Cryptography
