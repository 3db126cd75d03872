/*
 * Turns orders into fixed-layout rows and back, and column values into key strings. The RowCodec
 * constructor copies the column places out of the schema and checks the six columns an order
 * needs; the other methods then work from those offsets and widths. The note takes a path of its
 * own: Encode pads it and then encrypts it, and both Decode and AppendKey get it back through
 * DecryptNote. Key and KeyInto are thin wrappers, so the key form is decided in AppendKey alone.
 */
#include "row.h"

#include "Zentrova/Zvfh/ZvIsam/Helper/DateTimeHelper.h"
#include "Zentrova/Zvfh/ZvIsam/Helper/DecimalHelper.h"
#include "Zentrova/Zvfh/ZvIsam/Helper/NumberHelper.h"
#include "Zentrova/Zvfh/ZvIsam/Helper/StringHelper.h"
#include "errors.h"
#include "zv/managed/encoding.h"
#include "zv/managed/exceptions.h"

namespace zvledger {

using namespace Zentrova::Zvfh::ZvIsam::Helper;
using zv::managed::Encoding;

namespace {

// Texts are UTF-8 in the rows, as on the command line.
const Encoding& TextEncoding() { return Encoding::UTF8(); }

// The key form of a date-time ends in milliseconds: date, HHMMSS, mmm.
constexpr int kDateTimeKeyLength = 8 + 9;

// The row must be at least RowLength bytes long: subspan does not check its range.
Bytes ColumnBytes(Row row, const ColumnPlace& column) {
  return row.subspan(static_cast<size_t>(column.offset), static_cast<size_t>(column.length));
}

void RequireType(const ColumnPlace& column, IsamDataType type) {
  if (column.type != type) throw LedgerError("the table's column " + column.name + " has not the type an order needs");
}

}  // namespace

// Each count just holds the largest magnitude of its width: 32768 has 5 digits, 2147483648 has 10
// and 9223372036854775808 has 19.
int NumberKeyDigits(int bytes) {
  switch (bytes) {
    case 2: return 5;
    case 4: return 10;
    default: return 19;
  }
}

// Fills the digits in from the back over a run of zeros. With 5 digits, 12 gives "00012" and -12
// gives "0001r", as '2' raised by 64 is 'r'. `digits` must cover the magnitude, because the loop
// stops at the start of the run and leaves higher digits out.
void AppendNumberKey(int64_t value, int digits, std::string& key) {
  const bool negative = value < 0;
  // Negating as unsigned keeps the smallest int64_t well defined; its magnitude does not fit the
  // signed type.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  const size_t start = key.size();
  key.append(static_cast<size_t>(digits), '0');
  for (size_t i = key.size(); i > start && magnitude != 0; magnitude /= 10) key[--i] = static_cast<char>('0' + magnitude % 10);
  if (negative) key.back() = static_cast<char>(key.back() + 64);
}

std::string NumberKey(int64_t value, int digits) {
  std::string key;
  AppendNumberKey(value, digits, key);
  return key;
}

RowCodec::RowCodec(const Zentrova::Zvfh::ZvIsam::IRowSchema& schema) {
  for (int16_t i = 0; i < schema.ColumnCount(); ++i) {
    const auto index = static_cast<uint8_t>(i);
    columns_.push_back(ColumnPlace{schema.GetColumnName(index), index, schema.GetColumnType(index),
                                   schema.GetColumnStorageOffset(index), schema.GetColumnStorageLength(index),
                                   schema.GetColumnFrontSize(index), schema.GetColumnBackSize(index),
                                   schema.GetColumnEncrypted(index)});
  }
  rowLength_ = schema.RowLength();
  // These pointers lead into columns_, so they are taken once it is filled; a later push_back
  // could move the elements and leave them dangling.
  id_ = &Column("id");
  customer_ = &Column("customer");
  placed_ = &Column("placed");
  amount_ = &Column("amount");
  qty_ = &Column("qty");
  note_ = &Column("note");
  // Encode and Decode pick the helper call for each column at compile time, so a column stored as
  // another type would be misread without these checks.
  RequireType(*id_, IsamDataType::Int64);
  RequireType(*customer_, IsamDataType::Char);
  RequireType(*placed_, IsamDataType::Date);
  RequireType(*amount_, IsamDataType::Decimal);
  RequireType(*qty_, IsamDataType::Int32);
  RequireType(*note_, IsamDataType::Char);
  // Encode and DecryptNote put the note through the cipher whatever the schema says, so a plain
  // note column cannot be served.
  if (!note_->encrypted) throw LedgerError("the table's note column is not encrypted");
}

const ColumnPlace& RowCodec::Column(std::string_view name) const {
  for (const ColumnPlace& column : columns_)
    if (column.name == name) return column;
  throw LedgerError("the table has no column " + std::string(name));
}

// Columns are written as they are checked, so after a throw the row may already hold part of the
// new order.
void RowCodec::Encode(const Order& order, DataEncryptor* noteCipher, MutableRow row) const {
  const auto text = [&](const ColumnPlace& column, const std::string& value) {
    for (const unsigned char c : value) {
      // Tree keys end at a NUL, and control bytes have no place in a name.
      if (c < 0x20) throw LedgerError(column.name + " holds a control character");
    }
    if (!StringHelper::Write(value, TextEncoding(), row, column.offset, column.front))
      throw LedgerError(column.name + " is longer than " + std::to_string(column.front) + " bytes");
  };
  NumberHelper::Write(order.id, row, id_->offset);
  text(*customer_, order.customer);
  DateTimeHelper::Write(order.placed, row, placed_->offset, placed_->front, placed_->back);
  // The helper reports too many integral digits by throwing; the error is reworded here to name
  // the amount and the limit.
  try {
    DecimalHelper::Write(order.amount, row, amount_->offset, amount_->front, amount_->back);
  } catch (const zv::managed::OverflowException&) {
    throw LedgerError("amount " + order.amount.ToString() + " has more than " + std::to_string(amount_->front) +
                      " digits before the point");
  }
  NumberHelper::Write(order.qty, row, qty_->offset);
  // Leaves the stored note bytes alone, so an order decoded without a cipher can be written back
  // without losing its note.
  if (!order.note) return;
  if (noteCipher == nullptr) throw LedgerError("no cipher for the note");
  std::vector<uint8_t> plain(static_cast<size_t>(note_->front));
  for (const unsigned char c : *order.note) {
    if (c < 0x20) throw LedgerError("note holds a control character");
  }
  if (!StringHelper::Write(*order.note, TextEncoding(), plain, 0, note_->front))
    throw LedgerError("note is longer than " + std::to_string(note_->front) + " bytes");
  // The padded note is encrypted whole, so every note takes the column's
  // full width and its length does not show.
  std::vector<uint8_t> sealed;
  if (!noteCipher->Encrypt(plain, sealed)) throw LedgerError("the note cipher failed: " + noteCipher->LastError());
  // Checked before the copy: a longer result would run past the column, and a shorter one would
  // leave old bytes behind it. With a width of 32 and a growth of 16, exactly 48 bytes must come
  // back.
  if (sealed.size() != static_cast<size_t>(note_->length))
    throw LedgerError("the note cipher " + noteCipher->ID() + " does not fit the note column (" +
                      std::to_string(sealed.size()) + " bytes for " + std::to_string(note_->length) + ")");
  std::copy(sealed.begin(), sealed.end(), row.begin() + note_->offset);
}

// The result keeps its blank padding. AppendKey needs it that way for the key, while Decode trims
// it through Text.
std::vector<uint8_t> RowCodec::DecryptNote(Row row, DataEncryptor& cipher) const {
  std::vector<uint8_t> plain;
  if (!cipher.Decrypt(ColumnBytes(row, *note_), plain) || plain.size() != static_cast<size_t>(note_->front))
    throw LedgerError("the note of order " + std::to_string(Id(row)) + " does not decrypt with cipher " + cipher.ID());
  return plain;
}

Order RowCodec::Decode(Row row, DataEncryptor* noteCipher) const {
  Order order;
  NumberHelper::Read(order.id, row, id_->offset);
  order.customer = Text(row, *customer_);
  DateTimeHelper::Read(order.placed, row, placed_->offset, placed_->front, placed_->back);
  DecimalHelper::Read(order.amount, row, amount_->offset, amount_->front, amount_->back);
  NumberHelper::Read(order.qty, row, qty_->offset);
  if (noteCipher != nullptr) {
    const std::vector<uint8_t> plain = DecryptNote(row, *noteCipher);
    // The decrypted note starts at 0 in a buffer of its own, so Text gets a copy of the column's
    // place with the offset moved there.
    ColumnPlace inPlain = *note_;
    inPlain.offset = 0;
    order.note = Text(plain, inPlain);
  }
  return order;
}

int64_t RowCodec::Id(Row row) const {
  int64_t id = 0;
  NumberHelper::Read(id, row, id_->offset);
  return id;
}

void RowCodec::SetId(MutableRow row, int64_t id) const { NumberHelper::Write(id, row, id_->offset); }

std::string RowCodec::Text(Row row, const ColumnPlace& column) const {
  // The padding goes first, byte by byte: the codec's read would decode it
  // character by character only to trim it.
  int length = column.front;
  while (length > 0 && row[static_cast<size_t>(column.offset + length - 1)] == ' ') --length;
  // "Ann" in a 24-byte column arrives here with length 3, and a column of blanks with length 0.
  return StringHelper::Read(row, column.offset, length, TextEncoding());
}

std::string RowCodec::Key(Row row, const ColumnPlace& column, DataEncryptor* noteCipher) const {
  std::string key;
  KeyInto(row, column, noteCipher, key);
  return key;
}

void RowCodec::KeyInto(Row row, const ColumnPlace& column, DataEncryptor* noteCipher, std::string& key) const {
  // Clearing normally keeps the string's storage, which is what makes reusing `key` over many rows
  // cheap.
  key.clear();
  AppendKey(row, column, noteCipher, key);
}

// Appends a width that is fixed for the column, whatever the value, so keys put one after the
// other stay aligned. What `key` held before is kept.
void RowCodec::AppendKey(Row row, const ColumnPlace& column, DataEncryptor* noteCipher, std::string& key) const {
  const Bytes bytes = ColumnBytes(row, column);
  switch (column.type) {
    case IsamDataType::Char: {
      if (!column.encrypted) {
        key.append(bytes.begin(), bytes.end());
        return;
      }
      if (noteCipher == nullptr) throw LedgerError("no cipher for column " + column.name);
      const std::vector<uint8_t> plain = DecryptNote(row, *noteCipher);
      key.append(plain.begin(), plain.end());
      return;
    }
    case IsamDataType::Int16: {
      int16_t value = 0;
      NumberHelper::Read(value, row, column.offset);
      AppendNumberKey(value, NumberKeyDigits(2), key);
      return;
    }
    case IsamDataType::Int32: {
      int32_t value = 0;
      NumberHelper::Read(value, row, column.offset);
      AppendNumberKey(value, NumberKeyDigits(4), key);
      return;
    }
    case IsamDataType::Int64: {
      int64_t value = 0;
      NumberHelper::Read(value, row, column.offset);
      AppendNumberKey(value, NumberKeyDigits(8), key);
      return;
    }
    // A decimal column's digits, sign in the last one, are the number key
    // of its precision already.
    case IsamDataType::Decimal: key.append(bytes.begin(), bytes.end()); return;
    // Zeros stand in for the digits the column does not store: one of 14 bytes gets 3 of them to
    // reach 17. The length must not exceed 17, or the subtraction turns negative and the cast
    // makes it huge.
    case IsamDataType::Date:
      key.append(bytes.begin(), bytes.end());
      key.append(static_cast<size_t>(kDateTimeKeyLength - column.length), '0');
      return;
    default: throw LedgerError("column " + column.name + " has a type queries do not read");
  }
}

}  // namespace zvledger
