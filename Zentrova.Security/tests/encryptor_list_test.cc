/*
 * Tests the encryptor list through its public interface: what Add stores or refuses, how the
 * default is resolved, and what deletion, clearing, description and loading from configuration
 * leave behind. Aes supplies ready but unopened encryptors for Add, while Config supplies the
 * entries that SetEncryption and AddEncryptor turn into encryptors. Each test builds its own list,
 * so no state passes between them.
 */
#include <gtest/gtest.h>

#include "Zentrova/Security/EncryptorList.h"
#include "zv/managed/exceptions.h"

namespace Zentrova::Security {
namespace {

using Cryptography::AlgorithmID;
using Cryptography::DataEncryptConfig;
using Cryptography::DataEncryptor;

// key and iv are lengths in bytes, not contents; 0 leaves the field empty. A test picks a valid or
// invalid length to decide whether the entry can be opened.
DataEncryptConfig Config(const std::string& id, AlgorithmID algorithm, size_t key, size_t iv, bool history = false) {
  DataEncryptConfig config;
  config.ID = id;
  config.AlgoID = algorithm;
  config.Key.assign(key, 0x42);
  config.IV.assign(iv, 0x24);
  config.IsHistory = history;
  return config;
}

// Returned unopened, so an open encryptor found in the list must have been opened by Add.
std::unique_ptr<DataEncryptor> Aes(const std::string& id) {
  auto aes = std::make_unique<DataEncryptor>(AlgorithmID::AES, id);
  aes->SetKey(std::vector<uint8_t>(16, 1));
  aes->SetIV(std::vector<uint8_t>(16, 2));
  return aes;
}

TEST(EncryptorList, AddStoresAnOpenedCloneNeverTheCallersObject) {
  EncryptorList list;
  const auto source = Aes("a");
  ASSERT_TRUE(list.Add(*source, true));
  EXPECT_FALSE(source->IsOpen());
  DataEncryptor* held = list.Get(std::string("a"));
  ASSERT_NE(held, nullptr);
  EXPECT_NE(held, source.get());
  EXPECT_TRUE(held->IsOpen());
  EXPECT_EQ(list.Get(std::nullopt), held);
  EXPECT_EQ(list.Count(), 1);
}

TEST(EncryptorList, ASecondEncryptorWithTheSameIdIsRefused) {
  EncryptorList list;
  ASSERT_TRUE(list.Add(*Aes("same"), false));
  // Asks to be the default, so the last check can tell that the refusal came before the default
  // was set.
  EXPECT_FALSE(list.Add(*Aes("same"), true));
  EXPECT_EQ(list.LastError(), "Duplicate encryptor");
  EXPECT_EQ(list.Count(), 1);
  // The refused one did not become the default.
  EXPECT_THROW(list.Get(std::nullopt), zv::managed::KeyNotFoundException);
}

TEST(EncryptorList, AnEncryptorThatCannotOpenIsRefusedWithItsOwnError) {
  EncryptorList list;
  DataEncryptor bad(AlgorithmID::DES, "bad");
  bad.SetKey(std::vector<uint8_t>(7, 1));
  // The IV length suits DES, which leaves the 7-byte key as the only reason for the failure.
  bad.SetIV(std::vector<uint8_t>(8, 1));
  EXPECT_FALSE(list.Add(bad, true));
  EXPECT_EQ(list.LastError(), "Key size 7 is not valid for DES (8 bytes)");
  EXPECT_EQ(list.Count(), 0);
}

TEST(EncryptorList, GetOfAnAbsentIdWithoutADefaultRaisesNoSuchKey) {
  EncryptorList list;
  EXPECT_THROW(list.Get(std::nullopt), zv::managed::KeyNotFoundException);
  // Even a sole encryptor does not become the default unless it was added as one.
  ASSERT_TRUE(list.Add(*Aes("x"), false));
  EXPECT_THROW(list.Get(std::nullopt), zv::managed::KeyNotFoundException);
  // An unknown identifier gives null; only a missing default raises.
  EXPECT_EQ(list.Get(std::string("y")), nullptr);
}

TEST(EncryptorList, DeleteClosesAndRemovesOnlyWhatIsHeld) {
  EncryptorList list;
  ASSERT_TRUE(list.Add(*Aes("a"), false));
  ASSERT_TRUE(list.Add(*Aes("b"), false));
  EXPECT_FALSE(list.Delete(std::string("c")));
  EXPECT_FALSE(list.Delete(std::nullopt));
  EXPECT_EQ(list.Count(), 2);
  EXPECT_TRUE(list.Delete(std::string("a")));
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Get(std::string("a")), nullptr);
}

TEST(EncryptorList, ClearKeepsTheDefaultIdButNothingUnderIt) {
  EncryptorList list;
  ASSERT_TRUE(list.Add(*Aes("d"), true));
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Get(std::string("d")), nullptr);
  EXPECT_THROW(list.Get(std::nullopt), zv::managed::KeyNotFoundException);
  // An encryptor added later under the kept id is the default again.
  ASSERT_TRUE(list.Add(*Aes("d"), false));
  // The second "d" was added with isDefault false; it is found because the default is remembered
  // by identifier.
  EXPECT_EQ(list.Get(std::nullopt), list.Get(std::string("d")));
}

TEST(EncryptorList, GetAllDescribesWithoutKeys) {
  EncryptorList list;
  // Entered in the reverse of identifier order, so the checks below show the sorting: "3des" comes
  // before "rc4" because '3' sorts before 'r'.
  list.SetEncryption({Config("rc4", AlgorithmID::RC4, 12, 0), Config("3des", AlgorithmID::TripleDES, 16, 8)});
  ASSERT_EQ(list.Count(), 2);
  const auto all = list.GetAll();
  ASSERT_EQ(all.size(), 2u);
  // In identifier order.
  EXPECT_EQ(all[0]->ID(), "3des");
  EXPECT_EQ(all[0]->AlgorithmID(), AlgorithmID::TripleDES);
  EXPECT_EQ(all[0]->KeySize(), 16);
  // GetAll copies only the key size, so the block size has to follow from the description's
  // algorithm.
  EXPECT_EQ(all[0]->BlockSize(), 8);
  EXPECT_EQ(all[1]->ID(), "rc4");
  EXPECT_NE(dynamic_cast<Cryptography::RC4*>(all[1].get()), nullptr);
  EXPECT_EQ(all[1]->KeySize(), 12);
  EXPECT_EQ(all[1]->BlockSize(), 1);
  for (const auto& description : all) {
    EXPECT_TRUE(description->Key().empty());
    EXPECT_TRUE(description->IV().empty());
    EXPECT_FALSE(description->IsOpen());
  }
}

TEST(EncryptorList, SetEncryptionSkipsHistoryAndMakesTheFirstOtherEntryTheDefault) {
  EncryptorList list;
  list.SetEncryption({
      Config("old", AlgorithmID::AES, 16, 16, true),
      Config("bad", AlgorithmID::DES, 3, 8),  // cannot open: left out, yet it was the first
      Config("main", AlgorithmID::AES, 32, 16),
      Config("spare", AlgorithmID::RC2, 10, 8),
  });
  // Of four entries "old" is skipped as history and "bad" fails with a 3-byte DES key, which
  // leaves "main" and "spare".
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Get(std::string("old")), nullptr);
  // The first non-history entry was to be the default; it failed, and no
  // later entry takes its place.
  EXPECT_THROW(list.Get(std::nullopt), zv::managed::KeyNotFoundException);

  // The same entries without "bad": "main" is now the first that is not history, and it opens, so
  // it becomes the default.
  EncryptorList second;
  second.SetEncryption({Config("old", AlgorithmID::AES, 16, 16, true), Config("main", AlgorithmID::AES, 32, 16),
                        Config("spare", AlgorithmID::RC2, 10, 8)});
  ASSERT_NE(second.Get(std::nullopt), nullptr);
  EXPECT_EQ(second.Get(std::nullopt)->ID(), "main");
}

TEST(EncryptorList, AddEncryptorMakesAnRc4ForAlgorithmSixWithoutItsIv) {
  EncryptorList list;
  DataEncryptConfig rc4 = Config("s", AlgorithmID::RC4, 16, 0);
  rc4.IV.assign(8, 9);  // an IV in the entry is not given to RC4
  ASSERT_TRUE(list.AddEncryptor(rc4, true));
  DataEncryptor* held = list.Get(std::nullopt);
  EXPECT_NE(dynamic_cast<Cryptography::RC4*>(held), nullptr);
  EXPECT_TRUE(held->IV().empty());
  std::vector<uint8_t> out;
  // Encrypting shows that the held clone is open and works with the key alone.
  EXPECT_TRUE(held->Encrypt(std::vector<uint8_t>{1, 2, 3}, out));
}

}  // namespace
}  // namespace Zentrova::Security
