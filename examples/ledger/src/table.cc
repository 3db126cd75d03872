/*
 * Describes the order table and turns that description into two forms: a line-based text that can
 * be read back, and the schema, header and index records of the engine. OrderTable makes a new
 * description, EncodeDescription and DecodeDescription take it to text and back, and TableRecords
 * builds the records from it. Offsets, schema lengths and key components all rest on
 * StorageLength, which keeps the records to one row layout. The text is also hashed into the
 * schema, so changing how it is written changes the hash too.
 */
#include "table.h"

#include <charconv>
#include <sstream>

#include "Zentrova/Security/SecurityManager.h"
#include "Zentrova/Zvfh/ZvIsam/Helper/DateTimeHelper.h"
#include "errors.h"
#include "zvtrans.h"

namespace zvledger {

using namespace Zentrova::Zvfh::ZvIsam;
using Zentrova::Security::Cryptography::AlgorithmID;

namespace {

// Compared whole with the first line of a stored definition, so changing it makes definitions
// already written unreadable.
constexpr std::string_view kFormatLine = "zvledger table 1";

struct KindText {
  ColumnKind kind;
  std::string_view name;
};
// Used in both directions, by KindName when writing and by ParseColumn when reading. A kind
// without an entry would be written as "?", which ParseColumn refuses, so a new ColumnKind needs
// its line here.
constexpr KindText kKindNames[] = {
    {ColumnKind::Number64, "int64"}, {ColumnKind::Number32, "int32"}, {ColumnKind::Text, "text"},
    {ColumnKind::DateTime, "datetime"}, {ColumnKind::Decimal, "decimal"},
};

struct RightText {
  AccessRight right;
  std::string_view name;
};
// ParseRight and RightName share this table, so a right written into a definition reads back as
// the same right. Renaming an entry breaks definitions that hold the old name.
constexpr RightText kRightNames[] = {
    {AccessRight::None, "none"},     {AccessRight::Grade0, "grade0"}, {AccessRight::Grade1, "grade1"},
    {AccessRight::Grade2, "grade2"}, {AccessRight::Grade3, "grade3"}, {AccessRight::Grade4, "grade4"},
};

std::string_view KindName(ColumnKind kind) {
  for (const auto& entry : kKindNames)
    if (entry.kind == kind) return entry.name;
  return "?";
}

// Bytes the column takes in a row.
int StorageLength(const ColumnSpec& column) {
  switch (column.kind) {
    case ColumnKind::Number64: return 8;
    case ColumnKind::Number32: return 4;
    // Encryption makes the stored text longer than its width: a width of 32 with a growth of 16
    // takes 48 bytes. The growth of a plain text is not counted.
    case ColumnKind::Text: return column.width + (column.encrypted ? column.growth : 0);
    case ColumnKind::DateTime: return Helper::DateTimeHelper::GetByteCount(column.width, column.fraction);
    // One byte a digit, with no room for a point or a separate sign: 9 and 2 digits take 11 bytes.
    case ColumnKind::Decimal: return column.width + column.fraction;
  }
  return 0;
}

IsamDataType DataType(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::Number64: return IsamDataType::Int64;
    case ColumnKind::Number32: return IsamDataType::Int32;
    case ColumnKind::Text: return IsamDataType::Char;
    case ColumnKind::DateTime: return IsamDataType::Date;
    case ColumnKind::Decimal: return IsamDataType::Decimal;
  }
  return IsamDataType::Char;
}

// The type code a key definition block gives a key part. Numbers are
// big-endian binary, which the block calls COMP.
uint8_t KeyTypeCode(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::Number64:
    case ColumnKind::Number32: return 0xE0;
    case ColumnKind::Decimal: return 0x02;
    case ColumnKind::DateTime: return 0x03;
    case ColumnKind::Text: return 0x00;
  }
  return 0x00;
}

// DecodeDescription takes the column names of a key as they come; a key on a column the table does
// not have is refused here, once the records are built.
size_t ColumnIndex(const TableDescription& description, const std::string& name) {
  for (size_t i = 0; i < description.columns.size(); ++i)
    if (description.columns[i].name == name) return i;
  throw LedgerError("the table has no column " + name);
}

// Lays the columns end to end in the order described and returns one entry more than there are
// columns. For the order table, id lies at 0, customer at 8 and placed at 8 + 24 = 32.
std::vector<int> Offsets(const TableDescription& description) {
  std::vector<int> offsets;
  int offset = 0;
  for (const ColumnSpec& column : description.columns) {
    offsets.push_back(offset);
    offset += StorageLength(column);
  }
  offsets.push_back(offset);  // the row length
  return offsets;
}

std::unique_ptr<RowSchema> BuildRowSchema(const TableDescription& description) {
  const std::vector<int> offsets = Offsets(description);
  auto schema = std::make_unique<RowSchema>(static_cast<uint16_t>(description.columns.size()),
                                            static_cast<uint16_t>(description.keys.size()));
  for (size_t i = 0; i < description.columns.size(); ++i) {
    const ColumnSpec& column = description.columns[i];
    const auto index = static_cast<uint8_t>(i);
    schema->SetColumnName(index, column.name);
    schema->SetColumnType(index, DataType(column.kind));
    // Front and back sizes carry the column's two precisions: a text's
    // width, a decimal's integral and fraction digits, a date-time's date
    // and time digits; numbers keep their byte width.
    const bool number = column.kind == ColumnKind::Number64 || column.kind == ColumnKind::Number32;
    // A number column is described without a width, so its front size comes from StorageLength: 8
    // for id and 4 for qty.
    schema->SetColumnFrontSize(index, static_cast<int16_t>(number ? StorageLength(column) : column.width));
    schema->SetColumnBackSize(index, static_cast<int16_t>(column.fraction));
    schema->SetColumnOffset(index, static_cast<int16_t>(offsets[i]));
    schema->SetColumnLength(index, static_cast<int16_t>(StorageLength(column)));
    if (column.encrypted) {
      schema->SetColumnEncrypted(index);
      // The growth is the gap between an encrypted text's front size, which is its plain width,
      // and its stored length.
      schema->SetColumnDiffLength(index, static_cast<uint8_t>(column.growth));
    }
  }
  for (size_t k = 0; k < description.keys.size(); ++k) {
    const KeySpec& key = description.keys[k];
    schema->SetKeyColumnCount(static_cast<uint8_t>(k), static_cast<uint8_t>(key.columns.size()));
    for (size_t part = 0; part < key.columns.size(); ++part)
      schema->SetKeyColumnIndex(static_cast<uint8_t>(k), static_cast<uint8_t>(part),
                                static_cast<uint8_t>(ColumnIndex(description, key.columns[part])));
  }
  // Minimum and maximum are the same because the rows have a fixed length; offsets ends with that
  // length.
  schema->SetMinRowLength(static_cast<int16_t>(offsets.back()));
  schema->SetMaxRowLength(static_cast<int16_t>(offsets.back()));
  schema->SetDataSetName(description.name);
  // The engine tells schema versions apart by their hash; the text form
  // describes the layout completely, so its hash (FNV-1a, the same on every
  // build) does.
  uint64_t hash = 0xcbf29ce484222325u;
  // The hash covers the whole text, so the creation time, owner, cipher and grants count as well
  // as columns and keys. The cast to uint8_t keeps a byte above 127 from being sign-extended where
  // char is signed, which would give another hash there.
  for (const char c : EncodeDescription(description)) hash = (hash ^ static_cast<uint8_t>(c)) * 0x100000001b3u;
  schema->SetHashValue1(hash);
  return schema;
}

void PutU16(std::vector<uint8_t>& block, size_t at, uint32_t value) {
  block[at] = static_cast<uint8_t>(value >> 8);
  block[at + 1] = static_cast<uint8_t>(value);
}

void PutU32(std::vector<uint8_t>& block, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) block[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// The key definition block a data file would carry (big-endian): the key
// count at 6, one 16-byte definition per key from 14, then the 10-byte
// component definitions of every key.
std::vector<uint8_t> KeyDefinitionBlock(const TableDescription& description) {
  constexpr size_t kFirstKeyAt = 14, kKeySize = 16, kComponentSize = 10;
  constexpr uint8_t kDuplicatesCode = 1;  // read back as DuplicatedCompress
  const std::vector<int> offsets = Offsets(description);
  size_t components = 0;
  for (const KeySpec& key : description.keys) components += key.columns.size();
  const size_t keysEnd = kFirstKeyAt + kKeySize * description.keys.size();
  // Two keys of one column each give keysEnd = 14 + 2 * 16 = 46 and a block of 46 + 2 * 10 = 66
  // bytes, with the components at 46 and 56. The vector starts zeroed, so bytes not set below stay
  // 0.
  std::vector<uint8_t> block(keysEnd + kComponentSize * components);
  PutU16(block, 0, static_cast<uint32_t>(block.size()));
  PutU16(block, 6, static_cast<uint32_t>(description.keys.size()));
  size_t componentAt = keysEnd;
  for (size_t k = 0; k < description.keys.size(); ++k) {
    const KeySpec& key = description.keys[k];
    const size_t keyAt = kFirstKeyAt + kKeySize * k;
    PutU16(block, keyAt, static_cast<uint32_t>(key.columns.size()));
    // A key finds its components by the byte position of the first one, counted from the start of
    // the block. componentAt runs on from key to key without a reset, so the components lie in key
    // order.
    PutU16(block, keyAt + 2, static_cast<uint32_t>(componentAt));
    block[keyAt + 5] = key.duplicates ? kDuplicatesCode : 0;
    for (const std::string& name : key.columns) {
      const size_t column = ColumnIndex(description, name);
      block[componentAt + 1] = KeyTypeCode(description.columns[column].kind);
      // The component holds the column's place in the row, from the same offsets the row schema is
      // given; the two must agree for a key to read the right bytes.
      PutU32(block, componentAt + 2, static_cast<uint32_t>(offsets[column]));
      PutU32(block, componentAt + 6, static_cast<uint32_t>(StorageLength(description.columns[column])));
      componentAt += kComponentSize;
    }
  }
  return block;
}

std::unique_ptr<Encrypt> BuildEncrypt(AlgorithmID algorithm) {
  // Only the method: the key stays with the security manager, never in a
  // record the ledger builds.
  auto encrypt = std::make_unique<Encrypt>();
  encrypt->SetMethod(algorithm);
  // 65001 is the code page number of UTF-8, the encoding RowCodec reads and writes texts in.
  encrypt->SetCodePage(65001);
  encrypt->SetIsWriteTrans(true);
  return encrypt;
}

std::unique_ptr<UserDefinedFieldSet> BuildFields(const TableDescription& description) {
  auto fields = std::make_unique<UserDefinedFieldSet>();
  fields->Add(std::make_unique<UserDefinedField>(UserDefinedField::ClassIDName, description.name));
  fields->Add(std::make_unique<UserDefinedField>(UserDefinedField::CreateDateName, description.created));
  fields->Add(std::make_unique<UserDefinedField>(UserDefinedField::OwnerName, description.owner));
  return fields;
}

std::unique_ptr<DatHeader> BuildDatHeader(const TableDescription& description, AlgorithmID algorithm) {
  // Each part is handed on as a unique_ptr, so the header ends up owning the table info and,
  // through it, the schema, the encryption record and the fields.
  auto info = std::make_unique<TableInfo>(BuildRowSchema(description), BuildEncrypt(algorithm),
                                          BuildFields(description));
  return std::make_unique<DatHeader>(false, std::move(info));
}

std::unique_ptr<IndexSet> BuildIndexSet(const TableDescription& description) {
  const std::vector<uint8_t> block = KeyDefinitionBlock(description);
  // The span views a local block that is gone on return, so the IndexSet must not rely on it after
  // its constructor.
  return std::make_unique<IndexSet>(std::span<const uint8_t>(block));
}

// ---- the text form --------------------------------------------------------

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  // Runs of blanks count as one separator, and a blank line gives no words, which
  // DecodeDescription skips.
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

template <typename Integer = int>
Integer Number(const std::string& word, int line) {
  // The whole word must be a number that fits Integer: "12x" stops short of the end, "+5" is not
  // accepted by from_chars, and a value too large sets the error. Negative values are refused too,
  // as sizes and ticks here start at 0.
  Integer value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc() || end != word.data() + word.size() || value < 0)
    throw LedgerError("the ledger's table definition is damaged at line " + std::to_string(line));
  return value;
}

// Reads the words by position, with `next` at the first one not yet used. For "column note text 32
// encrypted 16" the width moves it from 3 to 4, and 4 + 2 equals the 6 words, so the line is
// complete.
ColumnSpec ParseColumn(const std::vector<std::string>& words, int line) {
  const auto damaged = [line] {
    return LedgerError("the ledger's table definition is damaged at line " + std::to_string(line));
  };
  if (words.size() < 3) throw damaged();
  ColumnSpec column;
  column.name = words[1];
  bool known = false;
  for (const auto& entry : kKindNames) {
    if (entry.name == words[2]) {
      column.kind = entry.kind;
      known = true;
    }
  }
  if (!known) throw damaged();
  size_t next = 3;
  if (column.kind == ColumnKind::Text || column.kind == ColumnKind::DateTime || column.kind == ColumnKind::Decimal) {
    if (words.size() < 4) throw damaged();
    column.width = Number(words[next++], line);
  }
  if (column.kind == ColumnKind::DateTime || column.kind == ColumnKind::Decimal) {
    if (words.size() < 5) throw damaged();
    column.fraction = Number(words[next++], line);
  }
  if (next < words.size()) {
    // The word must be followed by the growth and nothing else; other words left over make the
    // line damaged instead of being ignored.
    if (words[next] != "encrypted" || next + 2 != words.size()) throw damaged();
    column.encrypted = true;
    column.growth = Number(words[next + 1], line);
  }
  return column;
}

}  // namespace

TableDescription OrderTable(const std::string& owner, const std::string& cipherId, int cipherGrowth,
                            const Grants& grants) {
  TableDescription table;
  table.name = kOrderTableName;
  table.created = zv::managed::DateTime(static_cast<int64_t>(zvTsGetCurrentTime()));
  table.owner = owner;
  // The order of this list is the order of the columns in the row, so moving one changes the
  // offsets. RowCodec looks the columns up by name and insists on their types, so a change of name
  // or kind has to be made there too.
  table.columns = {
      {"id", ColumnKind::Number64},
      {"customer", ColumnKind::Text, 24},
      {"placed", ColumnKind::DateTime, 8, 6},
      {"amount", ColumnKind::Decimal, 9, 2},
      {"qty", ColumnKind::Number32},
      {"note", ColumnKind::Text, 32, 0, true, cipherGrowth},
  };
  // The id key allows no duplicates, the customer key does. DecodeDescription accepts exactly two
  // keys, so its check must change along with this list.
  table.keys = {{{"id"}, false}, {{"customer"}, true}};
  table.noteCipher = cipherId;
  table.grants = grants;
  return table;
}

// Grants are filed under UserNameKey, so names with the same key share one entry and the later
// grant replaces the earlier, spelling included. A right of none is stored like the others and
// does not remove the entry.
void AddGrant(Grants& grants, const std::string& user, AccessRight right) {
  grants[Zentrova::Security::UserNameKey(user)] = Grant{user, right};
}

// Null means no grant was recorded, which differs from a recorded right of none. The pointer leads
// into `grants` and must not outlive the entry.
const Grant* FindGrant(const Grants& grants, const std::string& user) {
  const auto found = grants.find(Zentrova::Security::UserNameKey(user));
  return found == grants.end() ? nullptr : &found->second;
}

AccessRight ParseRight(std::string_view text) {
  for (const auto& entry : kRightNames)
    if (entry.name == text) return entry.right;
  throw LedgerError("unknown right " + std::string(text) + " (none, grade0 to grade4)", kExitUsage);
}

std::string RightName(AccessRight right) {
  for (const auto& entry : kRightNames)
    if (entry.right == right) return std::string(entry.name);
  return "?";
}

// Writes one item a line, its words parted by blanks and without quoting. Table, owner, column,
// cipher and user names must therefore each be a single non-empty word, or DecodeDescription
// cannot read the line back.
std::string EncodeDescription(const TableDescription& description) {
  std::ostringstream out;
  out << kFormatLine << "\n";
  out << "name " << description.name << "\n";
  out << "created " << description.created.Ticks() << "\n";
  out << "owner " << description.owner << "\n";
  for (const ColumnSpec& column : description.columns) {
    out << "column " << column.name << " " << KindName(column.kind);
    // Which kinds carry a width and a fraction must match ParseColumn, which tells the numbers
    // apart by position alone.
    if (column.kind == ColumnKind::Text || column.kind == ColumnKind::DateTime || column.kind == ColumnKind::Decimal)
      out << " " << column.width;
    if (column.kind == ColumnKind::DateTime || column.kind == ColumnKind::Decimal) out << " " << column.fraction;
    if (column.encrypted) out << " encrypted " << column.growth;
    out << "\n";
  }
  for (const KeySpec& key : description.keys) {
    out << "key";
    for (const std::string& column : key.columns) out << " " << column;
    if (key.duplicates) out << " duplicates";
    out << "\n";
  }
  out << "cipher " << description.noteCipher << "\n";
  // Only the spelling of the user is written, not the map's key; AddGrant derives the key again on
  // reading.
  for (const auto& [name, grant] : description.grants) out << "grant " << grant.user << " " << RightName(grant.right) << "\n";
  return out.str();
}

// After the format line the items may come in any order. A repeated name, created, owner or cipher
// line overrides the one before, while columns and keys add up in the order read. A line with an
// unknown first word or a wrong word count is refused, so a new kind of line needs a branch here
// before it is written.
TableDescription DecodeDescription(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::string line;
  int number = 1;
  if (!std::getline(in, line) || line != kFormatLine)
    throw LedgerError("the ledger's table definition is not one this zvledger reads");
  TableDescription description;
  while (std::getline(in, line)) {
    ++number;
    const std::vector<std::string> words = Words(line);
    const auto damaged = [number] {
      return LedgerError("the ledger's table definition is damaged at line " + std::to_string(number));
    };
    if (words.empty()) continue;
    const std::string& what = words[0];
    if (what == "name" && words.size() == 2) {
      description.name = words[1];
    } else if (what == "created" && words.size() == 2) {
      description.created = zv::managed::DateTime(Number<int64_t>(words[1], number));
    } else if (what == "owner" && words.size() == 2) {
      description.owner = words[1];
    } else if (what == "column") {
      description.columns.push_back(ParseColumn(words, number));
    } else if (what == "key" && words.size() >= 2) {
      KeySpec key;
      for (size_t i = 1; i < words.size(); ++i) {
        // "duplicates" is the flag only as the last word; earlier in the line it is taken as a
        // column name. "key customer duplicates" gives one column and the flag.
        if (words[i] == "duplicates" && i + 1 == words.size()) key.duplicates = true;
        else key.columns.push_back(words[i]);
      }
      description.keys.push_back(key);
    } else if (what == "cipher" && words.size() == 2) {
      description.noteCipher = words[1];
    } else if (what == "grant" && words.size() == 3) {
      AddGrant(description.grants, words[1], ParseRight(words[2]));
    } else {
      throw damaged();
    }
  }
  if (description.columns.empty() || description.keys.size() != 2)
    throw LedgerError("the ledger's table definition has no columns or not its two keys");
  return description;
}

// fileHandle_ is built from fileInfo_, so the class must declare fileInfo_ first: members are
// initialised in the order of declaration, whatever this list says.
TableRecords::TableRecords(const TableDescription& description, const std::string& directory,
                           AlgorithmID noteAlgorithm)
    : header_(BuildIndexSet(description), BuildDatHeader(description, noteAlgorithm)),
      fileInfo_(directory, description.name + ".dat"),
      fileHandle_(fileInfo_) {}

TableRecords::~TableRecords() = default;

}  // namespace zvledger
