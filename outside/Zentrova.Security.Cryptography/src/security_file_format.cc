/*
 * Turns the header and content of a security file into bytes and back. ByteWriter appends fields
 * to one buffer and ByteReader takes them off a span in the same order, so each encoder and its
 * decoder must change together. The decoders treat lengths, counts, flags and costs as untested
 * input and check them before they size memory or set a result. DecodeContent builds a separate
 * DataConfig and hands it over only once the whole input has been accepted.
 */
#include "security_file_format.h"

#include <cstring>

namespace Zentrova::Security::Cryptography::detail {
namespace {

constexpr char kMagic[8] = {'Z', 'v', 'S', 'e', 'c', 'u', 'r', '1'};
constexpr uint8_t kHasName = 1;
constexpr uint8_t kHasPassword = 2;

class ByteWriter {
 public:
  // A little-endian integer of T's width.
  template <typename T>
  void Int(T v) {
    // Widening a negative value sets the upper bytes too, but only the low sizeof(T) bytes are
    // written: an int32_t of -1 becomes FF FF FF FF.
    Little(static_cast<uint64_t>(v), sizeof(T));
  }
  // Room for n bytes in one allocation: a buffer that grew would leave
  // copies of what it held (passwords, keys) in the memory it gave back.
  void Reserve(size_t n) { out_.reserve(n); }
  void Raw(std::span<const uint8_t> bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
  void Zeros(size_t n) { out_.insert(out_.end(), n, 0); }
  void Sized(std::span<const uint8_t> bytes) {
    Int(static_cast<uint32_t>(bytes.size()));
    Raw(bytes);
  }
  void Text(const std::string& text) {
    Sized(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }
  std::vector<uint8_t>& bytes() { return out_; }

 private:
  void Little(uint64_t v, size_t n) {
    // Lowest byte first: 0x0102 in two bytes is written as 02 01.
    for (size_t i = 0; i < n; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  std::vector<uint8_t> out_;
};

// Reads fields in order; the first field that does not fit stops every later
// read and names itself in the error.
class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  // A little-endian integer of T's width.
  template <typename T>
  bool Int(const char* field, T* v) {
    // Goes through 64 bits for every width; the cast then restores the sign, so FF FF FF FF read
    // as int32_t is -1.
    uint64_t x;
    if (!Little(field, sizeof(T), &x)) return false;
    *v = static_cast<T>(x);
    return true;
  }
  // Hands out a view into the input, not a copy, so it is valid only as long as the input bytes
  // are. A refused read does not move pos_.
  bool Raw(const char* field, size_t n, std::span<const uint8_t>* out) {
    // pos_ never passes the end, so this subtraction cannot wrap, while pos_ + n could for a huge
    // n.
    if (bytes_.size() - pos_ < n) return Short(field);
    *out = bytes_.subspan(pos_, n);
    pos_ += n;
    return true;
  }
  bool Zeros(const char* field, size_t n) {
    std::span<const uint8_t> zone;
    if (!Raw(field, n, &zone)) return false;
    for (uint8_t b : zone) {
      if (b != 0) return Bad(std::string(field) + " is not zero");
    }
    return true;
  }
  // A u32 length, then that many bytes; the length is checked against what
  // is left before anything is allocated.
  bool Sized(const char* field, std::vector<uint8_t>* out) {
    std::span<const uint8_t> zone;
    if (!SizedSpan(field, &zone)) return false;
    out->assign(zone.begin(), zone.end());
    return true;
  }
  bool Text(const char* field, std::string* out) {
    std::span<const uint8_t> zone;
    if (!SizedSpan(field, &zone)) return false;
    out->assign(reinterpret_cast<const char*>(zone.data()), zone.size());
    return true;
  }
  size_t left() const { return bytes_.size() - pos_; }
  bool Bad(std::string message) {
    // Keeps the first message, which names the field where decoding went wrong.
    if (error_.empty()) error_ = std::move(message);
    return false;
  }
  const std::string& error() const { return error_; }

 private:
  // The length comes from the input, so Raw tests it: a length of 1000 with 10 bytes left is
  // refused.
  bool SizedSpan(const char* field, std::span<const uint8_t>* zone) {
    uint32_t length;
    if (!Int(field, &length)) return false;
    return Raw(field, length, zone);
  }
  bool Little(const char* field, size_t n, uint64_t* v) {
    std::span<const uint8_t> zone;
    if (!Raw(field, n, &zone)) return false;
    *v = 0;
    // The reverse of ByteWriter: 02 01 gives 0x02 | 0x01 << 8 = 0x0102. The cast comes before the
    // shift because a shift of 32 or more needs the 64-bit type.
    for (size_t i = 0; i < n; ++i) *v |= static_cast<uint64_t>(zone[i]) << (8 * i);
    return true;
  }
  bool Short(const char* field) { return Bad(std::string("the file ends inside the ") + field); }

  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
  std::string error_;
};

bool Refuse(std::string* error, std::string message) {
  *error = std::move(message);
  return false;
}

// Every element takes at least this many bytes of content, so a count above
// what is left divided by it is refused before a vector is sized.
constexpr size_t kSmallestUser = 1 + 4;
// 17 bytes: the length of the id, the algorithm, the lengths of key and IV, and the history flag,
// with id, key and IV all empty. A new field in DecodeCipher changes this sum.
constexpr size_t kSmallestCipher = 4 + 4 + 4 + 4 + 1;

bool DecodeUser(ByteReader& in, UserConfig* user) {
  uint8_t present;
  if (!in.Int("user presence flags", &present)) return false;
  // Only 0 to 3 pass. A value of 5, a name plus an unknown bit, is refused because the reader
  // could not tell what that bit adds to the layout.
  if ((present & ~(kHasName | kHasPassword)) != 0) return in.Bad("unknown user presence flags");
  if (present & kHasName) {
    // Emplaced before the text is read, so a name that is present but empty stays distinct from
    // one that is absent.
    user->Name.emplace();
    if (!in.Text("user name", &*user->Name)) return false;
  }
  if (present & kHasPassword) {
    user->Password.emplace();
    if (!in.Text("user password", &*user->Password)) return false;
  }
  int32_t mode;
  if (!in.Int("user mode", &mode)) return false;
  if (mode != static_cast<int32_t>(UserMode::DebugTools) && mode != static_cast<int32_t>(UserMode::Registered))
    return in.Bad("unknown user mode");
  user->Mode = static_cast<UserMode>(mode);
  return true;
}

bool DecodeCipher(ByteReader& in, DataEncryptConfig* cipher) {
  int32_t algorithm;
  uint8_t history;
  if (!in.Text("cipher id", &cipher->ID) || !in.Int("cipher algorithm", &algorithm)) return false;
  // Tested as an integer before the cast, so AlgoID does not receive a number outside None to RC4.
  if (algorithm < static_cast<int32_t>(AlgorithmID::None) || algorithm > static_cast<int32_t>(AlgorithmID::RC4))
    return in.Bad("unknown cipher algorithm");
  cipher->AlgoID = static_cast<AlgorithmID>(algorithm);
  if (!in.Sized("cipher key", &cipher->Key) || !in.Sized("cipher IV", &cipher->IV) ||
      !in.Int("cipher history flag", &history))
    return false;
  if (history > 1) return in.Bad("the cipher history flag is neither 0 nor 1");
  cipher->IsHistory = history == 1;
  return true;
}

}  // namespace

// The range tests must come before the shifts. They bound memory at 128 * 64 * 2^30 = 2^43 and
// work at 64 * 16 * 2^30 = 2^40, so neither can overflow 64 bits.
bool CheckScryptCost(const ScryptCost& cost, uint64_t maxScryptMemory, std::string* error) {
  if (cost.Log2N < 1 || cost.Log2N > 30) return Refuse(error, "scrypt log2 N is out of range");
  if (cost.R < 1 || cost.R > 64) return Refuse(error, "scrypt r is out of range");
  if (cost.P < 1 || cost.P > 16) return Refuse(error, "scrypt p is out of range");
  // The product is taken before the shift: r = 8 and log2 N = 15 give 1024 << 15 = 33554432 bytes,
  // or 32 MiB.
  const uint64_t memory = 128ull * cost.R << cost.Log2N;
  if (memory > maxScryptMemory) return Refuse(error, "scrypt would need more memory than allowed");
  const uint64_t work = (uint64_t{cost.R} * cost.P) << cost.Log2N;
  if (work > EncryptReadWriter::kMaxScryptWork) return Refuse(error, "scrypt would take longer than allowed");
  return true;
}

std::array<uint8_t, kHeaderSize> EncodeHeader(const FileHeader& header) {
  ByteWriter out;
  out.Raw(std::span(reinterpret_cast<const uint8_t*>(kMagic), sizeof kMagic));
  out.Int(kFormatVersion);
  out.Int(static_cast<uint16_t>(kHeaderSize));
  out.Int(header.cost.Log2N);
  out.Zeros(3);
  out.Int(header.cost.R);
  out.Int(header.cost.P);
  out.Raw(header.salt);
  out.Raw(header.nonce);
  out.Int(header.cipherTextLength);
  out.Zeros(8);
  std::array<uint8_t, kHeaderSize> bytes;
  // The fields above must add up to kHeaderSize: 8 + 2 + 2 + 1 + 3 + 4 + 4 + 16 + 12 + 4 + 8 = 64.
  // With fewer, this copy would read past what was written.
  std::memcpy(bytes.data(), out.bytes().data(), kHeaderSize);
  return bytes;
}

bool DecodeHeader(std::span<const uint8_t> bytes, uint64_t maxScryptMemory, FileHeader* header,
                  std::string* error) {
  if (bytes.size() < kHeaderSize) return Refuse(error, "the file is shorter than its header");
  // Limited to the header, so no field can take bytes from the ciphertext behind it.
  ByteReader in(bytes.first(kHeaderSize));
  std::span<const uint8_t> magic, salt, nonce;
  uint16_t version = 0, length = 0;
  if (!in.Raw("magic", sizeof kMagic, &magic)) return Refuse(error, in.error());
  if (std::memcmp(magic.data(), kMagic, sizeof kMagic) != 0) return Refuse(error, "not a security file");
  if (!in.Int("version", &version) || !in.Int("header length", &length)) return Refuse(error, in.error());
  // Tested before the remaining fields, so a file of another version is reported as such and not
  // as one with a damaged layout.
  if (version != kFormatVersion) return Refuse(error, "unknown security file version " + std::to_string(version));
  if (length != kHeaderSize) return Refuse(error, "wrong header length");
  // Writes straight into header, so a refused file may leave it partly filled; use it only after
  // true is returned.
  if (!in.Int("scrypt log2 N", &header->cost.Log2N) || !in.Zeros("header padding", 3) ||
      !in.Int("scrypt r", &header->cost.R) || !in.Int("scrypt p", &header->cost.P) ||
      !in.Raw("salt", kSaltSize, &salt) || !in.Raw("nonce", kNonceSize, &nonce) ||
      !in.Int("ciphertext length", &header->cipherTextLength) || !in.Zeros("header reserve", 8))
    return Refuse(error, in.error());
  std::memcpy(header->salt.data(), salt.data(), kSaltSize);
  std::memcpy(header->nonce.data(), nonce.data(), kNonceSize);
  return CheckScryptCost(header->cost, maxScryptMemory, error);
}

namespace {

// The length EncodeContent writes.
size_t ContentLength(const DataConfig& config) {
  // Time, options, user count and cipher count: 20 bytes for an empty config. A user named "abc"
  // without a password adds 1 + (4 + 3) + 4 = 12, which makes 32.
  size_t length = 8 + 4 + 4 + 4;
  for (const UserConfig& user : config.UserList)
    length += 1 + (user.Name ? 4 + user.Name->size() : 0) + (user.Password ? 4 + user.Password->size() : 0) + 4;
  for (const DataEncryptConfig& cipher : config.AlgorithmList)
    length += 4 + cipher.ID.size() + 4 + 4 + cipher.Key.size() + 4 + cipher.IV.size() + 1;
  return length;
}

}  // namespace

std::vector<uint8_t> EncodeContent(const DataEncryptHeader& header, const DataConfig& config) {
  ByteWriter out;
  out.Reserve(ContentLength(config));
  out.Int(header.LastModifiedTime.Ticks());
  out.Int(config.Security.Options);
  out.Int(static_cast<uint32_t>(config.UserList.size()));
  for (const UserConfig& user : config.UserList) {
    out.Int(static_cast<uint8_t>((user.Name ? kHasName : 0) | (user.Password ? kHasPassword : 0)));
    if (user.Name) out.Text(*user.Name);
    if (user.Password) out.Text(*user.Password);
    out.Int(static_cast<int32_t>(user.Mode));
  }
  out.Int(static_cast<uint32_t>(config.AlgorithmList.size()));
  for (const DataEncryptConfig& cipher : config.AlgorithmList) {
    out.Text(cipher.ID);
    out.Int(static_cast<int32_t>(cipher.AlgoID));
    out.Sized(cipher.Key);
    out.Sized(cipher.IV);
    out.Int(static_cast<uint8_t>(cipher.IsHistory ? 1 : 0));
  }
  // Moves the buffer out, so no second copy of the secrets is made.
  return std::move(out.bytes());
}

bool DecodeContent(std::span<const uint8_t> bytes, DataEncryptHeader* header, DataConfig* config,
                   std::string* error) {
  ByteReader in(bytes);
  DataConfig decoded;
  // Declared after decoded, so it runs while decoded still exists.
  const WipeOnExit wipe(decoded);  // what a refused content decoded so far
  int64_t ticks = 0;
  uint32_t users = 0, ciphers = 0;
  if (!in.Int("last-modified time", &ticks) || !in.Int("options", &decoded.Security.Options))
    return Refuse(error, in.error());
  if (ticks < 0 || ticks > zv::managed::DateTime::kMaxTicks) return Refuse(error, "the last-modified time is out of range");
  if (!in.Int("user count", &users)) return Refuse(error, in.error());
  // Dividing avoids the overflow that users * kSmallestUser could have. With 12 bytes left, 12 / 5
  // = 2, so a count of 3 is refused before resize allocates for it.
  if (users > in.left() / kSmallestUser) return Refuse(error, "the user count exceeds the file");
  decoded.UserList.resize(users);
  for (UserConfig& user : decoded.UserList) {
    if (!DecodeUser(in, &user)) return Refuse(error, in.error());
  }
  if (!in.Int("cipher count", &ciphers)) return Refuse(error, in.error());
  if (ciphers > in.left() / kSmallestCipher) return Refuse(error, "the cipher count exceeds the file");
  decoded.AlgorithmList.resize(ciphers);
  for (DataEncryptConfig& cipher : decoded.AlgorithmList) {
    if (!DecodeCipher(in, &cipher)) return Refuse(error, in.error());
  }
  // The content must end exactly here.
  if (in.left() != 0) return Refuse(error, "bytes follow the content");
  // Both outputs change only from here on, after the last check, so a refused content leaves the
  // caller's values alone.
  header->LastModifiedTime = zv::managed::DateTime(ticks);
  WipeSecrets(*config);  // what it held is replaced
  *config = std::move(decoded);
  return true;
}

}  // namespace Zentrova::Security::Cryptography::detail
