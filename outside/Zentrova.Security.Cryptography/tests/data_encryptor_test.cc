// The ciphers against results made outside this code: `openssl enc` output
// for the key lengths it takes whole, published test vectors (SP 800-38A,
// RFC 2268, RFC 6229) for the others, an RC2 written from RFC 2268 and
// OpenSSL's low-level RC2 for the RC2 lengths no vector covers.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/provider.h>
#include <openssl/rc2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Zentrova/Security/Cryptography/DataEncryptor.h"

namespace Zentrova::Security::Cryptography {
namespace {

using ByteVector = std::vector<uint8_t>;

// Reads two digits at a time after skipping the spaces that some table rows hold. In "95 04" it
// takes 0x95, lands on the space at index 2, steps to index 3 and takes 0x04. A space may
// therefore stand between two bytes but not inside one, and a lone digit at the end is dropped
// because the loop needs a full pair.
ByteVector Hex(std::string_view hex) {
  ByteVector bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    while (i < hex.size() && hex[i] == ' ') ++i;
    bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

// The key and IV patterns the openssl enc results were made with:
// key byte i = i * 7 + 1, IV byte i = 0xA0 + i * 3.
ByteVector PatternKey(size_t length) {
  ByteVector key(length);
  // The cast keeps the low eight bits, so the values wrap from i = 37 on, where 260 becomes 4. As
  // 7 is odd, the 256-byte RC4 key made here still holds 256 different byte values.
  for (size_t i = 0; i < length; ++i) key[i] = static_cast<uint8_t>(i * 7 + 1);
  return key;
}
ByteVector PatternIV(size_t length) {
  ByteVector iv(length);
  // At the lengths used for valid IVs, 8 and 16, nothing wraps: byte 15 is 0xA0 + 45 = 0xCD.
  for (size_t i = 0; i < length; ++i) iv[i] = static_cast<uint8_t>(0xA0 + i * 3);
  return iv;
}

// 43 bytes, a multiple of neither 8 nor 16. Padding brings it to 48 for both block sizes, while
// RC4 keeps it at 43, so a cipher that padded wrongly or not at all shows up in the length alone.
const std::string kFox = "The quick brown fox jumps over the lazy dog";
ByteVector FoxBytes() { return ByteVector(kFox.begin(), kFox.end()); }

// Builds, keys and opens an encryptor in one step. The key and IV have to be set first, because
// Open is where their sizes are checked. A failed Open is recorded with its message but the object
// is still returned, since a gtest ASSERT cannot return from a function that has a result; the
// caller's own assertion on Encrypt then ends the test.
std::unique_ptr<DataEncryptor> Opened(AlgorithmID algorithm, const ByteVector& key, const ByteVector& iv) {
  // RC4 is built as its own class and the other algorithms as the base class. The conditional
  // converts both to a pointer to the base, so callers need not know which they hold.
  auto encryptor = algorithm == AlgorithmID::RC4 ? std::make_unique<RC4>("t")
                                                 : std::make_unique<DataEncryptor>(algorithm, "t");
  encryptor->SetKey(key);
  encryptor->SetIV(iv);
  EXPECT_TRUE(encryptor->Open()) << encryptor->LastError();
  return encryptor;
}

// One result of the openssl command. The two lengths are fed to PatternKey and PatternIV, so they
// must be the ones the command was run with, or `expected` no longer belongs to the row.
struct EncCase {
  const char* openssl_cipher;  // the openssl enc cipher that made `expected`
  AlgorithmID algorithm;
  size_t key_length;
  // 0 for RC4, which is refused by Open when it is given an IV.
  size_t iv_length;
  // The whole output in hex, padding included, as the test compares it in full and not by prefix.
  const char* expected;
};

// printf 'The quick brown fox jumps over the lazy dog' |
//   openssl enc -<cipher> -K <key> -iv <iv> -provider legacy -provider default
const EncCase kOpensslEnc[] = {
    {"aes-128-cbc", AlgorithmID::AES, 16, 16,
     "5d9a3fdeca9ad521cab76eda7b2ca6db6634de974e797581e1bdd207f3bf65fd86b1ad4d82e0842d4ada0a067f849ac5"},
    {"aes-192-cbc", AlgorithmID::Rijndael, 24, 16,
     "f64a753ceeff6003d4f97bc8390247c62d3c7a9f0deeae09d711c60d829072366ce786bd5be4ead0e53fa25f77097a98"},
    {"aes-256-cbc", AlgorithmID::AES, 32, 16,
     "26e05f006ec2f8266fed70e1c84f4e5f27379ef29bee5eadc14871b9fff44ab518b18104873ceda5daaa5355da8c86f1"},
    {"des-cbc", AlgorithmID::DES, 8, 8,
     "d6fa4076e43e5814b9aa611feb79a789a694ab7a27fdff2794ebd221bfdac6253e2bd807a9ee6dd31b42e95c780e90a1"},
    {"des-ede-cbc", AlgorithmID::TripleDES, 16, 8,
     "411de0e793d8d94dc4f40794768595 04aec6fb657901c82baa857ec1934b51c2e400a57834eb15a1018981743b1c7bb9"},
    {"des-ede3-cbc", AlgorithmID::TripleDES, 24, 8,
     "7a1a7dc8452b4188755a71395f9a6881707357 73b5bcc137bdd83ed69d5f6448d10782b188dbe29a097a8cc1f5ad306f"},
    {"rc2-40-cbc", AlgorithmID::RC2, 5, 8,
     "0e0cee694905de2f61871311e9db8a2565248767b2402bcd465657f0e37404a8c904a6572115401f0ce556167d8e2dd5"},
    {"rc2-64-cbc", AlgorithmID::RC2, 8, 8,
     "5a92e2cdb85447dca1c91b91fa01ab45490c034b0e6fdc027c9eef434db3137454b1ee694e59419fdcd486e9de0bce27"},
    {"rc2-cbc", AlgorithmID::RC2, 16, 8,
     "0415b229714e68504e08eff695a29b8675c597f6a3aa04046c06b0332fb47e169c080549c3f7c93290f2b23657c80f91"},
    {"rc4", AlgorithmID::RC4, 16, 0,
     "11a897a75db6b58f4e3d9bbb1284da9464d99f3c03915f21ceb5ac9021b63f2e21fdb22406f89bddda b2d0"},
    {"rc4-40", AlgorithmID::RC4, 5, 0,
     "7470b57e92e8db2ad313130b255ce71d1966a57cc7b3bd886bc9e840cad0b0aee23dbc455daba59d0a86f6"},
};

TEST(DataEncryptorOracle, MatchesOpensslEncAndDecryptsBack) {
  for (const EncCase& c : kOpensslEnc) {
    SCOPED_TRACE(c.openssl_cipher);
    auto encryptor = Opened(c.algorithm, PatternKey(c.key_length), PatternIV(c.iv_length));
    // Each call is a pass of its own: whatever the calls before it left
    // (a key stream moved on, a chained block, a failed pass), the same
    // input gives the same output again.
    for (int pass = 0; pass < 3; ++pass) {
      SCOPED_TRACE(pass);
      ByteVector cipher_text;
      // Asserted rather than expected, because the shortened copy made below steps back from
      // end(), which needs a ciphertext that is not empty.
      ASSERT_TRUE(encryptor->Encrypt(FoxBytes(), cipher_text)) << encryptor->LastError();
      EXPECT_EQ(cipher_text, Hex(c.expected));
      ByteVector plain;
      ASSERT_TRUE(encryptor->Decrypt(cipher_text, plain)) << encryptor->LastError();
      EXPECT_EQ(plain, FoxBytes());
      ByteVector cut(cipher_text.begin(), cipher_text.end() - 1);
      // The result is ignored since it differs by algorithm. The call is here for what it leaves
      // behind: the next pass starts after a refused decryption (47 bytes instead of 48) or after
      // a key stream that stopped at 42 bytes, and still has to match `expected`.
      encryptor->Decrypt(cut, plain);  // a block cipher refuses it; RC4 gives a shorter text
    }
  }
}

// A published vector, with key, IV and texts as hex for Hex to decode. An empty `iv` decodes to no
// bytes, as RC4 needs. `source` serves the failure trace alone.
struct BlockVector {
  const char* source;
  AlgorithmID algorithm;
  const char* key;
  const char* iv;
  const char* plain;
  const char* cipher;  // the first ciphertext bytes (padding follows)
};

// The block cipher rows have a plaintext of exactly one block. The RC4 rows use 32 zero bytes, and
// since a byte XORed with zero is unchanged, their ciphertext is the key stream itself.
const BlockVector kPublishedVectors[] = {
    // SP 800-38A F.2.1, F.2.3, F.2.5: CBC, first block.
    {"SP 800-38A CBC-AES128", AlgorithmID::AES, "2b7e151628aed2a6abf7158809cf4f3c",
     "000102030405060708090a0b0c0d0e0f", "6bc1bee22e409f96e93d7e117393172a", "7649abac8119b246cee98e9b12e9197d"},
    {"SP 800-38A CBC-AES192", AlgorithmID::AES, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "000102030405060708090a0b0c0d0e0f", "6bc1bee22e409f96e93d7e117393172a", "4f021db243bc633d7178183a9fa071e8"},
    {"SP 800-38A CBC-AES256", AlgorithmID::Rijndael,
     "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", "000102030405060708090a0b0c0d0e0f",
     "6bc1bee22e409f96e93d7e117393172a", "f58c4c04d6e5f1ba779eabfb5f7bfbd6"},
    // RFC 2268 section 5, the vectors whose effective bits are 8 x key
    // length; with a zero IV the first CBC block is the block function.
    {"RFC 2268 #2", AlgorithmID::RC2, "ffffffffffffffff", "0000000000000000", "ffffffffffffffff",
     "278b27e42e2f0d49"},
    {"RFC 2268 #7", AlgorithmID::RC2, "88bca90e90875a7f0f79c384627bafb2", "0000000000000000", "0000000000000000",
     "2269552ab0f85ca6"},
    // RFC 6229 section 2, key stream offsets 0 and 16 (zero plaintext).
    {"RFC 6229 56-bit", AlgorithmID::RC4, "01020304050607", "", "0000000000000000000000000000000000000000000000000000000000000000",
     "293f02d47f37c9b633f2af5285feb46be620f1390d19bd84e2e0fd752031afc1"},
    {"RFC 6229 64-bit", AlgorithmID::RC4, "0102030405060708", "", "0000000000000000000000000000000000000000000000000000000000000000",
     "97ab8a1bf0afb96132f2f67258da15a88263efdb45c4a18684ef87e6b19e5b09"},
    {"RFC 6229 80-bit", AlgorithmID::RC4, "0102030405060708090a", "", "0000000000000000000000000000000000000000000000000000000000000000",
     "ede3b04643e586cc907dc21851709902 03516ba78f413beb223aa5d4d2df6711"},
    {"RFC 6229 192-bit", AlgorithmID::RC4, "0102030405060708090a0b0c0d0e0f101112131415161718", "",
     "0000000000000000000000000000000000000000000000000000000000000000",
     "0595e57fe5f0bb3c706edac8a4b2db11dfde31344a1af769c74f070aee9e2326"},
    {"RFC 6229 256-bit", AlgorithmID::RC4, "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20", "",
     "0000000000000000000000000000000000000000000000000000000000000000",
     "eaa6bd25880bf93d3f5d1e4ca2611d91cfa45c9f7e714b54bdfa80027cb14380"},
};

TEST(DataEncryptorOracle, MatchesPublishedVectors) {
  for (const BlockVector& v : kPublishedVectors) {
    SCOPED_TRACE(v.source);
    auto encryptor = Opened(v.algorithm, Hex(v.key), Hex(v.iv));
    ByteVector cipher_text;
    ASSERT_TRUE(encryptor->Encrypt(Hex(v.plain), cipher_text)) << encryptor->LastError();
    const ByteVector expected = Hex(v.cipher);
    // The encryptor pads, so one AES block of 16 bytes comes back as 32 and one RC2 block of 8 as
    // 16, and the vector covers just the first half. This check must come before the prefix is
    // cut, because building it from a shorter ciphertext would run past its end. For RC4 both
    // sizes are 32 and the prefix is the whole output.
    ASSERT_GE(cipher_text.size(), expected.size());
    EXPECT_EQ(ByteVector(cipher_text.begin(), cipher_text.begin() + static_cast<ptrdiff_t>(expected.size())),
              expected);
  }
}

// 24 bytes of 0x5A and a block of padding, RC2-CBC with the pattern key of
// 5 to 16 bytes (effective bits 8 x length) and the pattern IV, made by an
// RC2 written from RFC 2268 alone (checked against all eight vectors of its
// section 5), not by OpenSSL.
const char* const kRc2ByLength[] = {
    "f47ae64db0df29ac329a37584890af16823da654f86cce52a5ef747e583ef998",  // 5
    "818884fc20dcf40c412ba0be56c15d0bae17f9b2d844979e22cb8203694593dc",  // 6
    "e905fcccef080de8f03ac8bf0e54fbf971af219c11cac20f7ffcd6aa463b8d3f",  // 7
    "f8b60f51f318e80c3bc96777004ac1a8bcd4448c646528effc60ad888a27fe7a",  // 8
    "8c00356b844910bab7f8a1c168a7018fb51da7ad4d8eafb2921ec30e8721fd1d",  // 9
    "c6da57c7576df677bb3736673bf24ca192b932fa7cc946400d5af743c7e47d99",  // 10
    "7bb811a97710e3f36f8e17fc43cc8ed51e0b187812c2f0e0feeda1722f5b249e",  // 11
    "3e2df95c3a7ccdcfc79c9a2da93c8c072e4e4b37e6874bb44ca705585a846017",  // 12
    "6f7bb6487943a140d374563feb153a6a0fa372c4b4059b38f5b59a08e150a536",  // 13
    "b2c3da5c1e9d5a403986f2f68c356d28ade18d65e0b68e0973eb86e9912016ed",  // 14
    "c2c3b5933d5f7078174b9f65752f90c4d11e8738e07514e8cb3f448c0fe2e866",  // 15
    "a64a8f901d83909bffd1ee65be3359924cbe0f986b529c5b10a9110d3c2629b8",  // 16
};

// RC2 at the lengths no published vector covers: against the independent
// results above and against OpenSSL's low-level RC2 (its own key schedule
// entry, outside the provider path).
TEST(DataEncryptorOracle, Rc2EveryKeyLengthMatchesLowLevelRc2) {
  // The range matches the RC2 key sizes that Open accepts, 5 to 16 bytes. The table of independent
  // results has one row for each, found at length - 5, so a change to the range has to change the
  // table too.
  for (size_t length = 5; length <= 16; ++length) {
    SCOPED_TRACE(length);
    const ByteVector key = PatternKey(length);
    const ByteVector iv = PatternIV(8);
    auto encryptor = Opened(AlgorithmID::RC2, key, iv);
    // Three whole blocks, so PKCS#7 adds a full block of its own and the ciphertext is 32 bytes,
    // the size of a row in kRc2ByLength.
    const ByteVector plain(24, 0x5A);
    ByteVector cipher_text;
    ASSERT_TRUE(encryptor->Encrypt(plain, cipher_text));

    RC2_KEY schedule;
    // RC2 takes the effective key bits apart from the key length, and another number gives another
    // schedule from the same key. Here they are 8 times the length, 40 for 5 bytes and 128 for 16,
    // which is what the encryptor is expected to use.
    RC2_set_key(&schedule, static_cast<int>(length), key.data(), static_cast<int>(length * 8));
    // The low-level call does not pad, so the padding is put on by hand.
    ByteVector padded = plain;
    padded.insert(padded.end(), 8, 8);  // a whole block of PKCS#7 padding
    ByteVector expected(padded.size());
    // A copy, because RC2_cbc_encrypt writes the last ciphertext block back into the IV buffer it
    // is given.
    ByteVector chain = iv;
    RC2_cbc_encrypt(padded.data(), expected.data(), static_cast<long>(padded.size()), &schedule, chain.data(),
                    RC2_ENCRYPT);
    EXPECT_EQ(cipher_text, expected);
    // The second, independent opinion. If this fails while the comparison above holds, the
    // encryptor and OpenSSL's low-level RC2 agree with each other but not with the RC2 written
    // from the RFC.
    EXPECT_EQ(cipher_text, Hex(kRc2ByLength[length - 5]));
  }
}

// The sizes to open with, then the sizes KeySize and BlockSize have to report afterwards.
struct Shape {
  AlgorithmID algorithm;
  size_t key_length;
  size_t iv_length;
  int32_t key_size;
  int32_t block_size;
};

// Holds both ends of the RC2 and RC4 key ranges as well as AES under its two identifiers. RC4
// reports a block size of 1, being a stream cipher, and None reports 0 for both sizes.
const Shape kShapes[] = {
    {AlgorithmID::AES, 16, 16, 16, 16},      {AlgorithmID::AES, 24, 16, 24, 16},
    {AlgorithmID::Rijndael, 32, 16, 32, 16}, {AlgorithmID::DES, 8, 8, 8, 8},
    {AlgorithmID::RC2, 5, 8, 5, 8},          {AlgorithmID::RC2, 11, 8, 11, 8},
    {AlgorithmID::RC2, 16, 8, 16, 8},        {AlgorithmID::TripleDES, 16, 8, 16, 8},
    {AlgorithmID::TripleDES, 24, 8, 24, 8},  {AlgorithmID::RC4, 5, 0, 5, 1},
    {AlgorithmID::RC4, 256, 0, 256, 1},      {AlgorithmID::None, 0, 0, 0, 0},
};

TEST(DataEncryptor, RoundTripsAndReportsSizesOfTheFetchedCipher) {
  for (const Shape& s : kShapes) {
    // Packs both values into one number for the trace: DES, whose value is 2, with 8 key bytes
    // shows as 2008. The longest key is 256 bytes, so the two parts cannot run into each other.
    SCOPED_TRACE(static_cast<int>(s.algorithm) * 1000 + static_cast<int>(s.key_length));
    auto encryptor = Opened(s.algorithm, PatternKey(s.key_length), PatternIV(s.iv_length));
    EXPECT_EQ(encryptor->KeySize(), s.key_size);
    EXPECT_EQ(encryptor->BlockSize(), s.block_size);
    // Empty input, a single byte, the lengths around a 16-byte block and one long text. With AES,
    // 0 and 15 bytes both become one block, 16 and 17 become two, and 1000 becomes 1008.
    for (size_t n : {0, 1, 15, 16, 17, 1000}) {
      ByteVector plain(n);
      for (size_t i = 0; i < n; ++i) plain[i] = static_cast<uint8_t>(i * 31);
      ByteVector cipher_text, back;
      ASSERT_TRUE(encryptor->Encrypt(plain, cipher_text));
      // Also keeps None out of the remainder below, where its block size of 0 would be a division
      // by zero.
      if (s.block_size > 1) {
        EXPECT_EQ(cipher_text.size() % static_cast<size_t>(s.block_size), 0u);
      }
      ASSERT_TRUE(encryptor->Decrypt(cipher_text, back));
      EXPECT_EQ(back, plain);
    }
  }
}

TEST(DataEncryptor, AWrongKeyDoesNotRecoverThePlaintext) {
  for (const Shape& s : kShapes) {
    // None has no key to falsify: its key is empty, so wrong_key[0] would lie outside the vector.
    if (s.algorithm == AlgorithmID::None) continue;
    SCOPED_TRACE(static_cast<int>(s.algorithm) * 1000 + static_cast<int>(s.key_length));
    auto right = Opened(s.algorithm, PatternKey(s.key_length), PatternIV(s.iv_length));
    ByteVector wrong_key = PatternKey(s.key_length);
    // The top bit, not the lowest one: DES and TripleDES ignore the low bit of a key byte
    // (parity), so flipping that would leave the same key and the text would come back.
    wrong_key[0] ^= 0x80;
    auto wrong = Opened(s.algorithm, wrong_key, PatternIV(s.iv_length));
    ByteVector cipher_text, back;
    ASSERT_TRUE(right->Encrypt(FoxBytes(), cipher_text));
    // The padding check may pass by chance; the plaintext never comes back.
    if (wrong->Decrypt(cipher_text, back)) {
      EXPECT_NE(back, FoxBytes());
    }
  }
}

// Sizes that Open has to refuse, with the exact message it has to leave.
struct BadSize {
  AlgorithmID algorithm;
  size_t key_length;
  size_t iv_length;
  const char* error;
};

// Each row has one thing wrong and the rest valid, so the table does not depend on the order in
// which Open makes its checks. For RC2 and RC4 the key sizes are one below and one above the
// accepted range.
const BadSize kBadSizes[] = {
    {AlgorithmID::AES, 20, 16, "Key size 20 is not valid for AES (16, 24 or 32 bytes)"},
    {AlgorithmID::AES, 16, 8, "Initial vector size 8 is not valid for AES (16 bytes)"},
    {AlgorithmID::Rijndael, 0, 16, "Key size 0 is not valid for Rijndael (16, 24 or 32 bytes)"},
    {AlgorithmID::DES, 9, 8, "Key size 9 is not valid for DES (8 bytes)"},
    {AlgorithmID::DES, 8, 0, "Initial vector size 0 is not valid for DES (8 bytes)"},
    {AlgorithmID::RC2, 4, 8, "Key size 4 is not valid for RC2 (5 to 16 bytes)"},
    {AlgorithmID::RC2, 17, 8, "Key size 17 is not valid for RC2 (5 to 16 bytes)"},
    {AlgorithmID::TripleDES, 8, 8, "Key size 8 is not valid for TripleDES (16 or 24 bytes)"},
    {AlgorithmID::TripleDES, 24, 16, "Initial vector size 16 is not valid for TripleDES (8 bytes)"},
    {AlgorithmID::RC4, 4, 0, "Key size 4 is not valid for RC4 (5 to 256 bytes)"},
    {AlgorithmID::RC4, 257, 0, "Key size 257 is not valid for RC4 (5 to 256 bytes)"},
    {AlgorithmID::RC4, 16, 8, "RC4 takes no initial vector"},
    {static_cast<AlgorithmID>(9), 16, 16, "Algorithm 9 is not supported"},
};

TEST(DataEncryptor, OpenRefusesSizesTheAlgorithmDoesNotTake) {
  for (const BadSize& b : kBadSizes) {
    SCOPED_TRACE(b.error);
    // Built directly, not through Opened, which would record the refusal as a failure. The RC4
    // rows therefore go through the base class with the RC4 identifier.
    DataEncryptor encryptor(b.algorithm, "bad");
    // Printable key bytes, so a message that quoted them would show them.
    ByteVector key(b.key_length, 'K');
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>('A' + i % 26);
    encryptor.SetKey(key);
    encryptor.SetIV(PatternIV(b.iv_length));
    EXPECT_FALSE(encryptor.Open());
    EXPECT_FALSE(encryptor.IsOpen());
    // The comparison is exact, so a message with key bytes added to it fails here.
    EXPECT_EQ(encryptor.LastError(), b.error);
    ByteVector out;
    // The failed Open must not leave a half-usable object. Using it fails as well and replaces the
    // message about the size with one about the state.
    EXPECT_FALSE(encryptor.Encrypt(FoxBytes(), out));
    EXPECT_EQ(encryptor.LastError(), "The encryptor is not open");
  }
}

TEST(DataEncryptor, LastErrorOfAFailedDecryptionHoldsNoKeyBytes) {
  // Sixteen characters, so the text is itself a valid AES key and Open succeeds.
  const std::string secret = "SECRETKEYBYTES!!";
  auto encryptor = Opened(AlgorithmID::AES, ByteVector(secret.begin(), secret.end()), PatternIV(16));
  ByteVector out;
  EXPECT_FALSE(encryptor->Decrypt(ByteVector(17, 1), out));  // not a whole block
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(encryptor->LastError().empty());
  EXPECT_EQ(encryptor->LastError().find("SECRET"), std::string::npos);
  // 'S' and 'E' are 0x53 and 0x45. The pair has no letters as hex digits, so the search finds it
  // in upper-case and lower-case output alike.
  EXPECT_EQ(encryptor->LastError().find("5345"), std::string::npos);  // nor as hex
}

// Key and IV can be read back as soon as they are set, before Open. Close drops both, so opening
// the object again would need them set again.
TEST(DataEncryptor, KeyAndIvReadBackWhatWasSetAndCloseWipesThem) {
  DataEncryptor encryptor(AlgorithmID::TripleDES, "3des");
  const ByteVector key = PatternKey(24), iv = PatternIV(8);
  encryptor.SetKey(key);
  encryptor.SetIV(iv);
  EXPECT_EQ(encryptor.Key(), key);
  EXPECT_EQ(encryptor.IV(), iv);
  EXPECT_EQ(encryptor.ID(), "3des");
  EXPECT_EQ(encryptor.AlgorithmID(), AlgorithmID::TripleDES);
  ASSERT_TRUE(encryptor.Open());
  encryptor.Close();
  EXPECT_FALSE(encryptor.IsOpen());
  EXPECT_TRUE(encryptor.Key().empty());
  EXPECT_TRUE(encryptor.IV().empty());
  ByteVector out;
  EXPECT_FALSE(encryptor.Encrypt(FoxBytes(), out));
}

// Clone is called through the derived class but returns a base pointer, so the cast checks that
// the copy was not cut down to a plain DataEncryptor. The copy takes the identifier, algorithm and
// key but starts closed, though the original is open.
TEST(DataEncryptor, CloneKeepsTheDynamicTypeAndTheKeyMaterialButNotTheOpening) {
  RC4 original("stream");
  original.SetKey(PatternKey(16));
  ASSERT_TRUE(original.Open());
  std::unique_ptr<DataEncryptor> copy = original.Clone();
  EXPECT_NE(dynamic_cast<RC4*>(copy.get()), nullptr);
  EXPECT_EQ(copy->ID(), "stream");
  EXPECT_EQ(copy->AlgorithmID(), AlgorithmID::RC4);
  EXPECT_EQ(copy->Key(), PatternKey(16));
  EXPECT_FALSE(copy->IsOpen());
  ASSERT_TRUE(copy->Open());
  ByteVector a, b;
  // Equal results show that the two objects do not share a key stream: if they did, the second
  // call would go on where the first one stopped.
  ASSERT_TRUE(original.Encrypt(FoxBytes(), a));
  ASSERT_TRUE(copy->Encrypt(FoxBytes(), b));
  EXPECT_EQ(a, b);

  DataEncryptor block(AlgorithmID::AES, "block");
  EXPECT_EQ(dynamic_cast<RC4*>(block.Clone().get()), nullptr);
}

// An encryptor without a key can still describe a cipher. The block size follows from the
// algorithm before Open, while the key size is 0 until SetKeySize stores one, and storing it
// creates no key bytes.
TEST(DataEncryptor, ADescriptionCarriesTheSizeItWasGiven) {
  DataEncryptor description(AlgorithmID::RC2, "d");
  EXPECT_EQ(description.KeySize(), 0);
  EXPECT_EQ(description.BlockSize(), 8);
  description.SetKeySize(12);
  EXPECT_EQ(description.KeySize(), 12);
  EXPECT_TRUE(description.Key().empty());
}

// RC4 and DES come from OpenSSL's legacy provider. The null context is the process-wide default
// one, so the test shows that using them here does not load that provider for the rest of the
// process.
TEST(DataEncryptor, TheGlobalOpensslContextIsLeftAlone) {
  const int legacy_before = OSSL_PROVIDER_available(nullptr, "legacy");
  auto rc4 = Opened(AlgorithmID::RC4, PatternKey(16), {});
  auto des = Opened(AlgorithmID::DES, PatternKey(8), PatternIV(8));
  ByteVector out;
  ASSERT_TRUE(rc4->Encrypt(FoxBytes(), out));
  ASSERT_TRUE(des->Encrypt(FoxBytes(), out));
  EXPECT_EQ(OSSL_PROVIDER_available(nullptr, "legacy"), legacy_before);
  // If the provider were there from the start, the comparison above would hold without proving
  // anything.
  EXPECT_EQ(legacy_before, 0) << "the host's default configuration loads the legacy provider";
}

}  // namespace
}  // namespace Zentrova::Security::Cryptography
