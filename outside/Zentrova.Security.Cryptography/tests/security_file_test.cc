// The security file: what the writer puts down, what the reader refuses.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Zentrova/Security/Cryptography/EncryptReadWriter.h"
#include "security_file_format.h"

namespace Zentrova::Security::Cryptography {
namespace {

using ByteVector = std::vector<uint8_t>;

// The cheapest cost scrypt takes, so that a test may open a file hundreds of
// times.
constexpr ScryptCost kTestCost{1, 1, 1};
// WriteSample seals with this identity, so a test that reopens the sample must pass the same
// bytes.
constexpr char kIdentity[] = "test identity";

// Owns a fresh directory for one test and removes it with everything inside on destruction.
// Declare it before the readers and paths that use it, and pass it by reference: a copy's
// destructor would delete the directory under the original.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/zvsecfile.XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Reads the file whole in binary mode. A file that cannot be opened gives an empty vector and no
// error, so a test that relies on the content should also check its size or compare it with
// something known.
ByteVector ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return ByteVector(std::istreambuf_iterator<char>(in), {});
}
// Truncates first, so a shorter content leaves no tail of the previous one. The mutation tests
// depend on this when they reuse one path for many variants.
void WriteBytes(const std::string& path, const ByteVector& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Builds the same content on each call, so tests can compare a decoded file with a second call.
// The entries vary what the format must carry: a user with both strings, one without a password,
// one without a name, a cipher with an IV and one whose IV stays empty, and the history flag both
// off and on.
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

const zv::managed::DateTime kWhen(2024, 2, 29, 13, 45, 7);

// Writes the sample to security.dat in the directory and returns its path. A second call with the
// same directory replaces the first file. A failed write is reported through EXPECT_TRUE, which
// does not stop the test, so the path is returned even then.
std::string WriteSample(const TempDir& dir, const ScryptCost& cost = kTestCost) {
  const std::string path = dir.File("security.dat");
  std::string error;
  EXPECT_TRUE(EncryptReadWriter::Write(path, kIdentity, DataEncryptHeader{kWhen}, SampleConfig(), cost, &error))
      << error;
  return path;
}

// Joins both stages, so a refusal in either Open or Read counts as a refusal. The mutation tests
// use it because they only care that a damaged file yields no content, not which stage notices.
bool OpensAndReads(const std::string& path, const std::string& identity) {
  EncryptReadWriter reader(path);
  DataEncryptHeader header;
  DataConfig config;
  return reader.Open(identity) && reader.Read(header, config);
}

// A round trip alone would miss a mistake made the same way in the writer and the reader. The
// SecurityFileFormat tests further down close that gap with fixed bytes.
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
  // The size checks are ASSERTs because the loops index by fixed counts and would run past the end
  // of a shorter list.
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
  reader.Close();
  // Close ends the reader's access to the content: the same Read that succeeded above must now
  // return false.
  EXPECT_FALSE(reader.Read(header, config));
}

TEST(SecurityFile, IsWrittenWithMode0600AndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string path = WriteSample(dir);
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // The mask drops the file type bits of st_mode and keeps the nine permission bits, so 0600 means
  // read and write for the owner and nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // One directory entry means only security.dat remains. It would be 2 if a temporary file were
  // left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  // Rewriting replaces the file whole (a new salt and nonce every time).
  const ByteVector first = ReadBytes(path);
  WriteSample(dir);
  EXPECT_NE(ReadBytes(path), first);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(SecurityFile, AFailedWriteLeavesTheTargetAsItWas) {
  TempDir dir;
  std::string error;
  // The parent directory "missing" does not exist, so the write fails before there is a target,
  // and it must explain itself through the error string.
  EXPECT_FALSE(EncryptReadWriter::Write(dir.File("missing/security.dat"), kIdentity, {}, SampleConfig(), kTestCost,
                                        &error));
  EXPECT_FALSE(error.empty());
  const std::string path = WriteSample(dir);
  const ByteVector before = ReadBytes(path);
  // Log2N 40 is beyond the accepted range, so this write fails while a good file already stands at
  // the path. Comparing the bytes before and after shows that the target was neither truncated nor
  // partly replaced.
  EXPECT_FALSE(EncryptReadWriter::Write(path, kIdentity, {}, SampleConfig(), ScryptCost{40, 8, 1}, &error));
  EXPECT_EQ(ReadBytes(path), before);
}

TEST(SecurityFile, HoldsNoPasswordOrKeyInTheClear) {
  TempDir dir;
  const ByteVector file = ReadBytes(WriteSample(dir));
  // Searches the raw file for a run of bytes. It looks at header, ciphertext and tag alike, so a
  // value leaking into any of them is found.
  const auto contains = [&](const ByteVector& needle) {
    return std::search(file.begin(), file.end(), needle.begin(), needle.end()) != file.end();
  };
  for (const std::string text : {"Pa55w0rd-alice", "orphan-password", "Alice", "aes-main"})
    EXPECT_FALSE(contains(ByteVector(text.begin(), text.end()))) << text;
  // Eight bytes out of the 32-byte AES key are enough to catch a partial leak, and still too long
  // a run to turn up by chance in ciphertext.
  EXPECT_FALSE(contains(ByteVector(8, 0xC3)));
  EXPECT_FALSE(contains(ByteVector{0x11, 0x22, 0x33, 0x44, 0x55}));
}

TEST(SecurityFile, AnotherIdentityCannotOpenIt) {
  TempDir dir;
  const std::string path = WriteSample(dir);
  EXPECT_TRUE(OpensAndReads(path, kIdentity));
  // Differs from the real identity only in the case of its last letter, so the identity must be
  // compared byte for byte with no case folding.
  EXPECT_FALSE(OpensAndReads(path, "test identitY"));
  EXPECT_FALSE(OpensAndReads(path, ""));
  EncryptReadWriter reader(path);
  EXPECT_FALSE(reader.Open("wrong"));
  // A wrong identity derives a wrong key, and the tag check then fails just as it does for altered
  // bytes. The two cases cannot be told apart, so one message covers both.
  EXPECT_EQ(reader.LastError(), "the file was changed or was written with another identity");
}

TEST(SecurityFile, EveryFlippedByteIsRefused) {
  TempDir dir;
  const std::string path = WriteSample(dir);
  const ByteVector good = ReadBytes(path);
  const std::string changed = dir.File("changed.dat");
  for (size_t i = 0; i < good.size(); ++i) {
    // The masks flip the lowest and the highest bit of each byte. In the cost field this gives
    // both kinds of refusal: log2 N goes from 1 to 0, which is out of range, while r goes from 1
    // to 129, which is cheap enough to derive and then fails the tag.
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
  // Starts at length 0, the empty file, and stops one byte short of the full size, so cuts fall
  // inside the header, the ciphertext and the tag.
  for (size_t length = 0; length < good.size(); ++length) {
    WriteBytes(cut, ByteVector(good.begin(), good.begin() + static_cast<ptrdiff_t>(length)));
    EXPECT_FALSE(OpensAndReads(cut, kIdentity)) << "length " << length;
  }
  ByteVector longer = good;
  // Everything that was sealed is still intact here, so the refusal has to come from the file's
  // size not matching the length in its header.
  longer.push_back(0);
  WriteBytes(cut, longer);
  EXPECT_FALSE(OpensAndReads(cut, kIdentity));
}

TEST(SecurityFile, AMissingFileOrADirectoryIsRefused) {
  TempDir dir;
  EncryptReadWriter missing(dir.File("none"));
  EXPECT_FALSE(missing.Open(kIdentity));
  EncryptReadWriter directory(dir.path());
  EXPECT_FALSE(directory.Open(kIdentity));
  // Pins the message so that a directory is recognised as such and not reported as a damaged or
  // unreadable file.
  EXPECT_EQ(directory.LastError(), "the security file is not a regular file");
}

TEST(SecurityFile, AFileLargerThanTheCapIsRefusedUnread) {
  TempDir dir;
  const std::string path = WriteSample(dir);
  // truncate also extends: the valid file keeps its bytes and grows with zeros to one byte over
  // the cap. The message below shows that the size decided, not the header or the tag.
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(EncryptReadWriter::kMaxFileSize + 1)), 0);
  EncryptReadWriter reader(path);
  EXPECT_FALSE(reader.Open(kIdentity));
  EXPECT_EQ(reader.LastError(), "the security file is larger than allowed");
}

// The header of a real file with its cost bytes replaced.
ByteVector WithCost(ByteVector file, uint8_t log2n, uint32_t r, uint32_t p) {
  // Byte 12 is log2 N, and r and p are little-endian 32-bit values at 16 and 20. Bytes 13 to 15
  // are padding and stay untouched, because a non-zero value there is refused with another
  // message.
  file[12] = log2n;
  for (int i = 0; i < 4; ++i) file[16 + i] = static_cast<uint8_t>(r >> (8 * i));
  for (int i = 0; i < 4; ++i) file[20 + i] = static_cast<uint8_t>(p >> (8 * i));
  return file;
}

// The header's cost is read before the tag can be checked, so its limits must hold on
// unauthenticated bytes. Memory is 128 * 2^log2n * r: for 17 and 5 that is 128 * 131072 * 5, or 80
// MiB. With r at 0xFFFFFFFF the need would be far over the limit too, yet the range error is
// expected, so the range check comes first.
TEST(SecurityFile, OversizedScryptCostIsRefusedBeforeAnyDerivation) {
  TempDir dir;
  const ByteVector good = ReadBytes(WriteSample(dir));
  struct Cost {
    uint8_t log2n;
    uint32_t r, p;
    const char* error;
  };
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
    EXPECT_EQ(reader.LastError(), c.error);
  }
  // A cost within the limits is derived (the tag then fails, as the cost
  // differs from what sealed the file).
  WriteBytes(path, WithCost(good, 10, 2, 1));
  EncryptReadWriter reader(path);
  EXPECT_FALSE(reader.Open(kIdentity));
  EXPECT_EQ(reader.LastError(), "the file was changed or was written with another identity");
}

// ---- The codecs against hand-built bytes ------------------------------------

void PutU32(ByteVector& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Appends a 32-bit byte count and then the bytes with no terminator, so "bob" takes seven bytes:
// 3, 0, 0, 0, 'b', 'o', 'b'.
void PutText(ByteVector& out, const std::string& text) {
  PutU32(out, static_cast<uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

TEST(SecurityFileFormat, TheCostLimitIs64MiBOfScryptMemory) {
  std::string error;
  // 128 * 2^16 * 8 is exactly 67,108,864 bytes, so the limit is inclusive. The next line reaches
  // the same figure with 2^15 and r 16, and shows that p 16 is still accepted.
  EXPECT_TRUE(detail::CheckScryptCost({16, 8, 1}, EncryptReadWriter::kMaxScryptMemory, &error));  // 64 MiB
  EXPECT_TRUE(detail::CheckScryptCost({15, 16, 16}, EncryptReadWriter::kMaxScryptMemory, &error));
  // Raising r by one gives 72 MiB, and raising log2 N by one gives 128 MiB; both are over the
  // limit.
  EXPECT_FALSE(detail::CheckScryptCost({16, 9, 1}, EncryptReadWriter::kMaxScryptMemory, &error));
  EXPECT_FALSE(detail::CheckScryptCost({17, 8, 1}, EncryptReadWriter::kMaxScryptMemory, &error));
  // Needs only 256 bytes by the same formula, so this refusal comes from a separate bound on p.
  EXPECT_FALSE(detail::CheckScryptCost({1, 1, 17}, EncryptReadWriter::kMaxScryptMemory, &error));
}

// Fixes the 64-byte layout in both directions: magic at 0, version at 8, header length at 10, log2
// N at 12, r at 16, p at 20, salt at 24, nonce at 40, ciphertext length at 52 and a zero reserve
// from 56. Moving a field would make existing files unreadable.
TEST(SecurityFileFormat, TheHeaderIsLaidOutAsDocumented) {
  detail::FileHeader header;
  header.cost = {14, 8, 2};
  for (size_t i = 0; i < header.salt.size(); ++i) header.salt[i] = static_cast<uint8_t>(0x10 + i);
  for (size_t i = 0; i < header.nonce.size(); ++i) header.nonce[i] = static_cast<uint8_t>(0x40 + i);
  // Four different bytes expose a wrong byte order: little-endian stores them as 4, 3, 2, 1.
  header.cipherTextLength = 0x01020304;
  ByteVector expected = {'Z', 'v', 'S', 'e', 'c', 'u', 'r', '1', 1, 0, 64, 0, 14, 0, 0, 0, 8, 0, 0, 0, 2, 0, 0, 0};
  for (int i = 0; i < 16; ++i) expected.push_back(static_cast<uint8_t>(0x10 + i));
  for (int i = 0; i < 12; ++i) expected.push_back(static_cast<uint8_t>(0x40 + i));
  expected.insert(expected.end(), {4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0});
  const auto encoded = detail::EncodeHeader(header);
  EXPECT_EQ(ByteVector(encoded.begin(), encoded.end()), expected);

  detail::FileHeader decoded;
  std::string error;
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
  const Fault kFaults[] = {
      {0, 'z', "not a security file"},         {8, 2, "unknown security file version 2"},
      {10, 63, "wrong header length"},         {13, 1, "header padding is not zero"},
      {63, 1, "header reserve is not zero"},
  };
  for (const Fault& f : kFaults) {
    // Each fault starts from a fresh copy, so exactly one byte is wrong and the expected message
    // can only come from that field.
    ByteVector bad = expected;
    bad[f.offset] = f.value;
    EXPECT_FALSE(detail::DecodeHeader(bad, 64u << 20, &decoded, &error));
    EXPECT_EQ(error, f.error);
  }
  // 63 bytes are one short of a header and must be refused without reading past the end.
  EXPECT_FALSE(detail::DecodeHeader(ByteVector(expected.begin(), expected.end() - 1), 64u << 20, &decoded, &error));
}

// A content of one user and one cipher, byte by byte.
ByteVector HandBuiltContent() {
  ByteVector c;
  const int64_t ticks = 638'448'999'070'000'000;
  for (int i = 0; i < 8; ++i) c.push_back(static_cast<uint8_t>(ticks >> (8 * i)));
  PutU32(c, 2);  // options
  PutU32(c, 1);  // one user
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
  // Encoding the decoded values must give the same bytes again, which ties the encoder to the
  // hand-built layout and not merely to the decoder.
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

// Turns two hex digits at a time into one byte, so "5a" gives 0x5A. The condition i + 1 < size
// leaves out an unpaired last digit.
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
  // Comparing the re-encoded content covers each encoded field at once and needs no list of
  // expectations.
  EXPECT_EQ(detail::EncodeContent(header, config), HandBuiltContent());
  EXPECT_EQ(reader.Cost().Log2N, 1);
  // The extra trailing space must change the key: the identity is not trimmed before derivation.
  EXPECT_FALSE(OpensAndReads(path, "identity of the oracle "));
}

// What the writer puts down opens with the documented recipe alone: scrypt
// over the identity and the header's salt, AES-256-GCM with the header's
// nonce and the header as associated data, the tag last.
TEST(SecurityFileFormat, TheWritersFileOpensWithTheDocumentedRecipe) {
  TempDir dir;
  const ByteVector file = ReadBytes(WriteSample(dir));
  // Guards the fixed offsets used below, which would read outside the vector if the file were
  // shorter.
  ASSERT_GT(file.size(), detail::kHeaderSize + detail::kTagSize);
  const std::span<const uint8_t> header(file.data(), detail::kHeaderSize);
  const auto u32At = [&](size_t offset) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(file[offset + i]) << (8 * i);
    return v;
  };
  const uint32_t length = u32At(52);
  // Accounts for each byte of the file: header, ciphertext of the stated length, tag. GCM does not
  // pad, so the ciphertext is as long as the plaintext.
  ASSERT_EQ(file.size(), detail::kHeaderSize + length + detail::kTagSize);

  uint8_t key[32];
  // The header stores log2 N while OpenSSL takes N itself, hence the shift: a stored 1 gives N =
  // 2. The 0 selects OpenSSL's default memory limit, which the test cost stays far below.
  ASSERT_EQ(EVP_PBE_scrypt(kIdentity, std::strlen(kIdentity), file.data() + 24, 16, uint64_t{1} << file[12],
                           u32At(16), u32At(20), 0, key, sizeof key),
            1);
  std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> gcm(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  ByteVector plain(length + 16);
  int written = 0, tail = 0, ignored = 0;
  // No IV length is set because GCM's default of 12 bytes matches the nonce, which occupies bytes
  // 40 to 51.
  ASSERT_EQ(EVP_DecryptInit_ex(gcm.get(), EVP_aes_256_gcm(), nullptr, key, file.data() + 40), 1);
  // A null output marks the input as associated data. It must be fed before any ciphertext, and it
  // has to be the entire header, or the tag will not match.
  ASSERT_EQ(EVP_DecryptUpdate(gcm.get(), nullptr, &ignored, header.data(), static_cast<int>(header.size())), 1);
  ASSERT_EQ(EVP_DecryptUpdate(gcm.get(), plain.data(), &written, file.data() + detail::kHeaderSize,
                              static_cast<int>(length)),
            1);
  // The expected tag has to be set before the final call, since that is where OpenSSL compares it.
  // Until then the bytes in plain are unauthenticated.
  ASSERT_EQ(EVP_CIPHER_CTX_ctrl(gcm.get(), EVP_CTRL_AEAD_SET_TAG, 16,
                                const_cast<uint8_t*>(file.data() + detail::kHeaderSize + length)),
            1);
  ASSERT_EQ(EVP_DecryptFinal_ex(gcm.get(), plain.data() + written, &tail), 1);
  plain.resize(static_cast<size_t>(written + tail));
  // The encoding holds no random part, as salt and nonce live in the header, so equal input gives
  // equal bytes and the comparison can be exact.
  EXPECT_EQ(plain, detail::EncodeContent(DataEncryptHeader{kWhen}, SampleConfig()));
}

TEST(SecurityFileFormat, MalformedContentIsRefused) {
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
    ByteVector bad = HandBuiltContent();
    // Stops the test before a write past the end if the content shrinks and the table no longer
    // fits.
    ASSERT_LT(f.offset, bad.size());
    bad[f.offset] = f.value;
    EXPECT_FALSE(detail::DecodeContent(bad, &header, &config, &error));
    EXPECT_EQ(error, f.error);
  }
  ByteVector longer = HandBuiltContent();
  // The decoder has to consume the content exactly: a complete record followed by a single zero is
  // still an error.
  longer.push_back(0);
  EXPECT_FALSE(detail::DecodeContent(longer, &header, &config, &error));
  EXPECT_EQ(error, "bytes follow the content");
  const ByteVector good = HandBuiltContent();
  // Each proper prefix, from empty to 71 bytes, must fail. Unlike the truncated files above, these
  // reach the decoder with no tag check in front, so its own bounds checks are what is tested.
  for (size_t length = 0; length < good.size(); ++length) {
    EXPECT_FALSE(detail::DecodeContent(std::span(good).first(length), &header, &config, &error)) << length;
  }
}

}  // namespace
}  // namespace Zentrova::Security::Cryptography
