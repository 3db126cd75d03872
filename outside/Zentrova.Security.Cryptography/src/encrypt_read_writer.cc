/*
 * Reads and writes the encrypted security file, leaving encoding and sealing to the detail
 * helpers. Open loads the file under a size cap, checks its header and unseals the rest into
 * plain_; Read decodes plain_ and may be repeated until Close wipes it. Write uses no object
 * state: it encodes, seals under a new salt and nonce, and puts the finished file in place by
 * rename.
 */
#include "Zentrova/Security/Cryptography/EncryptReadWriter.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "security_file_format.h"
#include "security_file_seal.h"

namespace Zentrova::Security::Cryptography {
namespace {

// A descriptor closed on every path.
class Descriptor {
 public:
  // Takes ownership of fd; a negative value from a failed open is accepted and never closed by the
  // destructor.
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and reports whether the close succeeded.
  bool Close() {
    // fd_ is given up before the close, so the destructor cannot close the same number again after
    // it may have been reused.
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Reads errno, so it must run before another call can change it; ReplaceFile therefore builds the
// message before it unlinks.
std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// The whole file, refusing one larger than the cap before reading it.
bool ReadCapped(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    *error = SystemError("the security file cannot be opened");
    return false;
  }
  struct stat info;
  // fstat asks about the open descriptor, not the path, so the checks hold for the file that is
  // read even if the path is replaced meanwhile.
  if (::fstat(file.get(), &info) != 0) {
    *error = SystemError("the security file cannot be examined");
    return false;
  }
  // Pipes and devices have no size that the cap could be checked against.
  if (!S_ISREG(info.st_mode)) {
    *error = "the security file is not a regular file";
    return false;
  }
  if (static_cast<uint64_t>(info.st_size) > EncryptReadWriter::kMaxFileSize) {
    *error = "the security file is larger than allowed";
    return false;
  }
  // One byte more than the size, so a file that grew since is seen.
  bytes->assign(static_cast<size_t>(info.st_size) + 1, 0);
  size_t done = 0;
  while (done < bytes->size()) {
    const ssize_t n = ::read(file.get(), bytes->data() + done, bytes->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = SystemError("the security file cannot be read");
      return false;
    }
    // End of file. A file that shrank ends early and passes here with fewer bytes; the header and
    // tag checks have to catch it.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  // A 100-byte file gets a 101-byte buffer, so 101 bytes read means it grew after fstat.
  if (done > static_cast<size_t>(info.st_size)) {
    *error = "the security file changed while it was read";
    return false;
  }
  bytes->resize(done);
  return true;
}

// One write may take only part of the data, so the loop goes on from where it stopped. A result of
// 0 counts as failure, or the loop might never end.
bool WriteAll(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// "a.dat" gives ".", "/a.dat" gives "/", and "data/a.dat" gives "data".
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes bytes to a new file of mode 0600 beside path, syncs it and renames
// it over path, then syncs the directory. The temporary file never outlives
// a failure.
bool ReplaceFile(const std::string& path, std::span<const uint8_t> bytes, std::string* error) {
  // The temporary file sits in the target's directory because rename cannot cross file systems.
  // mkostemp replaces the X's in this string, so it afterwards holds the real name.
  std::string temporary = path + ".XXXXXX";
  Descriptor file(::mkostemp(temporary.data(), O_CLOEXEC));  // mkostemp creates with mode 0600
  if (file.get() < 0) {
    *error = SystemError("a temporary file cannot be created beside " + path);
    return false;
  }
  // The sync comes before the rename; otherwise a crash could leave the target's name on
  // incomplete data. The close is checked too, as some file systems report write errors only
  // there.
  if (!WriteAll(file.get(), bytes) || ::fsync(file.get()) != 0 || !file.Close()) {
    *error = SystemError("the temporary security file cannot be written");
    ::unlink(temporary.c_str());
    return false;
  }
  // rename is atomic: another process opening path gets the old file or the new one, never a
  // mixture.
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    *error = SystemError("the security file cannot be replaced");
    ::unlink(temporary.c_str());
    return false;
  }
  Descriptor directory(::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Makes the rename itself durable. The result is ignored, because the target has already been
  // replaced.
  if (directory.get() >= 0) ::fsync(directory.get());
  return true;
}

}  // namespace

EncryptReadWriter::EncryptReadWriter(std::string filePath) : filePath_(std::move(filePath)) {}

EncryptReadWriter::~EncryptReadWriter() { Close(); }

bool EncryptReadWriter::Fail(std::string message) {
  lastError_ = std::move(message);
  return false;
}

// Closing first means a failed Open cannot leave an earlier file's content readable.
bool EncryptReadWriter::Open(std::string_view identity) {
  Close();
  std::vector<uint8_t> file;
  std::string error;
  if (!ReadCapped(filePath_, &file, &error)) return Fail(error);
  detail::FileHeader header;
  if (!detail::DecodeHeader(file, kMaxScryptMemory, &header, &error)) return Fail(error);
  const std::span<const uint8_t> bytes(file);
  // The header goes in twice: parsed, for its values, and as raw bytes, which the tag
  // authenticates along with the ciphertext.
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
  if (!detail::DecodeContent(plain_, &header, &config, &error)) return Fail(error);
  return true;
}

// cost_ is kept, so Cost still answers after Close.
void EncryptReadWriter::Close() {
  if (!plain_.empty()) OPENSSL_cleanse(plain_.data(), plain_.size());
  plain_.clear();
  open_ = false;
}

bool EncryptReadWriter::Write(const std::string& filePath, std::string_view identity,
                              const DataEncryptHeader& header, const DataConfig& config, const ScryptCost& cost,
                              std::string* error) {
  std::vector<uint8_t> plain = detail::EncodeContent(header, config);
  // Wipes the plaintext on every return below; declared after plain, it is destroyed before it.
  struct Wiper {
    std::vector<uint8_t>& bytes;
    ~Wiper() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
  } wipe{plain};
  // Checked before the cast to 32 bits below, which cannot truncate a length under this cap.
  if (plain.size() + detail::kHeaderSize + detail::kTagSize > kMaxFileSize) {
    *error = "the security content is larger than a security file may be";
    return false;
  }
  detail::FileHeader fileHeader;
  fileHeader.cost = cost;
  fileHeader.cipherTextLength = static_cast<uint32_t>(plain.size());
  // The cost is held to the reader's limit, so Write does not produce a file that Open would
  // refuse for its cost. GCM loses its protection when a nonce repeats under one key, hence new
  // random values for each file.
  if (!detail::CheckScryptCost(cost, kMaxScryptMemory, error) || !detail::RandomBytes(fileHeader.salt, error) ||
      !detail::RandomBytes(fileHeader.nonce, error))
    return false;
  std::vector<uint8_t> sealed;
  // fileHeader must be complete here and unchanged until EncodeHeader, since the tag covers the
  // header bytes.
  if (!detail::Seal(identity, fileHeader, plain, &sealed, error)) return false;
  const auto headerBytes = detail::EncodeHeader(fileHeader);
  std::vector<uint8_t> file(headerBytes.begin(), headerBytes.end());
  file.insert(file.end(), sealed.begin(), sealed.end());
  return ReplaceFile(filePath, file, error);
}

}  // namespace Zentrova::Security::Cryptography
