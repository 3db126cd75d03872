// The protection of the security file's content: a key from scrypt over the
// identity string and the header's salt, AES-256-GCM with the header's nonce
// and the whole header as associated data.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "security_file_format.h"

namespace Zentrova::Security::Cryptography::detail {

// Fills salt and nonce from the random generator of the library context.
bool RandomBytes(std::span<uint8_t> out, std::string* error);

// *sealed = ciphertext followed by the tag; the header's cipherTextLength
// must already be plain.size().
bool Seal(std::string_view identity, const FileHeader& header, std::span<const uint8_t> plain,
          std::vector<uint8_t>* sealed, std::string* error);

// sealed = ciphertext followed by the tag; false unless the tag proves that
// this identity sealed exactly these header and ciphertext bytes.
bool Unseal(std::string_view identity, const FileHeader& header, std::span<const uint8_t> headerBytes,
            std::span<const uint8_t> sealed, std::vector<uint8_t>* plain, std::string* error);

}  // namespace Zentrova::Security::Cryptography::detail
