/*
 * Gives the same raw bytes to the header parser and the content decoder in turn, and aborts when
 * accepted bytes do not encode back identically or a refusal carries no error text.
 */
#include "security_file_input.h"

#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "security_file_format.h"

namespace Zentrova::Security::Cryptography::fuzzing {

void CheckSecurityFileInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  std::string error;

  detail::FileHeader header;
  if (detail::DecodeHeader(bytes, EncryptReadWriter::kMaxScryptMemory, &header, &error)) {
    const auto again = detail::EncodeHeader(header);
    // Only the header's own bytes are compared; this relies on DecodeHeader refusing input shorter
    // than kHeaderSize.
    if (std::memcmp(again.data(), data, detail::kHeaderSize) != 0) std::abort();
    if (!detail::CheckScryptCost(header.cost, EncryptReadWriter::kMaxScryptMemory, &error)) std::abort();
  } else if (error.empty()) {
    std::abort();  // a refusal always says why
  }

  DataEncryptHeader fileHeader;
  DataConfig config;
  // Text left by the header parser would otherwise hide a silent refusal by the content decoder.
  error.clear();
  if (detail::DecodeContent(bytes, &fileHeader, &config, &error)) {
    const std::vector<uint8_t> again = detail::EncodeContent(fileHeader, config);
    if (again.size() != size || (size != 0 && std::memcmp(again.data(), data, size) != 0)) std::abort();
  } else if (error.empty()) {
    std::abort();
  }
}

}  // namespace Zentrova::Security::Cryptography::fuzzing
