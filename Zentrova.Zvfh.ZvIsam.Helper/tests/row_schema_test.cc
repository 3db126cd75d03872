// Row schemas, table information and data-file headers, read back through
// the native records the engine sees.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "Zentrova/Zvfh/ZvIsam/RowSchema.h"
#include "Zentrova/Zvfh/ZvIsam/TableInfo.h"
#include "support/raised.h"
#include "support/record_builder.h"
#include "zv/managed/exceptions.h"

namespace Zentrova::Zvfh::ZvIsam {
namespace {

namespace m = zv::managed;

using zv_tests::MessageOf;

// Columns 0 to 3; key 0 uses columns 2 and 0, key 1 column 3.
struct SampleSchema {
  rb_column columns[4] = {{0, 8, 0, 8, "id", 0},
                          {17, 512, 8, 4, "memo", 1},  // marked, though no key uses it
                          {2, 4, 12, 4, "n", 0},
                          {20, 64, 16, 4, "AID_", 0}};
  uint8_t key0[2] = {2, 0};
  uint8_t key1[1] = {3};
  // Points into key0 and key1 of this same object, so a SampleSchema must not be copied or moved.
  const uint8_t* keys[2] = {key0, key1};
  uint8_t parts[2] = {2, 1};
  // Members are initialized in order of declaration, so record has to stay below the arrays it is
  // built from.
  DATROWSCHEMA* record = rb_schema(columns, 4, keys, parts, 2, "ORDERS");
  SampleSchema() { record->identifierColumn = 3; }
  // Frees whatever record points to at the end. A test that hands the schema to a header must set
  // record to null first, or the schema would be freed twice.
  ~SampleSchema() { rb_free_schema(record); }
};

TEST(RowSchema, Limits) {
  // The largest accepted sizes; one column or one key more is refused in the checks that follow.
  EXPECT_NO_THROW(RowSchema(255, 32));
  EXPECT_EQ(MessageOf<m::ArgumentException>([] { RowSchema(256, 0); }),
            "ColumnCount exceeds ZvIsam Column Limit. ColumnCount: 256, ColumnLimit: 255");
  EXPECT_EQ(MessageOf<m::ArgumentException>([] { RowSchema(0, 33); }),
            "KeyCount exceeds ZvIsam Index Limit. KeyCount: 33, IndexLimit: 32");
  // A new schema already has its columns and keys in place: type Char, empty names, and keys
  // without parts.
  RowSchema s(3, 2);
  EXPECT_EQ(s.ColumnCount(), 3);
  EXPECT_EQ(s.IndexCount(), 2);
  EXPECT_EQ(s.GetColumnType(2), IsamDataType::Char);
  EXPECT_EQ(s.GetColumnName(2), "");
  EXPECT_EQ(s.GetKeyColumnCount(1), 0);
  EXPECT_EQ(s.GetDataSetName(), "");
  // The array of a key's columns does not exist until SetKeyColumnCount creates it, which is why
  // KeyColumns below expects an error for setting a part too early.
  EXPECT_EQ(s.NativePointer()->keys[1]->columns, nullptr);
}

TEST(RowSchema, ColumnFields) {
  RowSchema s(4, 1);
  s.SetColumnType(1, IsamDataType::Json);
  s.SetColumnFrontSize(1, -3);
  // The stored field is one byte wide, so 0x1FF keeps its low eight bits and reads back as 255. No
  // error is raised for the lost bit.
  s.SetColumnBackSize(1, 0x1FF);
  s.SetColumnOffset(1, 40);
  s.SetColumnLength(1, 12);
  s.SetColumnName(1, "price");
  const DATCOLUMNDESC* c = s.NativePointer()->columns[1];
  EXPECT_EQ(c->type, 20);
  EXPECT_EQ(c->backSize, 0xFF);
  EXPECT_EQ(s.GetColumnBackSize(1), 255);
  EXPECT_EQ(s.GetColumnFrontSize(1), -3);
  EXPECT_EQ(s.GetColumnStorageOffset(1), 40);
  EXPECT_EQ(s.GetColumnStorageLength(1), 12);
  EXPECT_STREQ(c->name, "price");
  EXPECT_EQ(s.GetColumnName(1), "price");

  // 32 is the largest difference length accepted; 33 is refused with the column and the value in
  // the message.
  EXPECT_NO_THROW(s.SetColumnDiffLength(1, 32));
  EXPECT_EQ(MessageOf<m::ArgumentException>([&] { s.SetColumnDiffLength(1, 33); }),
            "Encrypted length of column exceeds the ZvIsam limit. ColumnIndex: 1, ColumnDifferenceLength: 33");
  s.SetColumnEncrypted(2);
  s.SetColumnDiffLength(2, 8);
  EXPECT_TRUE(s.GetColumnEncrypted(2));
  EXPECT_EQ(s.GetColumnDiffLength(2), 8);
  // 8 | 1 gives 9. A second call therefore does not replace the earlier length but merges its bits
  // with it.
  s.SetColumnDiffLength(2, 1);  // or-ed in
  EXPECT_EQ(s.GetColumnDiffLength(2), 9);
  // Written straight into the record, as an engine could, so the setter's limit is bypassed. The
  // getter has to check again: the 63 it finds is above 32.
  s.NativePointer()->columns[3]->flags = 0x3F;
  EXPECT_EQ(MessageOf<m::ArgumentException>([&] { s.GetColumnDiffLength(3); }),
            "Encrypted length of column exceed the limit. ColumnIndex: 3, ColumnDifferenceLength: 63");

  // Non-ASCII characters of names become '?'.
  s.SetColumnName(0, "caf\xC3\xA9");
  EXPECT_STREQ(s.NativePointer()->columns[0]->name, "caf?");
}

// Setting a column's name to "AID_" in either case makes it the identifier column, and the latest
// such call wins: first 3, then 5. The whole name must match, so "AID" and "AID_X" leave the index
// at 5.
TEST(RowSchema, IdentifierColumnFollowsTheAidName) {
  RowSchema s(6, 0);
  // Zero is also the value before a column has been named, so it does not show by itself that
  // column 0 is the identifier.
  EXPECT_EQ(s.IdentifierColumn(), 0);
  s.SetColumnName(3, "aid_");
  EXPECT_EQ(s.NativePointer()->identifierColumn, 3);
  s.SetColumnName(5, "AID_");
  EXPECT_EQ(s.IdentifierColumn(), 5);
  s.SetColumnName(4, "AID");
  s.SetColumnName(2, "AID_X");
  EXPECT_EQ(s.IdentifierColumn(), 5);
}

TEST(RowSchema, KeyColumns) {
  RowSchema s(8, 2);
  // SetKeyColumnCount must come before SetKeyColumnIndex, because it creates the array the index
  // is stored in.
  EXPECT_EQ(MessageOf<m::NullReferenceException>([&] { s.SetKeyColumnIndex(0, 1, 4); }),
            "Not define key's column count. KeyIndex: 0, KeyColumnIndex: 1, KeyPart: 0");
  EXPECT_EQ(MessageOf<m::ArgumentException>([&] { s.SetKeyColumnCount(1, 18); }),
            "KeyColumnCount exceeds ZvIsam Limit. KeyIndex: 1, RowSize: 18, Limit: 17");
  s.SetKeyColumnCount(0, 2);
  s.SetKeyColumnIndex(0, 0, 4);
  s.SetKeyColumnIndex(0, 1, 7);
  // Storing a column in a key also marks the column itself, so IsKeyColumn answers without a
  // separate call.
  EXPECT_TRUE(s.IsKeyColumn(4));
  EXPECT_TRUE(s.IsKeyColumn(7));
  EXPECT_FALSE(s.IsKeyColumn(5));
  EXPECT_EQ(s.GetKeyColumnIndex(0, 1), 7);
  EXPECT_EQ(s.NativePointer()->keys[0]->columns[0], 4);
  // 17 parts is the largest key accepted; 18 was refused above.
  EXPECT_NO_THROW(s.SetKeyColumnCount(1, 17));
}

TEST(RowSchema, IndexesAndCountsStayWithinTheRecord) {
  // The constructor's numbers fix the capacity, here columns 0 to 3 and keys 0 and 1. Calls beyond
  // it must raise an error before anything is read or stored.
  RowSchema s(4, 2);
  s.SetKeyColumnCount(0, 2);
  struct Case {
    const char* what;
    std::function<void()> call;
  } cases[] = {
      {"column past the capacity", [&] { s.SetColumnName(4, "x"); }},
      {"column read past the capacity", [&] { s.GetColumnType(200); }},
      {"key past the capacity", [&] { s.SetKeyColumnCount(2, 1); }},
      {"key part past the key's count", [&] { s.SetKeyColumnIndex(0, 2, 1); }},
      {"key column naming no column", [&] { s.SetKeyColumnIndex(0, 0, 4); }},
      {"key part read past the count", [&] { s.GetKeyColumnIndex(0, 2); }},
      {"column count above the capacity", [&] { s.SetColumnCount(5); }},
      {"column count wrapping to 0", [&] { s.SetColumnCount(256); }},
      {"key count above the capacity", [&] { s.SetKeyCount(3); }},
  };
  // The count 256 has to be checked at full width: cut to a byte it becomes 0, which would pass as
  // a valid count.
  for (const Case& c : cases) EXPECT_THROW(c.call(), m::IndexOutOfRangeException) << c.what;
  // The refused calls left no trace. Part 0 still holds its initial 0, and that default does not
  // mark column 0 as a key column.
  EXPECT_EQ(s.NativePointer()->keys[0]->columns[0], 0);
  EXPECT_FALSE(s.IsKeyColumn(0));
  EXPECT_EQ(s.ColumnCount(), 4);
  s.SetColumnCount(2);
  s.SetKeyCount(0);
  EXPECT_EQ(s.ColumnCount(), 2);
  EXPECT_EQ(s.IndexCount(), 0);
  // The descriptors keep their capacity: column 3 is still there.
  EXPECT_NO_THROW(s.SetColumnName(3, "kept"));
}

TEST(RowSchema, DataSetName) {
  RowSchema s;
  s.SetDataSetName("CUSTOMERS");
  EXPECT_EQ(s.NativePointer()->dataSetNameLength, 9);
  EXPECT_STREQ(s.NativePointer()->dataSetName, "CUSTOMERS");
  EXPECT_EQ(s.GetDataSetName(), "CUSTOMERS");
  s.SetDataSetName("");
  EXPECT_EQ(s.GetDataSetName(), "");
  // An empty name is kept as a null pointer with length 0, while the getter still returns an empty
  // string, so code reading the record directly must expect null.
  EXPECT_EQ(s.NativePointer()->dataSetName, nullptr);
  EXPECT_EQ(s.NativePointer()->dataSetNameLength, 0);
  s.SetDataSetName("A");
  // 32768 is one more than a signed 16-bit number can hold. The refusal must come before the old
  // name is released, as the check for "A" shows.
  EXPECT_THROW(s.SetDataSetName(std::string(32768, 'n')), m::ArgumentException);
  EXPECT_EQ(s.GetDataSetName(), "A");
}

TEST(RowSchema, DeepCopyRecomputesKeyColumns) {
  SampleSchema sample;
  RowSchema copy(sample.record);
  const DATROWSCHEMA* r = copy.NativePointer();
  // The hash values are carried over as they are, not computed anew from the copied columns.
  EXPECT_EQ(r->hashValue1, sample.record->hashValue1);
  EXPECT_EQ(r->hashValue2, sample.record->hashValue2);
  EXPECT_EQ(r->hashValue3, sample.record->hashValue3);
  EXPECT_EQ(copy.MinRowLength(), 10);
  EXPECT_EQ(copy.RowLength(), 200);
  EXPECT_EQ(copy.ColumnCount(), 4);
  EXPECT_EQ(copy.IndexCount(), 2);
  EXPECT_EQ(copy.GetColumnName(3), "AID_");
  EXPECT_EQ(copy.GetColumnType(1), IsamDataType::Memo);
  EXPECT_EQ(r->columns[1]->flags, 0x85);
  EXPECT_EQ(copy.GetColumnBackSize(0), 3);
  EXPECT_EQ(copy.GetKeyColumnIndex(0, 0), 2);
  EXPECT_EQ(copy.GetKeyColumnIndex(0, 1), 0);
  EXPECT_EQ(copy.GetDataSetName(), "ORDERS");
  EXPECT_EQ(copy.IdentifierColumn(), 3);
  // The marks follow from the keys: key 0 uses columns 2 and 0, key 1 uses column 3. Column 1 was
  // marked in the source but is in no key, so the copy clears it.
  const bool marks[] = {true, false, true, true};
  for (uint8_t c = 0; c < 4; ++c) EXPECT_EQ(copy.IsKeyColumn(c), marks[c]) << int(c);
  // Equal contents at different addresses: names, key arrays and the data set name are duplicated,
  // so each record can be freed without harming the other.
  for (uint8_t c = 0; c < 4; ++c) EXPECT_NE(r->columns[c]->name, sample.record->columns[c]->name);
  EXPECT_NE(r->keys[0]->columns, sample.record->keys[0]->columns);
  EXPECT_NE(r->dataSetName, sample.record->dataSetName);
}

TEST(RowSchema, DeepCopyRefusesWhatWouldBeWrittenOrReadOutside) {
  {
    SampleSchema sample;
    // Copying marks each column that a key names, so with four columns an index of 4 would write
    // past the last one.
    sample.record->keys[1]->columns[0] = 4;  // no column 4
    EXPECT_THROW(RowSchema{sample.record}, m::IndexOutOfRangeException);
  }
  {
    SampleSchema sample;
    // The four columns are 0 to 3, so this identifier points just past them and is refused during
    // the copy.
    sample.record->identifierColumn = 4;
    EXPECT_THROW(RowSchema{sample.record}, m::IndexOutOfRangeException);
  }
  {
    SampleSchema sample;
    // A negative length must be refused before it serves as a size, where it would turn into a
    // huge unsigned number.
    sample.record->dataSetNameLength = -1;
    EXPECT_THROW(RowSchema{sample.record}, m::ArgumentOutOfRangeException);
  }
  {
    // An identifier column of 0 stays valid with no columns.
    DATROWSCHEMA* empty = rb_schema(nullptr, 0, nullptr, nullptr, 0, nullptr);
    RowSchema copy(empty);
    EXPECT_EQ(copy.ColumnCount(), 0);
    EXPECT_EQ(copy.IdentifierColumn(), 0);
    EXPECT_EQ(copy.GetDataSetName(), "");
    rb_free_schema(empty);
  }
  EXPECT_THROW(RowSchema{nullptr}, m::ArgumentNullException);
}

TEST(RowSchema, DisposedMembersRaiseNullReference) {
  RowSchema s(2, 1);
  s.Dispose();
  // IsInvalid still answers after disposal; the members that need the record raise a managed error
  // instead of following a null pointer.
  EXPECT_TRUE(s.IsInvalid());
  EXPECT_THROW(s.ColumnCount(), m::NullReferenceException);
  EXPECT_THROW(s.GetColumnName(0), m::NullReferenceException);
  EXPECT_THROW(s.SetKeyColumnCount(0, 1), m::NullReferenceException);
}

TEST(DatHeader, FormatNumbers) {
  // Builds fresh parts for each header, because the header takes ownership of the table
  // information it is given.
  const auto info = [] {
    return std::make_unique<TableInfo>(std::make_unique<RowSchema>(), std::make_unique<Encrypt>(),
                                       std::make_unique<UserDefinedFieldSet>());
  };
  // The argument type picks the constructor: false gives 1005 and true gives 0, while an integer
  // such as 1003 is stored unchanged.
  EXPECT_EQ(DatHeader(false, info()).Pointer()->formatNumber, 1005);
  EXPECT_EQ(DatHeader(true, info()).Pointer()->formatNumber, 0);
  EXPECT_EQ(DatHeader(1003, info()).Pointer()->formatNumber, 1003);
  // A scoped enumeration does not convert by itself, so the cast is needed to reach the integer
  // constructor.
  DatHeader h(static_cast<int32_t>(FormatNumber::Latest), info());
  // The native records must point at the very records their wrappers own; if they held copies,
  // changes made through a wrapper would not reach the engine.
  EXPECT_EQ(h.Pointer()->tableInfo, h.Info().NativePointer());
  EXPECT_EQ(h.Info().NativePointer()->rowSchema, h.Info().RowDef().NativePointer());
  EXPECT_EQ(h.Info().NativePointer()->encrypt, h.Info().EncryptInfo().NativePointer());
  EXPECT_EQ(h.Info().NativePointer()->userFields, h.Info().UserDefinedFieldCollection().NativePointer());
  EXPECT_THROW(DatHeader(true, nullptr), m::ArgumentNullException);
  EXPECT_THROW(TableInfo(nullptr, std::make_unique<Encrypt>(), std::make_unique<UserDefinedFieldSet>()),
               m::ArgumentNullException);
}

TEST(DatHeader, FlagsForwardToTheEncryptionSettings) {
  DatHeader h(true, std::make_unique<TableInfo>(std::make_unique<RowSchema>(), std::make_unique<Encrypt>(),
                                                std::make_unique<UserDefinedFieldSet>()));
  h.SetIsAutoGenRID(true);
  h.SetIsAccurateChecksum(true);
  h.SetIsInternalEncryption(true);
  h.SetIsWriteTrans(false);
  h.SetRowType(1);
  const DATENCRYPT* e = h.Info().EncryptInfo().NativePointer();
  // The setters have to merge their bits: 0x40, 0x80, 0x20 and 0x10 add up to 0xF0. One that
  // assigned the whole byte would wipe out what earlier calls had set.
  EXPECT_EQ(e->flags, 0x40 | 0x80 | 0x20 | 0x10);
  EXPECT_EQ(e->method, 0x80);
  EXPECT_TRUE(h.IsAutoGenRID() && h.IsAccurateChecksum() && h.IsInternalEncryption());
  EXPECT_FALSE(h.IsWriteTrans());
  EXPECT_EQ(h.RowType(), 1);
  h.SetFileType(IsamFileType::IndexLog);
  EXPECT_EQ(h.Pointer()->fileType, 1);
  EXPECT_EQ(h.FileType(), IsamFileType::IndexLog);
}

TEST(DatHeader, CopyZeroesTheEngineBytes) {
  SampleSchema sample;
  const uint8_t key[] = {1, 2, 3, 4, 5};
  DATENCRYPT* encrypt = rb_encrypt(6, 0x40, key, 5, nullptr, 0, nullptr, 0);
  const char* names[] = {"ClassID"};
  const char* data[] = {"T"};
  DATUSRFIELDSET* fields = rb_fields(names, data, 1);
  DATHDR* src = rb_header(0xAB, 1005, sample.record, encrypt, fields);
  // rb_header took over the schema, so clearing the pointer keeps the destructor of sample from
  // freeing it again.
  sample.record = nullptr;  // now the header's
  src->fileType = 1;

  DatHeader copy(src);
  const auto* bytes = reinterpret_cast<const uint8_t*>(copy.Pointer());
  for (size_t i = 0; i < 56; ++i) {
    // Bytes 12 to 15 and 24 to 31 must be zero in the copy; the others below 56 must equal the
    // source. The loop stops at 56 because the pointer stored there has to differ.
    const bool engine = (i >= 12 && i < 16) || (i >= 24 && i < 32);
    const uint8_t expected = engine ? 0 : reinterpret_cast<const uint8_t*>(src)[i];
    EXPECT_EQ(bytes[i], expected) << "byte " << i;
  }
  // Bytes 56-63 hold the new table pointer and nothing of the source.
  DATTABLEINFO* pointer = nullptr;
  // Copying the bytes out checks the pointer's position in the record without naming the field, so
  // a shifted layout would be noticed.
  std::memcpy(&pointer, bytes + 56, sizeof pointer);
  EXPECT_EQ(sizeof pointer, 8u);
  EXPECT_EQ(pointer, copy.Info().NativePointer());
  EXPECT_NE(pointer, src->tableInfo);
  EXPECT_EQ(copy.FileType(), IsamFileType::IndexLog);
  EXPECT_EQ(copy.Pointer()->formatNumber, 1005);
  EXPECT_TRUE(copy.IsAutoGenRID());
  EXPECT_EQ(copy.Info().EncryptInfo().Method(), AlgorithmID::RC4);
  EXPECT_EQ(copy.Info().RowDef().GetDataSetName(), "ORDERS");
  EXPECT_EQ(copy.Info().UserDefinedFieldCollection().Count(), 1);
  // Once the source is gone, a string still shared with it would be read after being freed.
  rb_free_header(src);
  // The copy lives on without its source.
  EXPECT_EQ(copy.Info().RowDef().GetColumnName(3), "AID_");

  DATHDR* bare = rb_header(0, 0, nullptr, nullptr, nullptr);
  // Leaves a header without table information, which the copy must refuse. With nothing else
  // attached, plain free is enough for it at the end.
  free(bare->tableInfo);
  bare->tableInfo = nullptr;
  EXPECT_THROW(DatHeader{bare}, m::ArgumentNullException);
  free(bare);
}

TEST(DatHeader, DisposalClearsAndFreesInOrder) {
  DatHeader h(true, std::make_unique<TableInfo>(std::make_unique<RowSchema>(2, 0), std::make_unique<Encrypt>(),
                                                std::make_unique<UserDefinedFieldSet>()));
  h.Dispose();
  // Pointer and IsInvalid stay usable after disposal, while members that need the record or its
  // parts, even the forwarded IsWriteTrans, raise the managed error.
  EXPECT_EQ(h.Pointer(), nullptr);
  EXPECT_TRUE(h.IsInvalid());
  EXPECT_THROW(h.Info(), m::NullReferenceException);
  EXPECT_THROW(h.FileType(), m::NullReferenceException);
  EXPECT_THROW(h.IsWriteTrans(), m::NullReferenceException);
}

}  // namespace
}  // namespace Zentrova::Zvfh::ZvIsam
