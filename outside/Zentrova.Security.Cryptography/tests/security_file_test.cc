// The security file: what the writer puts down, what the reader refuses.
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "Zentrova/Security/Cryptography/EncryptReadWriter.h"
#include "platform/tests/support/unix_socket.h"
#include "security_file_format.h"
#include "zv/platform/file.h"

namespace Zentrova::Security::Cryptography {
namespace {

using zv::platform::testing::BindSocket;

using ByteVector = std::vector<uint8_t>;

// The cheapest cost scrypt takes, so that a test may open a file hundreds of
// times.
constexpr ScryptCost kTestCost{1, 1, 1};
constexpr char kIdentity[] = "test identity";

// A new directory that is removed with its content when the test ends, even after a failed
// assertion. Several tests count its entries to find leftover temporary files, which works because
// it starts empty. File only joins a name to the path and creates nothing.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/zvsecfile.XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A file that cannot be opened gives an empty vector, not an error.
ByteVector ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return ByteVector(std::istreambuf_iterator<char>(in), {});
}
void WriteBytes(const std::string& path, const ByteVector& bytes) {
  // Overwrites in place, past the code under test. The stream is flushed and closed when the
  // function returns, so a reader opened afterwards sees all of the bytes.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Covers the optional parts of a record: a user with name and password, one without a password,
// one without a name, a cipher with an IV and one without, and both values of the history flag.
// Other tests look up its texts, key bytes and counts, so a change here has to be carried over to
// them.
DataConfig SampleConfig() {
  DataConfig config;
  config.Security.Options = 3;
  config.UserList.push_back({"Alice", "Pa55w0rd-alice", UserMode::Registered});
  config.UserList.push_back({"ZvDebugTools", std::nullopt, UserMode::DebugTools});
  config.UserList.push_back({std::nullopt, "orphan-password", UserMode::Registered});
  DataEncryptConfig aes;
  aes.ID = "aes-main";
  aes.AlgoID = AlgorithmID::AES;
  aes.Key = ByteVector(32, 0xC3);
  aes.IV = ByteVector(16, 0x5E);
  DataEncryptConfig rc4;
  rc4.ID = "old-rc4";
  rc4.AlgoID = AlgorithmID::RC4;
  rc4.Key = {0x11, 0x22, 0x33, 0x44, 0x55};
  rc4.IsHistory = true;
  config.AlgorithmList = {aes, rc4};
  return config;
}

// A fixed time, so the encoded content can be built again later and compared byte for byte.
const zv::managed::DateTime kWhen(2024, 2, 29, 13, 45, 7);

// Writes to the same name on each call, so a second call in the same directory replaces the first
// file. The path is returned even when the write failed, with the failure recorded.
std::string WriteSample(const TempDir& dir, const ScryptCost& cost = kTestCost) {
  const std::string path = dir.File("security.dat");
  std::string error;
  EXPECT_TRUE(EncryptReadWriter::Write(path, kIdentity, DataEncryptHeader{kWhen}, SampleConfig(), cost, &error))
      << error;
  return path;
}

// Read runs only after Open succeeded. A false result does not tell which of the two refused, so
// tests that care about the reason open a reader themselves and look at LastError.
bool OpensAndReads(const std::string& path, const std::string& identity) {
  EncryptReadWriter reader(path);
  DataEncryptHeader header;
  DataConfig config;
  return reader.Open(identity) && reader.Read(header, config);
}

TEST(SecurityFile, WhatIsWrittenReadsBack) {
  TempDir dir;
  const std::string path = WriteSample(dir);
  EncryptReadWriter reader(path);
  ASSERT_TRUE(reader.Open(kIdentity)) << reader.LastError();
  DataEncryptHeader header;
  DataConfig config;
  ASSERT_TRUE(reader.Read(header, config)) << reader.LastError();
  EXPECT_EQ(header.LastModifiedTime, kWhen);
  const DataConfig expected = SampleConfig();
  EXPECT_EQ(config.Security, expected.Security);
  // Asserted, since the loop below indexes both lists up to 3.
  ASSERT_EQ(config.UserList.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(config.UserList[i].Name, expected.UserList[i].Name);
    EXPECT_EQ(config.UserList[i].Password, expected.UserList[i].Password);
    EXPECT_EQ(config.UserList[i].Mode, expected.UserList[i].Mode);
  }
  ASSERT_EQ(config.AlgorithmList.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(config.AlgorithmList[i].ID, expected.AlgorithmList[i].ID);
    EXPECT_EQ(config.AlgorithmList[i].AlgoID, expected.AlgorithmList[i].AlgoID);
    EXPECT_EQ(config.AlgorithmList[i].Key, expected.AlgorithmList[i].Key);
    EXPECT_EQ(config.AlgorithmList[i].IV, expected.AlgorithmList[i].IV);
    EXPECT_EQ(config.AlgorithmList[i].IsHistory, expected.AlgorithmList[i].IsHistory);
  }
  // After Close the reader gives nothing more, although it had been read successfully before.
  reader.Close();
  EXPECT_FALSE(reader.Read(header, config));
}

TEST(SecurityFile, IsWrittenWithMode0600AndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string path = WriteSample(dir);
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The braces make a default directory_iterator, which is the end position, so this counts the
  // entries: the security file and nothing else.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  // Rewriting replaces the file whole (a new salt and nonce every time).
  const ByteVector first = ReadBytes(path);
  WriteSample(dir);
  // Both writes had the same identity, time, content and cost. Other tests rely on this difference
  // to tell whether a file was replaced.
  EXPECT_NE(ReadBytes(path), first);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(SecurityFile, AFailedWriteLeavesTheTargetAsItWas) {
  TempDir dir;
  std::string error;
  // The parent directory is missing, so there is no place for a temporary file either.
  EXPECT_FALSE(EncryptReadWriter::Write(dir.File("missing/security.dat"), kIdentity, {}, SampleConfig(), kTestCost,
                                        &error));
  EXPECT_FALSE(error.empty());
  const std::string path = WriteSample(dir);
  const ByteVector before = ReadBytes(path);
  // A log2 N of 40 is far outside the limits, so the write is refused and the existing file has to
  // stay byte for byte as it was.
  EXPECT_FALSE(EncryptReadWriter::Write(path, kIdentity, {}, SampleConfig(), ScryptCost{40, 8, 1}, &error));
  EXPECT_EQ(ReadBytes(path), before);
}

TEST(SecurityFile, HoldsNoPasswordOrKeyInTheClear) {
  TempDir dir;
  const ByteVector file = ReadBytes(WriteSample(dir));
  // Searches the whole file, header and tag included, for a run of bytes.
  const auto contains = [&](const ByteVector& needle) {
    return std::search(file.begin(), file.end(), needle.begin(), needle.end()) != file.end();
  };
  for (const std::string text : {"Pa55w0rd-alice", "orphan-password", "Alice", "aes-main"})
    EXPECT_FALSE(contains(ByteVector(text.begin(), text.end()))) << text;
  // Eight bytes out of the 32 of the key, so a fragment of it in the file is found as well.
  EXPECT_FALSE(contains(ByteVector(8, 0xC3)));
  // Five bytes turn up by chance in random ciphertext about once in 2^40 positions, so a false
  // alarm is not a concern.
  EXPECT_FALSE(contains(ByteVector{0x11, 0x22, 0x33, 0x44, 0x55}));
}

TEST(SecurityFile, AnotherIdentityCannotOpenIt) {
  TempDir dir;
  const std::string path = WriteSample(dir);
  EXPECT_TRUE(OpensAndReads(path, kIdentity));
  // Differs from the right identity in the case of its last letter, so the comparison must not
  // ignore case.
  EXPECT_FALSE(OpensAndReads(path, "test identitY"));
  EXPECT_FALSE(OpensAndReads(path, ""));
  EncryptReadWriter reader(path);
  EXPECT_FALSE(reader.Open("wrong"));
  // One message covers both causes, because a GCM tag that does not match cannot tell a wrong key
  // from changed bytes.
  EXPECT_EQ(reader.LastError(), "the file was changed or was written with another identity");
}

TEST(SecurityFile, EveryFlippedByteIsRefused) {
  TempDir dir;
  const std::string path = WriteSample(dir);
  const ByteVector good = ReadBytes(path);
  const std::string changed = dir.File("changed.dat");
  // Runs over header, ciphertext and tag alike. A changed header byte is caught by the header
  // checks or, if it still decodes, by the tag, because the whole header is associated data. The
  // two masks flip the lowest and the highest bit. This opens a file twice for each byte, which is
  // affordable only at kTestCost.
  for (size_t i = 0; i < good.size(); ++i) {
    for (uint8_t mask : {0x01, 0x80}) {
      ByteVector bad = good;
      bad[i] ^= mask;
      WriteBytes(changed, bad);
      EXPECT_FALSE(OpensAndReads(changed, kIdentity)) << "byte " << i << " mask " << int(mask);
    }
  }
}

TEST(SecurityFile, EveryTruncationAndAnAppendedByteAreRefused) {
  TempDir dir;
  const std::string path = WriteSample(dir);
  const ByteVector good = ReadBytes(path);
  const std::string cut = dir.File("cut.dat");
  // Starts at the empty file and stops one byte short of the full one.
  for (size_t length = 0; length < good.size(); ++length) {
    WriteBytes(cut, ByteVector(good.begin(), good.begin() + static_cast<ptrdiff_t>(length)));
    EXPECT_FALSE(OpensAndReads(cut, kIdentity)) << "length " << length;
  }
  ByteVector longer = good;
  // Everything before the extra byte is genuine. The header fixes the length of the ciphertext,
  // and with it the size of the whole file, so a longer file is refused too.
  longer.push_back(0);
  WriteBytes(cut, longer);
  EXPECT_FALSE(OpensAndReads(cut, kIdentity));
}

// What is not a regular file is refused at once: the reader neither waits
// on a FIFO for a writer nor opens a device, and the writer does not replace
// it or a link to nothing.
TEST(SecurityFile, OnlyARegularFileIsReadOrReplaced) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.File("directory").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  const int socket = BindSocket(dir.File("socket"));
  ASSERT_GE(socket, 0);
  ASSERT_EQ(::symlink("nowhere", dir.File("dangling").c_str()), 0);
  struct Case {
    std::string path;
    const char* read_error;
    // Null where no write is tried. Writing to `none` would create it and upset the count at the
    // end, and a write to /dev/null that went through would replace the machine's own device.
    const char* write_error;
  };
  const Case kCases[] = {
      {dir.File("none"), "the file does not exist", nullptr},
      {dir.File("directory"), "not a regular file", "not a regular file"},
      {dir.File("fifo"), "not a regular file", "not a regular file"},
      {dir.File("socket"), "not a regular file", "not a regular file"},
      {dir.File("dangling"), "the file does not exist", "a symbolic link to a missing file"},
      {"/dev/null", "not a regular file", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    const auto start = std::chrono::steady_clock::now();
    EncryptReadWriter reader(c.path);
    EXPECT_FALSE(reader.Open(kIdentity));
    EXPECT_EQ(reader.LastError(), c.read_error);
    if (c.write_error != nullptr) {
      std::string error;
      EXPECT_FALSE(EncryptReadWriter::Write(c.path, kIdentity, {}, SampleConfig(), kTestCost, &error));
      EXPECT_EQ(error, c.write_error);
    }
    // Refusing takes no real time, so five seconds leaves room for a loaded machine. An open that
    // waited on the FIFO for a writer would not get this far.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  // A write that followed the dangling link would have created this file.
  EXPECT_FALSE(std::filesystem::exists(dir.File("nowhere")));
  // The four are the directory, the FIFO, the socket and the dangling link. The iterator lists a
  // link without following it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 4);  // nothing added
  ::close(socket);
}

TEST(SecurityFile, AnEditKeepsPermissionsOwnerAndGroup) {
  TempDir dir;
  const std::string path = WriteSample(dir);
  // Differs from the 0600 that a new file gets, so kept permissions can be told from default ones.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  // As root, a file another owner and group hold (a test uid and gid).
  const bool root = ::geteuid() == 0;
  const uid_t owner = root ? 4321 : ::getuid();
  const gid_t group = root ? 8765 : ::getgid();
  // Without root this sets the owner and group the file already has, and the test then shows just
  // that they do not change.
  ASSERT_EQ(::chown(path.c_str(), owner, group), 0);
  WriteSample(dir);
  struct stat info;
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The wider mask also takes in the set-user-ID, set-group-ID and sticky bits, none of which may
  // appear.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(info.st_uid, owner);
  EXPECT_EQ(info.st_gid, group);
  EXPECT_TRUE(OpensAndReads(path, kIdentity));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  // Skips at the very end, so an ordinary user still gets the checks above, and the report says
  // that the part with a foreign owner was not covered.
  if (!root) GTEST_SKIP() << "another owner and group need root";
}

TEST(SecurityFile, AWriteThroughASymbolicLinkReplacesItsTarget) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.File("real").c_str(), 0700), 0);
  const std::string target = dir.File("real/security.dat");
  std::string error;
  // An empty configuration first. Finding three users at the target later proves that the write
  // through the links arrived there.
  ASSERT_TRUE(EncryptReadWriter::Write(target, kIdentity, {}, {}, kTestCost, &error)) << error;
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  // A relative link resolves against the directory it lies in, not the working directory. The
  // chain adds a second link, so following one step is not enough.
  ASSERT_EQ(::symlink("real/security.dat", dir.File("link").c_str()), 0);
  ASSERT_EQ(::symlink("link", dir.File("chain").c_str()), 0);
  ASSERT_TRUE(EncryptReadWriter::Write(dir.File("chain"), kIdentity, DataEncryptHeader{kWhen}, SampleConfig(),
                                       kTestCost, &error))
      << error;
  // Renaming over the given path instead of the resolved one would have turned a link into a
  // regular file and left the target with its old content.
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link")));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("chain")));
  EncryptReadWriter reader(target);
  DataEncryptHeader header;
  DataConfig config;
  ASSERT_TRUE(reader.Open(kIdentity) && reader.Read(header, config)) << reader.LastError();
  EXPECT_EQ(config.UserList.size(), 3u);
  struct stat info;
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  // The temporary file is made beside the target, so this is the directory in which a leftover
  // would lie.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("real")), {}), 1);
}

// Every file call goes through the platform layer, where a test can fail it.
TEST(SecurityFile, FailingFileCallsAreReportedAndLeaveNoTemporaryFile) {
  using zv::platform::FileCall;
  struct Case {
    FileCall kind;
    // Counts calls of this kind from 1, so it depends on the exact sequence of file calls in a
    // write. Adding a stat or an open to the writer shifts these numbers.
    uint64_t nth;
    int error;
    const char* message;
    // Whether the new file is already in place when the call fails. Once the rename is done the
    // write still reports failure if the directory cannot be synced, but the old file is gone.
    bool replaced;
  };
  // A write: realpath, then stat, open, fstat and fstat of the old file,
  // then the temporary file's open (the second), flock, fstat and fchmod,
  // write, fsync (the first) and close, the rename, and the directory's
  // open (the third) and fsync (the second).
  const Case kCases[] = {
      {FileCall::kOpen, 2, EACCES, "a temporary file cannot be created beside it: permission denied", false},
      {FileCall::kSetAccess, 1, EPERM, "its owner, group and permissions cannot be kept: permission denied", false},
      {FileCall::kWrite, 1, ENOSPC, "the temporary file cannot be written: no space left on the device", false},
      {FileCall::kSync, 1, EIO, "the temporary file cannot be synced: input/output error", false},
      {FileCall::kRename, 1, EBUSY, "it cannot be replaced: the resource is busy", false},
      {FileCall::kOpen, 3, EMFILE, "it was replaced, but its directory cannot be synced: too many open files", true},
      {FileCall::kSync, 2, EIO, "it was replaced, but its directory cannot be synced: input/output error", true},
  };
  TempDir dir;
  const std::string path = WriteSample(dir);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message);
    const ByteVector before = ReadBytes(path);
    std::string error;
    {
      // The inner block ends the fault before the checks below, as OpensAndReads goes through the
      // same platform layer.
      zv::platform::ScopedFileFault fault(c.kind, c.error);
      fault.schedule().FailNth(c.nth);
      EXPECT_FALSE(EncryptReadWriter::Write(path, kIdentity, {}, SampleConfig(), kTestCost, &error));
    }
    EXPECT_EQ(error, c.message);
    // A replaced file differs even with equal content, because its salt and nonce are new.
    EXPECT_EQ(ReadBytes(path) != before, c.replaced);
    // Holds in both cases: what lies at the path is a complete file, the old or the new one.
    EXPECT_TRUE(OpensAndReads(path, kIdentity));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  }
  // A read: stat, open, fstat, then the size and the read.
  const Case kReads[] = {
      {FileCall::kOpen, 1, EACCES, "permission denied", false},
      {FileCall::kStat, 1, ENOENT, "the file does not exist", false},
      {FileCall::kRead, 1, EIO, "it cannot be read: input/output error", false},
  };
  for (const Case& c : kReads) {
    // Lives until the end of the loop body, so each reader meets one fault and the next row starts
    // with a fresh count.
    zv::platform::ScopedFileFault fault(c.kind, c.error);
    fault.schedule().FailNth(c.nth);
    EncryptReadWriter reader(path);
    EXPECT_FALSE(reader.Open(kIdentity));
    EXPECT_EQ(reader.LastError(), c.message);
  }
}

TEST(SecurityFile, AFileLargerThanTheCapIsRefusedUnread) {
  TempDir dir;
  const std::string path = WriteSample(dir);
  // Lengthens the file without writing the added bytes. It is one byte over the limit, the
  // smallest size that must be refused, and the message shows that the size was the reason, not
  // the content.
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(EncryptReadWriter::kMaxFileSize + 1)), 0);
  EncryptReadWriter reader(path);
  EXPECT_FALSE(reader.Open(kIdentity));
  EXPECT_EQ(reader.LastError(), "larger than a security file may be");
}

// The header of a real file with its cost bytes replaced.
ByteVector WithCost(ByteVector file, uint8_t log2n, uint32_t r, uint32_t p) {
  // Writes log2 N at offset 12 and r and p as little-endian 32-bit numbers at 16 and 20, so r = 8
  // becomes 08 00 00 00. The three bytes after log2 N stay zero, as the header requires. The file
  // is a copy and is not sealed again, so with a cost other than the original its tag no longer
  // fits.
  file[12] = log2n;
  for (int i = 0; i < 4; ++i) file[16 + i] = static_cast<uint8_t>(r >> (8 * i));
  for (int i = 0; i < 4; ++i) file[20 + i] = static_cast<uint8_t>(p >> (8 * i));
  return file;
}

TEST(SecurityFile, OversizedScryptCostIsRefusedBeforeAnyDerivation) {
  TempDir dir;
  const ByteVector good = ReadBytes(WriteSample(dir));
  struct Cost {
    uint8_t log2n;
    uint32_t r, p;
    const char* error;
  };
  // The memory is 128 * r * N: for 20, 8, 1 that is 1024 * 2^20 bytes, and for 17, 5, 1 it is 640
  // * 131072, just 16 MiB above the limit. The rows with 0 and 0xFFFFFFFF try both ends of what
  // the 32-bit fields can hold.
  const Cost kCosts[] = {
      {30, 64, 16, "scrypt would need more memory than allowed"},  // 128 GiB
      {20, 8, 1, "scrypt would need more memory than allowed"},    // 1 GiB
      {17, 5, 1, "scrypt would need more memory than allowed"},    // 80 MiB
      {31, 1, 1, "scrypt log2 N is out of range"},
      {0, 1, 1, "scrypt log2 N is out of range"},
      {10, 0, 1, "scrypt r is out of range"},
      {10, 0xFFFFFFFF, 1, "scrypt r is out of range"},
      {10, 1, 0, "scrypt p is out of range"},
      {10, 1, 0xFFFFFFFF, "scrypt p is out of range"},
  };
  const std::string path = dir.File("costly.dat");
  for (const Cost& c : kCosts) {
    SCOPED_TRACE(c.error);
    WriteBytes(path, WithCost(good, c.log2n, c.r, c.p));
    EncryptReadWriter reader(path);
    EXPECT_FALSE(reader.Open(kIdentity));
    // The message is what proves that nothing was derived. A derivation would have gone on to the
    // tag and ended with the message about another identity.
    EXPECT_EQ(reader.LastError(), c.error);
  }
  // A cost within the limits is derived (the tag then fails, as the cost
  // differs from what sealed the file).
  WriteBytes(path, WithCost(good, 10, 2, 1));
  EncryptReadWriter reader(path);
  EXPECT_FALSE(reader.Open(kIdentity));
  EXPECT_EQ(reader.LastError(), "the file was changed or was written with another identity");
}

// Seconds that refusing `file` takes, the quickest of `runs` tries.
double SecondsToRefuse(const std::string& path, const ByteVector& file, int runs) {
  WriteBytes(path, file);
  // Larger than any real measurement, so the first run replaces it. The minimum is kept because
  // other load on the machine can only lengthen a run.
  double best = 1e9;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    EncryptReadWriter reader(path);
    EXPECT_FALSE(reader.Open(kIdentity));
    // Makes sure that the time measured includes a derivation: a refusal by the cost limits would
    // be quick and would carry another message.
    EXPECT_EQ(reader.LastError(), "the file was changed or was written with another identity");
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// A header at the cost cap is refused only after one derivation at its
// cost (the tag fails after it), four times the default cost's work. The
// bound, measured against a derivation at the default cost on the same
// machine, allows five times that again and one second more, for a loaded
// machine; the cost the cap replaced (p = 16 within the memory cap) takes
// thirty-two times the default.
TEST(SecurityFile, AHeaderAtTheCostCapIsRefusedWithinAFewDefaultCosts) {
  TempDir dir;
  const ByteVector good = ReadBytes(WriteSample(dir));
  const std::string path = dir.File("costly.dat");
  const ScryptCost kDefault;
  const double base = SecondsToRefuse(path, WithCost(good, kDefault.Log2N, kDefault.R, kDefault.P), 3);
  // The factor is 4 for the work times 5 for slack. With a base of 0.1 s the bound is 3 s; the
  // added second matters when the base is so short that scheduling noise outweighs it.
  const double bound = 20 * base + 1.0;
  // Three ways to reach the same N * r * p of 2^20, for instance 65536 * 8 * 2 and 8192 * 8 * 16.
  // They need 64, 32 and 8 MiB, so the time limit is tried at different memory sizes.
  for (const ScryptCost cap : {ScryptCost{16, 8, 2}, ScryptCost{15, 8, 4}, ScryptCost{13, 8, 16}}) {
    const double seconds = SecondsToRefuse(path, WithCost(good, cap.Log2N, cap.R, cap.P), 1);
    EXPECT_LT(seconds, bound) << int(cap.Log2N) << "," << cap.R << "," << cap.P << ": " << seconds
                              << " s; the default cost takes " << base << " s";
    std::cout << "cost " << int(cap.Log2N) << "," << cap.R << "," << cap.P << ": " << seconds << " s, "
              << seconds / base << " times the default cost's " << base << " s\n";
  }
  // Above the cap nothing is derived.
  WriteBytes(path, WithCost(good, 15, 8, 16));
  const auto start = std::chrono::steady_clock::now();
  EncryptReadWriter reader(path);
  EXPECT_FALSE(reader.Open(kIdentity));
  // The cost 15, 8, 16 needs 32 MiB and passes the memory check, but its work is 16 times the
  // default, so the limit on work has to be the one that stops it.
  EXPECT_EQ(reader.LastError(), "scrypt would take longer than allowed");
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), bound);
}

TEST(SecurityFile, WipingARecordZeroesItsSecretsWhereTheyWere) {
  DataConfig config = SampleConfig();
  // Forty characters exceed the space that common string implementations keep inside the object,
  // so this one and the short one below cover both places where a password can lie.
  config.UserList[0].Password = std::string(40, 'p');  // on the heap
  config.UserList[2].Password = "short";              // in the string itself
  // Looks at a buffer without owning it. The size has to be noted beforehand, since the container
  // reports 0 once it is wiped.
  struct Held {
    const uint8_t* bytes;
    size_t size;
  };
  const auto held = [](const auto& buffer) {
    return Held{reinterpret_cast<const uint8_t*>(buffer.data()), buffer.size()};
  };
  // Taken before the wipe. WipeSecrets clears the containers without freeing them, so the pointers
  // still refer to storage that `config` owns. Code that swapped in new buffers would make them
  // dangle.
  const Held kHeld[] = {held(*config.UserList[0].Password), held(*config.UserList[2].Password),
                        held(config.AlgorithmList[0].Key), held(config.AlgorithmList[0].IV),
                        held(config.AlgorithmList[1].Key)};
  WipeSecrets(config);
  for (const Held& h : kHeld) EXPECT_TRUE(std::all_of(h.bytes, h.bytes + h.size, [](uint8_t b) { return b == 0; }));
  // The password is still present but empty, while the user who had none still has none: wiping
  // does not change which fields are set.
  EXPECT_EQ(config.UserList[0].Password, "");
  EXPECT_FALSE(config.UserList[1].Password.has_value());
  EXPECT_TRUE(config.AlgorithmList[0].Key.empty());
  EXPECT_TRUE(config.AlgorithmList[0].IV.empty());
  EXPECT_EQ(config.UserList[0].Name, "Alice");  // names and identifiers are no secrets
  EXPECT_EQ(config.AlgorithmList[0].ID, "aes-main");
}

// ---- The codecs against hand-built bytes ------------------------------------

void PutU32(ByteVector& out, uint32_t v) {
  // Lowest byte first, so 2 becomes 02 00 00 00. Written apart from the encoder on purpose of
  // comparison, so that a wrong byte order there cannot hide.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// A 32-bit byte count and then the bytes, with no terminator: "bob" takes 7 bytes, 03 00 00 00 62
// 6f 62.
void PutText(ByteVector& out, const std::string& text) {
  PutU32(out, static_cast<uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

// Memory 128 * r * N at most 64 MiB, and work N * r * p at most four times
// the default cost's (2^15 * 8 * 1), since the time grows with p too.
TEST(SecurityFileFormat, TheCostLimitsAre64MiBOfMemoryAndFourTimesTheDefaultWork) {
  struct Cost {
    ScryptCost cost;
    const char* error;  // null: accepted
  };
  // The rows sit on both sides of each limit. 16, 8, 1 uses exactly 64 MiB and passes, while 16,
  // 9, 1 needs 72 MiB. 15, 8, 4 is exactly four times the default work and passes, while 15, 8, 5
  // does not. In the last row memory and work are tiny, so it is refused for p alone, whose
  // largest accepted value in this table is 16.
  const Cost kCosts[] = {
      {{15, 8, 1}, nullptr},
      {{16, 8, 1}, nullptr},  // 64 MiB, twice the work
      {{16, 8, 2}, nullptr},  // 64 MiB, four times the work
      {{15, 8, 4}, nullptr},
      {{13, 8, 16}, nullptr},
      {{16, 9, 1}, "scrypt would need more memory than allowed"},
      {{17, 8, 1}, "scrypt would need more memory than allowed"},
      {{16, 8, 3}, "scrypt would take longer than allowed"},
      {{15, 8, 5}, "scrypt would take longer than allowed"},
      {{15, 16, 16}, "scrypt would take longer than allowed"},  // within the memory, 32 times the work
      {{14, 8, 16}, "scrypt would take longer than allowed"},
      {{1, 1, 17}, "scrypt p is out of range"},
  };
  for (const Cost& c : kCosts) {
    SCOPED_TRACE(std::to_string(c.cost.Log2N) + "," + std::to_string(c.cost.R) + "," + std::to_string(c.cost.P));
    std::string error;
    // Accepted exactly when the row names no error.
    EXPECT_EQ(detail::CheckScryptCost(c.cost, EncryptReadWriter::kMaxScryptMemory, &error), c.error == nullptr);
    if (c.error != nullptr) {
      EXPECT_EQ(error, c.error);
    }
  }
}

TEST(SecurityFileFormat, TheHeaderIsLaidOutAsDocumented) {
  detail::FileHeader header;
  header.cost = {14, 8, 2};
  // Rising values that differ between salt and nonce, so bytes that are shifted or swapped between
  // the two fields show up.
  for (size_t i = 0; i < header.salt.size(); ++i) header.salt[i] = static_cast<uint8_t>(0x10 + i);
  for (size_t i = 0; i < header.nonce.size(); ++i) header.nonce[i] = static_cast<uint8_t>(0x40 + i);
  header.cipherTextLength = 0x01020304;
  // The first 24 bytes: the magic text, version 1 and header length 64 as 16-bit numbers, log2 N
  // with three bytes of padding, then r and p. The salt follows at 24, the nonce at 40 and the
  // ciphertext length at 52, with zeros filling the rest up to 64.
  ByteVector expected = {'Z', 'v', 'S', 'e', 'c', 'u', 'r', '1', 1, 0, 64, 0, 14, 0, 0, 0, 8, 0, 0, 0, 2, 0, 0, 0};
  for (int i = 0; i < 16; ++i) expected.push_back(static_cast<uint8_t>(0x10 + i));
  for (int i = 0; i < 12; ++i) expected.push_back(static_cast<uint8_t>(0x40 + i));
  expected.insert(expected.end(), {4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0});
  const auto encoded = detail::EncodeHeader(header);
  EXPECT_EQ(ByteVector(encoded.begin(), encoded.end()), expected);

  detail::FileHeader decoded;
  std::string error;
  // 64u << 20 is 67,108,864 bytes, a memory cap of 64 MiB. The cost 14, 8, 2 needs 16 MiB, so it
  // does not get in the way of the layout checks.
  ASSERT_TRUE(detail::DecodeHeader(expected, 64u << 20, &decoded, &error)) << error;
  EXPECT_EQ(decoded.cost.Log2N, 14);
  EXPECT_EQ(decoded.cost.R, 8u);
  EXPECT_EQ(decoded.cost.P, 2u);
  EXPECT_EQ(decoded.salt, header.salt);
  EXPECT_EQ(decoded.nonce, header.nonce);
  EXPECT_EQ(decoded.cipherTextLength, 0x01020304u);

  struct Fault {
    size_t offset;
    uint8_t value;
    const char* error;
  };
  // One wrong byte per row. Offset 13 is the first padding byte and 63 the last reserved one; both
  // have to be zero, so they cannot be used to carry unnoticed data.
  const Fault kFaults[] = {
      {0, 'z', "not a security file"},         {8, 2, "unknown security file version 2"},
      {10, 63, "wrong header length"},         {13, 1, "header padding is not zero"},
      {63, 1, "header reserve is not zero"},
  };
  for (const Fault& f : kFaults) {
    ByteVector bad = expected;
    bad[f.offset] = f.value;
    EXPECT_FALSE(detail::DecodeHeader(bad, 64u << 20, &decoded, &error));
    EXPECT_EQ(error, f.error);
  }
  // One byte short of a header is refused before its fields count for anything.
  EXPECT_FALSE(detail::DecodeHeader(ByteVector(expected.begin(), expected.end() - 1), 64u << 20, &decoded, &error));
}

// A content of one user and one cipher, byte by byte.
ByteVector HandBuiltContent() {
  ByteVector c;
  const int64_t ticks = 638'448'999'070'000'000;
  for (int i = 0; i < 8; ++i) c.push_back(static_cast<uint8_t>(ticks >> (8 * i)));
  PutU32(c, 2);  // options
  PutU32(c, 1);  // one user
  // Two flag bits, one for each optional text. A text whose bit is not set is left out, so the
  // flags decide how the bytes after them are read.
  c.push_back(3);  // name and password present
  PutText(c, "bob");
  PutText(c, "pw");
  PutU32(c, 1);  // registered
  PutU32(c, 1);  // one cipher
  PutText(c, "d");
  PutU32(c, 2);  // DES
  PutText(c, "12345678");
  PutText(c, "abcdefgh");
  c.push_back(0);
  // 72 bytes in all. MalformedContentIsRefused addresses single bytes by offset, so a change to
  // any field here moves the offsets listed there.
  return c;
}

TEST(SecurityFileFormat, TheContentDecodesFromHandBuiltBytes) {
  DataEncryptHeader header;
  DataConfig config;
  std::string error;
  ASSERT_TRUE(detail::DecodeContent(HandBuiltContent(), &header, &config, &error)) << error;
  EXPECT_EQ(header.LastModifiedTime.Ticks(), 638'448'999'070'000'000);
  EXPECT_EQ(config.Security.Options, 2);
  ASSERT_EQ(config.UserList.size(), 1u);
  EXPECT_EQ(config.UserList[0].Name, "bob");
  EXPECT_EQ(config.UserList[0].Password, "pw");
  EXPECT_EQ(config.UserList[0].Mode, UserMode::Registered);
  ASSERT_EQ(config.AlgorithmList.size(), 1u);
  EXPECT_EQ(config.AlgorithmList[0].ID, "d");
  EXPECT_EQ(config.AlgorithmList[0].AlgoID, AlgorithmID::DES);
  EXPECT_EQ(config.AlgorithmList[0].Key, ByteVector({'1', '2', '3', '4', '5', '6', '7', '8'}));
  EXPECT_FALSE(config.AlgorithmList[0].IsHistory);
  // Encoding what was decoded gives the same bytes back, which checks the encoder against the
  // hand-built layout as well and not just against the decoder.
  EXPECT_EQ(detail::EncodeContent(header, config), HandBuiltContent());
}

// A file sealed outside this code (Python's hashlib.scrypt and the
// cryptography package's AESGCM) over HandBuiltContent: identity "identity of
// the oracle", cost 2^1/1/1, salt 10..1f, nonce 40..4b, the 64-byte header as
// associated data.
const char kSealedByPython[] =
    "5a7653656375723101004000010000000100000001000000101112131415161718191a1b1c1d1e1f4041424344454647"
    "48494a4b48000000000000000000000026d71cf19e9c35b9ef525a7ee21f7a436e4ac13b29b2f52f66ee747aa2b7215b"
    "66710462b59d1311921b30a982f99a95c582535d251d6f53f520d3dae2c4835c7a403d3bfebd6061957a4821bcf93723"
    "ffde589040f9bc55";

// Two digits make one byte. Unlike the helper in the cipher tests it skips no spaces, so the
// digits have to be joined without gaps.
ByteVector FromHex(std::string_view hex) {
  ByteVector bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return bytes;
}

TEST(SecurityFileFormat, AFileSealedByAnotherImplementationReads) {
  TempDir dir;
  const std::string path = dir.File("python.dat");
  WriteBytes(path, FromHex(kSealedByPython));
  EncryptReadWriter reader(path);
  ASSERT_TRUE(reader.Open("identity of the oracle")) << reader.LastError();
  DataEncryptHeader header;
  DataConfig config;
  ASSERT_TRUE(reader.Read(header, config)) << reader.LastError();
  // Comparing the encoded form covers each field of the record at once.
  EXPECT_EQ(detail::EncodeContent(header, config), HandBuiltContent());
  EXPECT_EQ(reader.Cost().Log2N, 1);
  // The identity with a space added fails, so it is used exactly as given and not trimmed.
  EXPECT_FALSE(OpensAndReads(path, "identity of the oracle "));
}

// What the writer puts down opens with the documented recipe alone: scrypt
// over the identity and the header's salt, AES-256-GCM with the header's
// nonce and the header as associated data, the tag last.
TEST(SecurityFileFormat, TheWritersFileOpensWithTheDocumentedRecipe) {
  TempDir dir;
  const ByteVector file = ReadBytes(WriteSample(dir));
  // The offsets read below lie within the header, so the file has to be checked for that length
  // first.
  ASSERT_GT(file.size(), detail::kHeaderSize + detail::kTagSize);
  const std::span<const uint8_t> header(file.data(), detail::kHeaderSize);
  const auto u32At = [&](size_t offset) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(file[offset + i]) << (8 * i);
    return v;
  };
  const uint32_t length = u32At(52);
  // Header, ciphertext and tag fill the file exactly, with nothing between or after them.
  ASSERT_EQ(file.size(), detail::kHeaderSize + length + detail::kTagSize);

  uint8_t key[32];
  // The salt is the 16 bytes at offset 24, and N is 2 to the power of the byte at offset 12. The 0
  // asks for OpenSSL's default memory limit, which is ample here, as kTestCost needs 128 * 1 * 2 =
  // 256 bytes for its main table.
  ASSERT_EQ(EVP_PBE_scrypt(kIdentity, std::strlen(kIdentity), file.data() + 24, 16, uint64_t{1} << file[12],
                           u32At(16), u32At(20), 0, key, sizeof key),
            1);
  std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> gcm(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  ByteVector plain(length + 16);
  int written = 0, tail = 0, ignored = 0;
  // The nonce at offset 40 has 12 bytes, which is GCM's default length in OpenSSL, so no length
  // has to be set.
  ASSERT_EQ(EVP_DecryptInit_ex(gcm.get(), EVP_aes_256_gcm(), nullptr, key, file.data() + 40), 1);
  // A null output buffer marks the input as associated data. It has to go in before the
  // ciphertext.
  ASSERT_EQ(EVP_DecryptUpdate(gcm.get(), nullptr, &ignored, header.data(), static_cast<int>(header.size())), 1);
  ASSERT_EQ(EVP_DecryptUpdate(gcm.get(), plain.data(), &written, file.data() + detail::kHeaderSize,
                              static_cast<int>(length)),
            1);
  // The expected tag has to be set before the final call, which is the one that compares it.
  ASSERT_EQ(EVP_CIPHER_CTX_ctrl(gcm.get(), EVP_CTRL_AEAD_SET_TAG, 16,
                                const_cast<uint8_t*>(file.data() + detail::kHeaderSize + length)),
            1);
  // Returns 1 only if the tag matches, so up to this point the bytes in `plain` are unverified.
  ASSERT_EQ(EVP_DecryptFinal_ex(gcm.get(), plain.data() + written, &tail), 1);
  plain.resize(static_cast<size_t>(written + tail));
  EXPECT_EQ(plain, detail::EncodeContent(DataEncryptHeader{kWhen}, SampleConfig()));
}

TEST(SecurityFileFormat, MalformedContentIsRefused) {
  // A single byte to overwrite and the message that must follow. Many of these faults surface
  // later than where they were planted, because a wrong length or count makes the decoder read the
  // following fields at the wrong place.
  struct Fault {
    size_t offset;  // in HandBuiltContent
    uint8_t value;
    const char* error;
  };
  // Offsets: ticks 0, options 8, user count 12, flags 16, name 17, password
  // 24, mode 30, cipher count 34, id 38, algorithm 43, key 47, iv 59, flag 71.
  const Fault kFaults[] = {
      {7, 0x80, "the last-modified time is out of range"},
      {12, 2, "the file ends inside the user name"},  // the cipher count read as a user
      {15, 0x40, "the user count exceeds the file"},
      {16, 7, "unknown user presence flags"},
      {17, 200, "the file ends inside the user name"},
      {30, 2, "unknown user mode"},
      {34, 9, "the cipher count exceeds the file"},
      {43, 7, "unknown cipher algorithm"},
      {46, 0x80, "unknown cipher algorithm"},
      {47, 13, "the file ends inside the cipher IV"},
      {71, 2, "the cipher history flag is neither 0 nor 1"},
  };
  DataEncryptHeader header;
  DataConfig config;
  std::string error;
  for (const Fault& f : kFaults) {
    SCOPED_TRACE(f.error);
    // A fresh copy for each row, so faults do not add up. With the user count at 2, the second
    // user starts at offset 34: the cipher count's 1 is taken for its flags, and the bytes 00 00
    // 00 01 from 35 on for a name length of 16,777,216. With a key length of 13 the key runs up to
    // offset 64, and the letters "bcde" of the IV are then read as the IV's length.
    ByteVector bad = HandBuiltContent();
    ASSERT_LT(f.offset, bad.size());
    bad[f.offset] = f.value;
    EXPECT_FALSE(detail::DecodeContent(bad, &header, &config, &error));
    // Counts are held against the bytes left. Nine ciphers cannot fit into the 34 bytes after the
    // count at offset 34, as one takes at least 17: four 32-bit numbers and the flag. The row at
    // offset 46 sets the top byte of the algorithm, so the number has to be checked in full, not
    // just its low byte.
    EXPECT_EQ(error, f.error);
  }
  ByteVector longer = HandBuiltContent();
  // A complete record with one byte after it. The decoder has to use up its input exactly.
  longer.push_back(0);
  EXPECT_FALSE(detail::DecodeContent(longer, &header, &config, &error));
  EXPECT_EQ(error, "bytes follow the content");
  const ByteVector good = HandBuiltContent();
  // Tries lengths 0 to 71, so the content is cut inside each field and at each border between two
  // fields, and no shorter content may pass as complete.
  for (size_t length = 0; length < good.size(); ++length) {
    EXPECT_FALSE(detail::DecodeContent(std::span(good).first(length), &header, &config, &error)) << length;
  }
}

}  // namespace
}  // namespace Zentrova::Security::Cryptography
