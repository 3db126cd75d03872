// A ledger as one command sees it: the transaction cache, the log and the
// table definition in it, the user's session, the engine's records, the row
// codec and the indexes rebuilt from the log.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "access.h"
#include "indexes.h"
#include "log.h"
#include "rebuild.h"
#include "row.h"
#include "table.h"

namespace zvledger {

// What an update changes; absent fields keep their values.
struct OrderChange {
  std::optional<std::string> customer;
  std::optional<zv::managed::DateTime> placed;
  std::optional<zv::managed::Decimal> amount;
  std::optional<int32_t> qty;
  std::optional<std::string> note;
};

class Ledger {
 public:
  // A new ledger in directory (made when missing): its ZvTrans.cfg and its
  // log with the table definition. The security file must be there; the
  // creating user must be let in and be among those the grants let change
  // the ledger, so that somebody can.
  static void Init(const std::string& directory, const std::string& user, const std::string& password,
                   const Grants& grants);

  // Opens the ledger for user and rebuilds the indexes from the log.
  Ledger(const std::string& directory, const std::string& user, const std::string& password);
  ~Ledger();
  Ledger(const Ledger&) = delete;
  Ledger& operator=(const Ledger&) = delete;

  const std::string& Directory() const { return directory_; }
  AccessSession& Access() { return access_; }
  const TableDescription& Description() const { return description_; }
  const TableRecords& Records() const { return records_; }
  const RowCodec& Codec() const { return codec_; }
  const OrderIndexes& Indexes() const { return *indexes_; }
  LedgerLog& Log() { return log_; }
  const RebuildFacts& Rebuilt() const { return rebuilt_; }
  // Null unless the user may see notes.
  DataEncryptor* NoteCipher() { return access_.NoteCipher(description_.noteCipher); }

  // Each change is appended to the log (and so acknowledged) before the
  // indexes take it. The user must have the right to change the ledger.
  int64_t Add(Order order);
  Order Update(int64_t id, const OrderChange& change);
  void Delete(int64_t id);

  // Empty when the indexes hold exactly what a second, independent read of
  // the log (steps instead of page batches) yields; else the difference.
  std::string CheckIndexes();

 private:
  void Rebuild();
  TableWriter& Writer();

  std::string directory_;
  TransactionCache cache_;
  LedgerLog log_;
  LedgerLog::Definition definition_;
  TableDescription description_;
  AccessSession access_;
  TableRecords records_;
  RowCodec codec_;
  std::unique_ptr<OrderIndexes> indexes_;
  std::unique_ptr<TableWriter> writer_;
  RebuildFacts rebuilt_;
  std::vector<uint8_t> row_;
};

}  // namespace zvledger
