/*
 * Keeps the decrypted content of a security file in memory between Open and Close, and writes such
 * files whole. Open reads the file, checks its header and unseals the rest into plain_; Read
 * decodes plain_, and Close wipes it. Write uses no member state: it encodes its arguments, seals
 * them under a new salt and nonce, and puts header and sealed bytes in the file's place.
 */
#include "Zentrova/Security/Cryptography/EncryptReadWriter.h"

#include <openssl/crypto.h>

#include "security_file_format.h"
#include "security_file_io.h"
#include "security_file_seal.h"

namespace Zentrova::Security::Cryptography {

EncryptReadWriter::EncryptReadWriter(std::string filePath) : filePath_(std::move(filePath)) {}

EncryptReadWriter::~EncryptReadWriter() { Close(); }

bool EncryptReadWriter::Fail(std::string message) {
  lastError_ = std::move(message);
  return false;
}

bool EncryptReadWriter::Open(std::string_view identity) {
  // The earlier content goes first and open_ is set last, so a failed Open leaves the object
  // closed.
  Close();
  std::vector<uint8_t> file;
  std::string error;
  if (!detail::ReadWholeFile(filePath_, kMaxFileSize, &file, &error)) return Fail(error);
  detail::FileHeader header;
  if (!detail::DecodeHeader(file, kMaxScryptMemory, &header, &error)) return Fail(error);
  const std::span<const uint8_t> bytes(file);
  if (!detail::Unseal(identity, header, bytes.first(detail::kHeaderSize), bytes.subspan(detail::kHeaderSize),
                      &plain_, &error))
    return Fail(error);
  cost_ = header.cost;
  open_ = true;
  return true;
}

bool EncryptReadWriter::Read(DataEncryptHeader& header, DataConfig& config) {
  if (!open_) return Fail("the security file is not open");
  std::string error;
  // Decodes afresh on each call; a failure leaves header and config as they were.
  if (!detail::DecodeContent(plain_, &header, &config, &error)) return Fail(error);
  return true;
}

void EncryptReadWriter::Close() {
  // Must come before clear, which sets the size to zero but does not erase the bytes.
  if (!plain_.empty()) OPENSSL_cleanse(plain_.data(), plain_.size());
  plain_.clear();
  open_ = false;
}

bool EncryptReadWriter::Write(const std::string& filePath, std::string_view identity,
                              const DataEncryptHeader& header, const DataConfig& config, const ScryptCost& cost,
                              std::string* error) {
  std::vector<uint8_t> plain = detail::EncodeContent(header, config);
  // Wipes the plaintext on every return below. It is declared after plain, so it runs before plain
  // frees its buffer.
  struct Wiper {
    std::vector<uint8_t>& bytes;
    ~Wiper() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
  } wipe{plain};
  if (plain.size() + detail::kHeaderSize + detail::kTagSize > kMaxFileSize) {
    *error = "the security content is larger than a security file may be";
    return false;
  }
  detail::FileHeader fileHeader;
  fileHeader.cost = cost;
  fileHeader.cipherTextLength = static_cast<uint32_t>(plain.size());
  // The same limits apply in DecodeHeader, so Write refuses a cost that Open would not accept.
  if (!detail::CheckScryptCost(cost, kMaxScryptMemory, error) || !detail::RandomBytes(fileHeader.salt, error) ||
      !detail::RandomBytes(fileHeader.nonce, error))
    return false;
  std::vector<uint8_t> sealed;
  if (!detail::Seal(identity, fileHeader, plain, &sealed, error)) return false;
  const auto headerBytes = detail::EncodeHeader(fileHeader);
  std::vector<uint8_t> file(headerBytes.begin(), headerBytes.end());
  file.insert(file.end(), sealed.begin(), sealed.end());
  return detail::ReplaceWholeFile(filePath, file, error);
}

}  // namespace Zentrova::Security::Cryptography
