// Encryption settings and user-defined fields, read back through the native
// records the engine sees.
#include <gtest/gtest.h>

#include <cstring>

#include "Zentrova/Zvfh/ZvIsam/Encrypt.h"
#include "Zentrova/Zvfh/ZvIsam/UserDefinedField.h"
#include "support/raised.h"
#include "support/record_builder.h"
#include "zv/managed/exceptions.h"

namespace Zentrova::Zvfh::ZvIsam {
namespace {

namespace m = zv::managed;
using Bytes = std::vector<uint8_t>;

using zv_tests::MessageOf;

// Tests pass the dereferenced result straight into a call, so the encryptor is destroyed at the
// end of that statement. Settings checked afterwards must therefore be copies held by the Encrypt
// object.
std::unique_ptr<DataEncryptor> NewEncryptor(AlgorithmID id, const Bytes& key, const Bytes& iv) {
  auto encryptor = std::make_unique<DataEncryptor>(id, "e1");
  encryptor->SetKey(key);
  encryptor->SetIV(iv);
  return encryptor;
}

// The method byte holds the algorithm code in its low bits and the internal mark in 0x80. None is
// stored as 7, so a record that was never given a method can be told from one set to None.
TEST(Encrypt, MethodCodesAndTheInternalBit) {
  Encrypt e;
  EXPECT_EQ(MessageOf<m::NullReferenceException>([&] { e.Method(); }), "No encrypted algorithm defined");
  e.SetMethod(AlgorithmID::None);
  EXPECT_EQ(e.Method(), AlgorithmID::None);
  EXPECT_EQ(e.NativePointer()->method, 7);
  for (int id = 1; id <= 6; ++id) {
    e.SetMethod(static_cast<AlgorithmID>(id));
    EXPECT_EQ(e.NativePointer()->method, id);
    EXPECT_EQ(static_cast<int>(e.Method()), id);
  }
  // Code 8 matches no algorithm. The message reports the whole byte, internal bit included: 0x88
  // is 136.
  e.NativePointer()->method = 0x88;  // internal bit and code 8
  EXPECT_EQ(MessageOf<m::NotSupportedException>([&] { e.Method(); }),
            "Encryption Algorithm is invalid. AlgorithmID: 136");

  // The order of the two setters matters. SetMethod replaces the whole byte and so clears the
  // internal mark, while SetIsInternalEncryption only adds its bit. Set the method first.
  Encrypt internalFirst;
  internalFirst.SetIsInternalEncryption(true);
  internalFirst.SetMethod(AlgorithmID::AES);
  EXPECT_FALSE(internalFirst.IsInternalEncryption());
  Encrypt methodFirst;
  methodFirst.SetMethod(AlgorithmID::AES);
  methodFirst.SetIsInternalEncryption(true);
  EXPECT_TRUE(methodFirst.IsInternalEncryption());
  EXPECT_EQ(methodFirst.Method(), AlgorithmID::AES);
  // 0x80 for internal plus code 1 for AES.
  EXPECT_EQ(methodFirst.NativePointer()->method, 0x81);
}

TEST(Encrypt, FlagBitsStayApart) {
  Encrypt e;
  // This flag is stored inverted: bit 0x20 means that it is off, so a zero flags byte reads as
  // true.
  EXPECT_TRUE(e.IsWriteTrans());
  // The setter ORs its bits in and does not replace the old ones: 1 and then 4 reads back as 5.
  e.SetDataCompressedFlag(1);
  e.SetDataCompressedFlag(4);
  EXPECT_EQ(e.DataCompressedFlag(), 5);
  e.SetDataCompressedFlag(0xF0);  // only the low four bits count
  EXPECT_EQ(e.NativePointer()->flags, 0x05);
  e.SetIsAccurateChecksum(true);
  e.SetIsAutoGenRID(true);
  e.SetIsAutoGenRID(false);
  EXPECT_TRUE(e.IsAccurateChecksum());
  e.SetIsWriteTrans(false);
  // 0x80 is the accurate checksum, 0x20 the switched-off IsWriteTrans, and 0x05 the compression
  // bits from above. The bit for IsAutoGenRID was set and cleared again without touching its
  // neighbours.
  EXPECT_EQ(e.NativePointer()->flags, 0x80 | 0x20 | 0x05);
  // The row type comes back as 0 or 1 only, so 9 reads as 1.
  e.SetRowType(9);
  EXPECT_EQ(e.RowType(), 1);
  e.SetRowType(0);
  EXPECT_EQ(e.RowType(), 0);
  e.SetIsWriteTrans(true);
  EXPECT_EQ(e.NativePointer()->flags, 0x80 | 0x05);
  e.SetCodePage(65001);
  EXPECT_EQ(e.NativePointer()->codePage, 65001);
}

TEST(Encrypt, KeyAndVector) {
  Encrypt e;
  // A missing key raises, while a missing vector is reported as an empty optional, because some
  // methods work without one.
  EXPECT_EQ(MessageOf<m::NullReferenceException>([&] { e.Key(); }), "Encrypted Key is null");
  EXPECT_FALSE(e.InitialVector().has_value());
  EXPECT_EQ(MessageOf<m::ArgumentException>([&] { e.SetKey({}); }), "Encrypted Key is null or Empty");
  EXPECT_EQ(MessageOf<m::ArgumentException>([&] { e.SetInitialVector({}); }),
            "Initial vector of Encrypted Key is null or Empty");
  e.SetKey(Bytes{1, 2, 3});
  // The second key is shorter on purpose: the stored length has to shrink with it, or Key would
  // return a stale third byte.
  e.SetKey(Bytes{4, 5});
  EXPECT_EQ(e.Key(), (Bytes{4, 5}));
  EXPECT_EQ(e.NativePointer()->keyLength, 2);
  e.SetInitialVector(Bytes(16, 7));
  EXPECT_EQ(e.InitialVector(), Bytes(16, 7));
  EXPECT_EQ(e.NativePointer()->ivLength, 16);

  // Longer than the 16-bit length fields: refused, nothing changes.
  const uint8_t* keyBefore = e.NativePointer()->key;
  // The native lengths are signed 16-bit, so 32767 is the largest that fits and 32768 would turn
  // negative.
  EXPECT_THROW(e.SetKey(Bytes(32768, 1)), m::ArgumentException);
  EXPECT_THROW(e.SetInitialVector(Bytes(40000, 1)), m::ArgumentException);
  // The same address shows that the length is checked before the old buffer is given up.
  EXPECT_EQ(e.NativePointer()->key, keyBefore);
  EXPECT_EQ(e.Key(), (Bytes{4, 5}));
  EXPECT_EQ(e.InitialVector(), Bytes(16, 7));
  e.SetKey(Bytes(32767, 1));
  EXPECT_EQ(e.NativePointer()->keyLength, 32767);
}

TEST(Encrypt, UserIdAndPasswordReadTheFirstHalf) {
  const uint8_t user[] = {'a', 'b', 'c', 'd', 'e', 'f'};
  // Six stored bytes make an ID of three characters, since the reader takes half of the stored
  // length.
  DATENCRYPT* src = rb_encrypt(1, 0, nullptr, 0, nullptr, 0, user, sizeof user);
  Encrypt e(src);
  EXPECT_EQ(e.UserID(), "abc");
  EXPECT_EQ(MessageOf<m::NullReferenceException>([&] { e.Password(); }), "Password for encryption is null");
  e.SetUserID("ignored");
  e.SetPassword("ignored");
  EXPECT_EQ(e.UserID(), "abc");
  EXPECT_EQ(MessageOf<m::NullReferenceException>([] { Encrypt().UserID(); }), "UserID for encryption is null");
  // The Encrypt object outlives this record and is destroyed after it, which works only because it
  // owns its own buffers.
  rb_free_encrypt(src);
}

TEST(Encrypt, SetEncryptor) {
  Encrypt e;
  e.SetEncryptor(*NewEncryptor(AlgorithmID::AES, Bytes(16, 1), Bytes(16, 2)));
  EXPECT_EQ(e.Method(), AlgorithmID::AES);
  EXPECT_EQ(e.Key(), Bytes(16, 1));
  EXPECT_EQ(e.InitialVector(), Bytes(16, 2));

  // RC4 has no vector: the one held is cleared.
  e.SetEncryptor(*NewEncryptor(AlgorithmID::RC4, Bytes(5, 3), {}));
  EXPECT_EQ(e.Method(), AlgorithmID::RC4);
  EXPECT_FALSE(e.InitialVector().has_value());
  EXPECT_EQ(e.NativePointer()->ivLength, 0);

  // A failing call leaves method, key and vector as they were.
  e.SetEncryptor(*NewEncryptor(AlgorithmID::DES, Bytes(8, 4), Bytes(8, 5)));
  // The key here is good and only the vector is missing. Storing method and key before checking
  // the vector would leave a mixed record.
  EXPECT_EQ(MessageOf<m::ArgumentException>([&] { e.SetEncryptor(*NewEncryptor(AlgorithmID::AES, Bytes(16, 6), {})); }),
            "Initial vector of Encrypted Key is null or Empty");
  EXPECT_EQ(MessageOf<m::ArgumentException>([&] { e.SetEncryptor(*NewEncryptor(AlgorithmID::RC2, {}, Bytes(8, 1))); }),
            "Encrypted Key is null or Empty");
  EXPECT_EQ(e.Method(), AlgorithmID::DES);
  EXPECT_EQ(e.Key(), Bytes(8, 4));
  EXPECT_EQ(e.InitialVector(), Bytes(8, 5));
}

TEST(Encrypt, Validate) {
  Encrypt e;
  // An object without a method, or below with a method but no key, has nothing to compare against.
  // It raises instead of returning false.
  EXPECT_THROW(e.Validate(*NewEncryptor(AlgorithmID::AES, Bytes(16, 1), Bytes(16, 2))), m::NullReferenceException);
  e.SetMethod(AlgorithmID::AES);
  EXPECT_THROW(e.Validate(*NewEncryptor(AlgorithmID::AES, Bytes(16, 1), Bytes(16, 2))), m::NullReferenceException);
  e.SetEncryptor(*NewEncryptor(AlgorithmID::AES, Bytes(16, 1), Bytes(16, 2)));
  // Each invalid row changes one setting. The longer key would pass a comparison that stops at the
  // shorter length, and the key with only byte 15 changed would pass one that stops early.
  struct Case {
    const char* what;
    AlgorithmID id;
    Bytes key, iv;
    bool valid;
  } cases[] = {
      {"same", AlgorithmID::AES, Bytes(16, 1), Bytes(16, 2), true},
      {"other method", AlgorithmID::Rijndael, Bytes(16, 1), Bytes(16, 2), false},
      {"key longer, same prefix", AlgorithmID::AES, Bytes(17, 1), Bytes(16, 2), false},
      {"key one byte differs", AlgorithmID::AES, [] { Bytes k(16, 1); k[15] = 0; return k; }(), Bytes(16, 2), false},
      {"other vector", AlgorithmID::AES, Bytes(16, 1), Bytes(16, 3), false},
      {"no vector", AlgorithmID::AES, Bytes(16, 1), {}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(e.Validate(*NewEncryptor(c.id, c.key, c.iv)), c.valid) << c.what;

  Encrypt rc4;
  rc4.SetEncryptor(*NewEncryptor(AlgorithmID::RC4, Bytes(5, 9), {}));
  EXPECT_TRUE(rc4.Validate(*NewEncryptor(AlgorithmID::RC4, Bytes(5, 9), Bytes(8, 1))));  // vector not compared
}

TEST(Encrypt, DeepCopy) {
  const uint8_t key[] = {1, 2, 3};
  const uint8_t iv[] = {9, 8};
  // 0x85 is the internal bit with code 5, which reads back as TripleDES.
  DATENCRYPT* src = rb_encrypt(0x85, 0xA3, key, 3, iv, 2, nullptr, 0);
  Encrypt copy(src);
  EXPECT_NE(copy.NativePointer()->key, src->key);
  rb_free_encrypt(src);  // the copy shares nothing with its source
  EXPECT_EQ(copy.Method(), AlgorithmID::TripleDES);
  EXPECT_TRUE(copy.IsInternalEncryption());
  EXPECT_EQ(copy.NativePointer()->flags, 0xA3);
  EXPECT_EQ(copy.CodePage(), 1252);
  EXPECT_EQ(copy.Key(), (Bytes{1, 2, 3}));
  EXPECT_EQ(copy.InitialVector(), (Bytes{9, 8}));
  // Absent buffers stay null in the copy and do not become empty allocations.
  EXPECT_EQ(copy.NativePointer()->userId, nullptr);
  EXPECT_EQ(copy.NativePointer()->password, nullptr);

  // A present buffer with a negative length is refused.
  DATENCRYPT* bad = rb_encrypt(1, 0, key, 3, iv, 2, nullptr, 0);
  bad->ivLength = -2;
  // The braces are needed: with parentheses the statement would declare a new variable named bad
  // instead of building an object from the record.
  EXPECT_THROW(Encrypt{bad}, m::ArgumentOutOfRangeException);
  // The length is put back before the release, so the record is freed in the state in which it was
  // built.
  bad->ivLength = 2;
  rb_free_encrypt(bad);
  EXPECT_THROW(Encrypt{nullptr}, m::ArgumentNullException);
}

TEST(Encrypt, DisposedMembersRaiseNullReference) {
  Encrypt e;
  e.SetMethod(AlgorithmID::AES);
  e.SetKey(Bytes{1});
  e.Dispose();
  EXPECT_TRUE(e.IsInvalid());
  EXPECT_THROW(e.NativePointer(), m::NullReferenceException);
  EXPECT_THROW(e.SetKey(Bytes{1}), m::NullReferenceException);
  EXPECT_THROW(e.IsWriteTrans(), m::NullReferenceException);
  // After disposal this raises the same exception type as a missing method or key, so callers
  // cannot tell the cases apart by type.
  EXPECT_THROW(e.Validate(*NewEncryptor(AlgorithmID::AES, Bytes(16, 1), Bytes(16, 2))), m::NullReferenceException);
  e.Dispose();  // a second disposal does nothing
}

TEST(UserDefinedField, FieldTypesAndData) {
  // The type code follows from an exact, case-sensitive match of the name. Names outside the four
  // known ones, "classid" among them, get 0.
  struct Case {
    std::string_view name;
    uint8_t type;
  } cases[] = {{"ClassID", 1}, {"CreateDate", 2}, {"Mapping", 3}, {"Owner", 4}, {"Other", 0}, {"classid", 0}, {"X", 0}};
  for (const Case& c : cases) {
    UserDefinedField field(c.name, "ABC");
    EXPECT_EQ(field.NativePointer()->fieldType, c.type) << c.name;
    EXPECT_STREQ(field.NativePointer()->name, std::string(c.name).c_str());
    EXPECT_EQ(field.Name(), c.name);
    EXPECT_EQ(field.NativePointer()->leadingWord, 0u);
    EXPECT_EQ(field.NativePointer()->next, nullptr);
  }
  UserDefinedField classId("ClassID", "ABC");
  EXPECT_EQ(std::any_cast<std::string>(classId.Data()), "ABC");
  // Data gives back a value for ClassID, but an empty any for Owner, although its bytes are
  // stored.
  EXPECT_FALSE(UserDefinedField("Owner", "ABC").Data().has_value());

  UserDefinedField date("CreateDate", m::DateTime(2024, 2, 29, 13, 45, 7));
  // Eight date digits, a space and eight characters of time make 17. The text is compared by this
  // length, not up to a terminator.
  ASSERT_EQ(date.NativePointer()->dataLength, 17);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(date.NativePointer()->data), 17), "20240229 13:45:07");

  // The leading zero byte shows that raw data is measured by its length and not treated as a C
  // string.
  const Bytes raw{0, 1, 2, 0xFF};
  UserDefinedField bytes("Mapping", raw);
  EXPECT_EQ(Bytes(bytes.NativePointer()->data, bytes.NativePointer()->data + 4), raw);

  // 65535 is the most an unsigned 16-bit length can hold, twice the range of the signed key length
  // in Encrypt.
  EXPECT_NO_THROW(UserDefinedField("Owner", Bytes(65535, 1)));
  EXPECT_THROW(UserDefinedField("Owner", Bytes(65536, 1)), m::ArgumentException);
  EXPECT_THROW(UserDefinedField("Owner", std::string(70000, 'x')), m::ArgumentException);
}

TEST(UserDefinedField, CopyOfARecord) {
  const char* names[] = {"ClassID"};
  const char* data[] = {"K-42"};
  DATUSRFIELDSET* set = rb_fields(names, data, 1);
  set->first->next = reinterpret_cast<DATUSRFIELD*>(set);  // never followed by a field copy
  UserDefinedField copy(set->first);
  // The link must be cut again before the release below, which would otherwise meet a set where a
  // field is expected.
  set->first->next = nullptr;
  EXPECT_EQ(copy.Name(), "ClassID");
  EXPECT_EQ(copy.NativePointer()->leadingWord, 0xA0000000u);
  // The name "ClassID" alone would give type 1, so 9 can only have come from the source record.
  EXPECT_EQ(copy.NativePointer()->fieldType, 9);  // copied, not recomputed
  EXPECT_EQ(copy.NativePointer()->next, nullptr);
  EXPECT_NE(copy.NativePointer()->name, set->first->name);
  EXPECT_EQ(std::any_cast<std::string>(copy.Data()), "K-42");
  rb_free_fields(set);
}

// The chain the engine walks, as names.
std::vector<std::string> Chain(const UserDefinedFieldSet& set) {
  std::vector<std::string> names;
  // Follows the native next pointers and not Count or Get, so a field that left the count but is
  // still linked would show up.
  for (const DATUSRFIELD* f = set.NativePointer()->first; f != nullptr; f = f->next) names.push_back(f->name);
  return names;
}

TEST(UserDefinedFieldSet, AddGetRemove) {
  UserDefinedFieldSet set;
  EXPECT_EQ(set.Count(), 0);
  EXPECT_EQ(set.NativePointer()->first, nullptr);
  auto first = std::make_unique<UserDefinedField>("Owner", "first");
  // Add takes ownership, so the plain pointer is saved before the move. It serves to tell the two
  // fields named Owner apart.
  UserDefinedField* firstOwner = first.get();
  EXPECT_TRUE(set.Add(std::move(first)));
  EXPECT_TRUE(set.Add(std::make_unique<UserDefinedField>("ClassID", "C")));
  auto second = std::make_unique<UserDefinedField>("Owner", "second");
  UserDefinedField* secondOwner = second.get();
  EXPECT_TRUE(set.Add(std::move(second)));
  EXPECT_EQ(set.Count(), 3);
  EXPECT_EQ(Chain(set), (std::vector<std::string>{"Owner", "ClassID", "Owner"}));
  // Duplicate names are allowed, and Get returns the one added last. Once that is removed, the
  // earlier one is found again.
  EXPECT_EQ(set.Get("Owner"), secondOwner);
  EXPECT_EQ(set.Get("owner"), nullptr);
  EXPECT_THROW(set.Add(nullptr), m::ArgumentNullException);

  // Remove takes the last match out of the chain and the count.
  EXPECT_TRUE(set.Remove("Owner"));
  EXPECT_EQ(set.Count(), 2);
  EXPECT_EQ(Chain(set), (std::vector<std::string>{"Owner", "ClassID"}));
  EXPECT_EQ(set.Get("Owner"), firstOwner);
  EXPECT_FALSE(set.Remove("Mapping"));
  EXPECT_EQ(set.Count(), 2);
  // This match is the head of the chain, so first itself has to move on to the next field.
  EXPECT_TRUE(set.Remove("Owner"));
  EXPECT_EQ(Chain(set), (std::vector<std::string>{"ClassID"}));
  EXPECT_TRUE(set.Remove("ClassID"));
  EXPECT_EQ(set.Count(), 0);
  EXPECT_EQ(set.NativePointer()->first, nullptr);
}

TEST(UserDefinedFieldSet, CopyKeepsOrderAndRefusesAShortChain) {
  const char* names[] = {"ClassID", "Owner", "Mapping"};
  const char* data[] = {"A", "B", "C"};
  DATUSRFIELDSET* src = rb_fields(names, data, 3);
  UserDefinedFieldSet copy(src);
  EXPECT_EQ(copy.Count(), 3);
  EXPECT_EQ(copy.NativePointer()->reserved, 0xBEEF);
  EXPECT_EQ(Chain(copy), (std::vector<std::string>{"ClassID", "Owner", "Mapping"}));
  int i = 0;
  // Both chains are walked in step: the nodes must be different objects with equal leading words.
  for (const DATUSRFIELD *a = copy.NativePointer()->first, *b = src->first; a != nullptr; a = a->next, b = b->next, ++i) {
    EXPECT_NE(a, b);
    EXPECT_EQ(a->leadingWord, b->leadingWord);
  }
  // Guards against a loop that ended early and so compared fewer than three pairs.
  EXPECT_EQ(i, 3);

  // The count now promises four fields while the chain links three. The constructor must notice
  // the early end instead of following a null pointer.
  src->count = 4;
  EXPECT_THROW(UserDefinedFieldSet{src}, m::ArgumentException);
  src->count = 3;
  rb_free_fields(src);
  EXPECT_THROW(UserDefinedFieldSet{nullptr}, m::ArgumentNullException);
}

TEST(UserDefinedFieldSet, DisposedMembersRaiseNullReference) {
  UserDefinedFieldSet set;
  set.Add(std::make_unique<UserDefinedField>("Owner", "x"));
  set.Dispose();
  EXPECT_TRUE(set.IsInvalid());
  EXPECT_THROW(set.Count(), m::NullReferenceException);
  EXPECT_THROW(set.Get("Owner"), m::NullReferenceException);
  EXPECT_THROW(set.Remove("Owner"), m::NullReferenceException);
  // A field that was never added to a set follows the same rule when it is disposed on its own.
  UserDefinedField field("Owner", "x");
  field.Dispose();
  EXPECT_THROW(field.Name(), m::NullReferenceException);
  EXPECT_THROW(field.Data(), m::NullReferenceException);
}

}  // namespace
}  // namespace Zentrova::Zvfh::ZvIsam
