// The security file: read with an identity string that keys it.
//
// Layout (little-endian): a 64-byte plaintext header (magic "ZvSecur1",
// version, scrypt cost, 16-byte random salt, 12-byte random nonce, length of
// the ciphertext), then the AES-256-GCM ciphertext of the encoded content and
// its 16-byte tag. The header is the associated data; the key is scrypt over
// the identity string and the salt. The reader caps the file size and the
// scrypt cost (its memory, and its time through the product N * r * p)
// before deriving anything, and parses the content strictly: a changed
// byte, a cut file or another identity never reads. It reads regular files
// only and never waits on anything else put at the path (a FIFO, socket or
// device is refused with "not a regular file").
//
// The writer (Write, a stand-in extra for the tools and tests) shares the
// format code with the reader. It writes the file a symbolic link names (the
// link stays), through a synced temporary file beside it that it gives the
// old file's permissions, owner and group (0600 for a new file) and renames
// over it, and then syncs the directory. Every file call goes through the
// platform layer's call table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Zentrova/Security/Cryptography/SecurityConfig.h"
#include "zv/platform/export.h"

namespace Zentrova::Security::Cryptography {

// scrypt's cost: N = 2^Log2N, block size R, parallelism P.
struct ScryptCost {
  uint8_t Log2N = 15;
  uint32_t R = 8;
  uint32_t P = 1;
};

class ZV_EXPORT EncryptReadWriter {
 public:
  // The largest file and scrypt memory (128 * r * N bytes) the reader
  // accepts, and the most scrypt work, N * r * p: four times the default
  // cost's, so that no header costs more than that to refuse (the time grows
  // with the product; p alone multiplies it without adding memory).
  static constexpr uint64_t kMaxFileSize = 16u << 20;
  static constexpr uint64_t kMaxScryptMemory = 64u << 20;
  static constexpr uint64_t kMaxScryptWork = 4 * (uint64_t{1} << 15) * 8 * 1;

  explicit EncryptReadWriter(std::string filePath);
  ~EncryptReadWriter();
  EncryptReadWriter(const EncryptReadWriter&) = delete;
  EncryptReadWriter& operator=(const EncryptReadWriter&) = delete;

  // Reads and authenticates the whole file with the key derived from
  // identity. False (LastError says why, never quoting the identity) when
  // the file cannot be read, is malformed, or another identity wrote it.
  bool Open(std::string_view identity);
  // Decodes what Open authenticated; false when nothing is open or the
  // content is malformed.
  bool Read(DataEncryptHeader& header, DataConfig& config);
  // Wipes what Open read.
  void Close();

  const std::string& LastError() const { return lastError_; }
  // The scrypt cost of the file Open read (stand-in extra: an editor keeps
  // it when it writes the file again).
  const ScryptCost& Cost() const { return cost_; }

  // Stand-in extra: writes a security file, see above. True once the file is
  // renamed into place and its directory synced; false with *error set
  // otherwise (the target is then unchanged, unless *error says that only
  // the directory sync failed).
  static bool Write(const std::string& filePath, std::string_view identity, const DataEncryptHeader& header,
                    const DataConfig& config, const ScryptCost& cost, std::string* error);

 private:
  bool Fail(std::string message);

  std::string filePath_;
  std::vector<uint8_t> plain_;
  bool open_ = false;
  ScryptCost cost_;
  std::string lastError_;
};

}  // namespace Zentrova::Security::Cryptography
