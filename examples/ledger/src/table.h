// The order table: its description (columns, keys, the cipher of the note,
// who may do what), the text form in which the ledger file stores it, and
// the engine's records built from it.
//
// The description is the ledger's own small language; the records are what
// the ISAM engine would hand the helper library: a row schema inside table
// information inside a data-file header, an index set parsed from a key
// definition block, and a file handle of the file handler for the table's
// path.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Zentrova/Security/AccessRight.h"
#include "Zentrova/Security/Cryptography/AlgorithmID.h"
#include "Zentrova/Zvfh/ZvIsam/Header.h"
#include "Zentrova/Zvfh/ZvIsam/IsamFile.h"
#include "zv/managed/date_time.h"

namespace zvledger {

using Zentrova::Security::AccessRight;

enum class ColumnKind { Number64, Number32, Text, DateTime, Decimal };

struct ColumnSpec {
  std::string name;
  ColumnKind kind = ColumnKind::Text;
  int width = 0;     // text: bytes; decimal: integral digits; date-time: date digits
  int fraction = 0;  // decimal: fraction digits; date-time: time digits
  bool encrypted = false;
  int growth = 0;    // bytes the cipher adds to an encrypted column
};

struct KeySpec {
  std::vector<std::string> columns;
  bool duplicates = false;
};

// User name as written, keyed by the security manager's lower-cased form.
struct Grant {
  std::string user;
  AccessRight right = AccessRight::Grade0;
};
using Grants = std::map<std::string, Grant>;

struct TableDescription {
  std::string name;
  zv::managed::DateTime created;
  std::string owner;
  std::vector<ColumnSpec> columns;
  std::vector<KeySpec> keys;
  std::string noteCipher;  // the encryptor id of the encrypted columns
  Grants grants;
};

// The name of the order table, and of its definition in the log's schema
// store.
inline constexpr char kOrderTableName[] = "orders";

// The ledger's table: id, customer, placed, amount, qty and an encrypted
// note; the primary key id and the secondary key customer (duplicates).
TableDescription OrderTable(const std::string& owner, const std::string& cipherId, int cipherGrowth,
                            const Grants& grants);

void AddGrant(Grants& grants, const std::string& user, AccessRight right);
const Grant* FindGrant(const Grants& grants, const std::string& user);
// "none", "grade0" .. "grade4"; LedgerError for anything else.
AccessRight ParseRight(std::string_view text);
std::string RightName(AccessRight right);

// The stored form: one line per fact, so that `zvts info` shows it legibly.
std::string EncodeDescription(const TableDescription& description);
// LedgerError naming the first line it cannot read.
TableDescription DecodeDescription(std::string_view text);

// The engine's records of one table.
class TableRecords {
 public:
  TableRecords(const TableDescription& description, const std::string& directory,
               Zentrova::Security::Cryptography::AlgorithmID noteAlgorithm);
  ~TableRecords();
  TableRecords(const TableRecords&) = delete;
  TableRecords& operator=(const TableRecords&) = delete;

  const Zentrova::Zvfh::ZvIsam::IRowSchema& Schema() const { return header_.ISchema(); }
  const keydescset& Keys() const { return *header_.KeyDefSetPtr()->Set(); }
  // The table file's path, as the file handler names it.
  const std::string& TablePath() const { return fileInfo_.FilePath(); }

 private:
  Zentrova::Zvfh::ZvIsam::Header header_;
  Zentrova::Zvfh::ZvIsam::IsamFileInfo fileInfo_;
  Zentrova::Zvfh::ZvIsam::IsamFileHandle fileHandle_;
};

}  // namespace zvledger
