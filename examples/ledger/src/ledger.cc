/*
 * Creates a ledger directory, or opens one as a log file plus in-memory indexes rebuilt from it.
 * The log is the lasting record: a change is encoded into row_, appended through the TableWriter
 * and only then applied to the indexes, so a failed append leaves them as they were. Opening
 * builds the members in a chain from directory to row codec and runs Rebuild last. CheckIndexes
 * replays the log a second way and compares the outcome.
 */
#include "ledger.h"

#include <filesystem>

#include "errors.h"

namespace zvledger {
namespace {

namespace fs = std::filesystem;

constexpr int kRebuildAttempts = 4;

std::string Absolute(const std::string& directory) {
  // Normalising keeps a trailing slash, which would break the text comparison in LogPathIn: under
  // /home, "a/../led/" becomes /home/led/ and then /home/led. The root itself stays "/".
  std::string path = fs::absolute(directory).lexically_normal().string();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The log the cache names, which must lie in the ledger's directory.
std::string LogPathIn(const TransactionCache& cache, const std::string& directory) {
  const std::string path = cache.LogPath();
  if (fs::path(path).parent_path().string() != directory)
    throw LedgerError("the ZvTrans.cfg of " + directory + " names the log " + path +
                      " in another directory; was the ledger moved? (its COM DB Path must be " + directory + ")");
  return path;
}

std::string RequireLedger(const std::string& directory) {
  const std::string absolute = Absolute(directory);
  if (!fs::exists(ConfigurationPath(absolute)))
    throw LedgerError(directory + " is not a ledger: it has no ZvTrans.cfg (zvledger init makes one)");
  return absolute;
}

}  // namespace

void Ledger::Init(const std::string& directoryArgument, const std::string& user, const std::string& password,
                  const Grants& grants) {
  fs::create_directories(directoryArgument);
  const std::string directory = Absolute(directoryArgument);
  // Checked before the try block, whose cleanup removes the configuration file: a ledger already
  // there must not reach it.
  if (fs::exists(ConfigurationPath(directory))) throw LedgerError(directoryArgument + " holds a ledger already");
  const Grant* own = FindGrant(grants, user);
  if (own == nullptr || own->right != AccessRight::Grade4)
    throw LedgerError("the ledger's creator must be granted grade4 (--grant " + user + "=grade4)", kExitUsage);

  AccessSession access(SecurityFilePath(directory), user, password, grants);
  access.RequireChange("create a ledger");
  const std::string cipherId = access.DefaultCipherId();
  DataEncryptor* cipher = access.NoteCipher(cipherId);
  // How much the cipher adds to a full note: the note column's growth.
  const std::vector<uint8_t> probe(32, ' ');
  // The growth is the sealed length less the probe's 32 bytes: if 48 came back, OrderTable would
  // be given 16.
  std::vector<uint8_t> sealed;
  if (cipher == nullptr || !cipher->Encrypt(probe, sealed))
    throw LedgerError("the data encryptor " + cipherId + " does not encrypt");
  const TableDescription table = OrderTable(user, cipherId, static_cast<int>(sealed.size() - probe.size()), grants);
  const TableRecords check(table, directory, cipher->AlgorithmID());  // the engine's records accept it

  // A failed init leaves no half-made ledger that a second init would
  // take for a ledger.
  std::string logPath;
  bool madeLog = false;
  try {
    WriteConfiguration(directory);
    const TransactionCache cache(ConfigurationPath(directory));
    logPath = LogPathIn(cache, directory);
    if (fs::exists(logPath)) throw LedgerError(logPath + " exists already");
    // Set before Create, which can fail with the file already made, and after the check above, so
    // that the cleanup removes only a log this call began.
    madeLog = true;
    LedgerLog::Create(logPath, table.name, EncodeDescription(table));
  } catch (...) {
    // The error_code overloads do not throw, so a failed removal cannot replace the exception
    // being passed on.
    std::error_code ignored;
    if (madeLog) fs::remove(logPath, ignored);
    fs::remove(ConfigurationPath(directory), ignored);
    throw;
  }
}

// The initialisers run in the order the class declares the members, and each needs earlier ones:
// the cache names the log, the log holds the definition, and its text gives the grants and the
// note cipher. Keep that order when adding a member.
Ledger::Ledger(const std::string& directory, const std::string& user, const std::string& password)
    : directory_(RequireLedger(directory)),
      cache_(ConfigurationPath(directory_)),
      log_(LogPathIn(cache_, directory_)),
      definition_(log_.ReadDefinition(kOrderTableName)),
      description_(DecodeDescription(definition_.text)),
      access_(SecurityFilePath(directory_), user, password, description_.grants),
      records_(description_, directory_, access_.Cipher(description_.noteCipher).AlgorithmID()),
      codec_(records_.Schema()) {
  access_.RequireRead("read the ledger");
  Rebuild();
}

// Members are destroyed in reverse order of declaration, so writer_ closes its table while log_ is
// still open, and cache_ outlives both.
Ledger::~Ledger() = default;

void Ledger::Rebuild() {
  for (int attempt = 1; attempt <= kRebuildAttempts; ++attempt) {
    const uint32_t snapshots = log_.SnapshotCount();
    // Each attempt starts with empty indexes: rows left from a discarded read would make Insert
    // refuse their ids as present.
    indexes_ = std::make_unique<OrderIndexes>(codec_, records_.Keys());
    RebuildFacts facts = RebuildIndexes(log_, codec_, *indexes_);
    facts.attempts = attempt;
    // A snapshot built meanwhile moved the items under the read.
    if (log_.SnapshotCount() == snapshots) {
      rebuilt_ = facts;
      return;
    }
  }
  throw LedgerError("the log was compacted again and again while it was read");
}

// Made at the first change, because opening a table logs an event: a command that only reads adds
// none.
TableWriter& Ledger::Writer() {
  if (!writer_)
    writer_ = std::make_unique<TableWriter>(log_, records_.TablePath(), definition_.schemaId, description_.name);
  return *writer_;
}

int64_t Ledger::Add(Order order) {
  access_.RequireChange("add orders");
  // To Encode an absent note means that the stored one stays, and a new row has none.
  if (!order.note) order.note = "";
  order.id = 0;  // the log gives the id
  row_.assign(static_cast<size_t>(codec_.RowLength()), 0);
  codec_.Encode(order, NoteCipher(), row_);
  // The row is logged with id 0 and gets the item's id number afterwards: number 7 makes order 7.
  // Updates and deletes take numbers too, so order ids can have gaps. Zero, or a number too large
  // for int64_t, which turns negative, is refused below.
  const auto id = static_cast<int64_t>(Writer().Append(RowEvent::Insert, row_));
  if (id <= 0) throw LedgerError("the log gave the order no id number");
  codec_.SetId(row_, id);
  if (!indexes_->Insert(row_)) throw LedgerError("order " + std::to_string(id) + " is in the ledger twice");
  return id;
}

Order Ledger::Update(int64_t id, const OrderChange& change) {
  access_.RequireChange("change orders");
  const uint8_t* stored = indexes_->Find(id);
  if (stored == nullptr) throw LedgerError("there is no order " + std::to_string(id));
  DataEncryptor* cipher = NoteCipher();
  row_.assign(stored, stored + codec_.RowLength());
  Order order = codec_.Decode(row_, nullptr);
  if (change.customer) order.customer = *change.customer;
  if (change.placed) order.placed = *change.placed;
  if (change.amount) order.amount = *change.amount;
  if (change.qty) order.qty = *change.qty;
  order.note = change.note;  // absent: the stored note stays as it is
  codec_.Encode(order, cipher, row_);
  Writer().Append(RowEvent::Update, row_);
  indexes_->Update(row_);
  return codec_.Decode(row_, cipher);
}

void Ledger::Delete(int64_t id) {
  access_.RequireChange("delete orders");
  const uint8_t* stored = indexes_->Find(id);
  if (stored == nullptr) throw LedgerError("there is no order " + std::to_string(id));
  // The row goes into the log as it was, so that the log keeps its history.
  row_.assign(stored, stored + codec_.RowLength());
  Writer().Append(RowEvent::Delete, row_);
  indexes_->Delete(id);
}

std::string Ledger::CheckIndexes() {
  std::map<int64_t, std::vector<uint8_t>> orders;
  std::vector<uint8_t> buffer;
  log_.StepRows([&](const LoggedRow& logged) {
    const Row row = EventRow(logged, codec_, buffer);
    const int64_t id = codec_.Id(row);
    // The first insert of an id wins, and an update or delete of an absent id does nothing. Insert
    // 5, update 5 leaves the updated bytes under 5; a delete of 5 after that leaves no entry.
    switch (logged.event) {
      case RowEvent::Insert: orders.emplace(id, std::vector<uint8_t>(row.begin(), row.end())); break;
      case RowEvent::Update:
        if (auto found = orders.find(id); found != orders.end()) found->second.assign(row.begin(), row.end());
        break;
      case RowEvent::Delete: orders.erase(id); break;
    }
  });
  return indexes_->CompareWith(orders);
}

}  // namespace zvledger
