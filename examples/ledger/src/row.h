// One order as a row of the table: typed values to bytes and back through
// the helper library's column codecs, the note through the configured
// data encryptor, and each column's value in the key form the query parser
// gives its bounds in.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Zentrova/Security/Cryptography/DataEncryptor.h"
#include "Zentrova/Zvfh/ZvIsam/RowSchema.h"
#include "zv/managed/date_time.h"
#include "zv/managed/decimal.h"

namespace zvledger {

using Zentrova::Security::Cryptography::DataEncryptor;
using Zentrova::Zvfh::ZvIsam::IsamDataType;

using Row = std::span<const uint8_t>;
using MutableRow = std::span<uint8_t>;

struct Order {
  int64_t id = 0;
  std::string customer;
  zv::managed::DateTime placed;
  zv::managed::Decimal amount;
  int32_t qty = 0;
  // Absent when the reader may not see it, or (encoding) to keep the
  // note the row already holds.
  std::optional<std::string> note;
};

// Where a column lies in the row and how it is stored, from the row schema.
struct ColumnPlace {
  std::string name;
  uint8_t index = 0;
  IsamDataType type = IsamDataType::Char;
  int offset = 0;
  int length = 0;
  int front = 0;  // text width; decimal integral digits; date digits
  int back = 0;   // decimal fraction digits; time digits
  bool encrypted = false;
};

// Digits of a number column in key form, by its byte width (2, 4 or 8).
int NumberKeyDigits(int bytes);
// The sortable key of a number: its digits, zero-filled to `digits`, with a
// negative number's last digit raised by 64 ('0'..'9' become 'p'..'y').
std::string NumberKey(int64_t value, int digits);
void AppendNumberKey(int64_t value, int digits, std::string& key);

class RowCodec {
 public:
  // LedgerError when the schema lacks one of the order's columns or gives
  // it another type.
  explicit RowCodec(const Zentrova::Zvfh::ZvIsam::IRowSchema& schema);

  int RowLength() const { return rowLength_; }
  const std::vector<ColumnPlace>& Columns() const { return columns_; }
  const ColumnPlace& Column(std::string_view name) const;

  // Writes order into row (RowLength bytes). The note is encrypted with
  // noteCipher; without a note the row's note bytes stay as they are.
  // LedgerError for a value the column cannot hold.
  void Encode(const Order& order, DataEncryptor* noteCipher, MutableRow row) const;
  // The note stays absent without a cipher.
  Order Decode(Row row, DataEncryptor* noteCipher) const;

  int64_t Id(Row row) const;
  void SetId(MutableRow row, int64_t id) const;

  // The column's value in the parser's key form: text as stored (blank
  // padded), numbers as number keys, date-times as the digits of date,
  // time and milliseconds. An encrypted column needs the cipher.
  std::string Key(Row row, const ColumnPlace& column, DataEncryptor* noteCipher) const;
  // The same into `key`, whose storage is reused (scans and rebuilds build
  // keys for every row), or appended to it.
  void KeyInto(Row row, const ColumnPlace& column, DataEncryptor* noteCipher, std::string& key) const;
  void AppendKey(Row row, const ColumnPlace& column, DataEncryptor* noteCipher, std::string& key) const;
  // The stored text of a text column, trailing blanks removed.
  std::string Text(Row row, const ColumnPlace& column) const;

 private:
  std::vector<uint8_t> DecryptNote(Row row, DataEncryptor& cipher) const;

  std::vector<ColumnPlace> columns_;
  int rowLength_ = 0;
  const ColumnPlace* id_ = nullptr;
  const ColumnPlace* customer_ = nullptr;
  const ColumnPlace* placed_ = nullptr;
  const ColumnPlace* amount_ = nullptr;
  const ColumnPlace* qty_ = nullptr;
  const ColumnPlace* note_ = nullptr;
};

}  // namespace zvledger
