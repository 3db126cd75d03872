/*
 * Keeps opened copies of data encryptors in a map by identifier and remembers which identifier is
 * the default. Configuration entries pass from SetEncryption through AddEncryptor, which builds a
 * temporary encryptor, to Add, which clones and opens it. The default is kept as an identifier,
 * not a pointer, so removing its encryptor leaves nothing dangling.
 */
#include "Zentrova/Security/EncryptorList.h"

#include "zv/managed/exceptions.h"

namespace Zentrova::Security {

using Cryptography::AlgorithmID;
using Cryptography::DataEncryptor;

EncryptorList::EncryptorList() = default;

EncryptorList::~EncryptorList() { Clear(); }

bool EncryptorList::Add(const DataEncryptor& srcEncryptor, bool isDefault) {
  if (encryptors_.contains(srcEncryptor.ID())) {
    lastError_ = "Duplicate encryptor";
    return false;
  }
  // The clone is opened before anything is stored, so a failure leaves the map and the default as
  // they were.
  std::unique_ptr<DataEncryptor> clone = srcEncryptor.Clone();
  if (!clone->Open()) {
    lastError_ = clone->LastError();
    return false;
  }
  const std::string id = clone->ID();
  encryptors_.emplace(id, std::move(clone));
  if (isDefault) defaultId_ = id;
  return true;
}

DataEncryptor* EncryptorList::Get(const std::optional<std::string>& id) const {
  if (!id) {
    // The default identifier can outlast its encryptor, after Delete or Clear, so it still has to
    // be found in the map.
    const auto held = defaultId_ ? encryptors_.find(*defaultId_) : encryptors_.end();
    if (held == encryptors_.end()) throw zv::managed::KeyNotFoundException();
    return held->second.get();
  }
  const auto held = encryptors_.find(*id);
  return held == encryptors_.end() ? nullptr : held->second.get();
}

bool EncryptorList::Delete(const std::optional<std::string>& id) {
  if (!id) return false;
  const auto held = encryptors_.find(*id);
  if (held == encryptors_.end()) return false;
  // Pointers that Get handed out for this identifier are invalid once the entry is erased.
  held->second->Close();
  encryptors_.erase(held);
  return true;
}

std::vector<std::unique_ptr<DataEncryptor>> EncryptorList::GetAll() const {
  std::vector<std::unique_ptr<DataEncryptor>> descriptions;
  descriptions.reserve(encryptors_.size());
  for (const auto& [id, encryptor] : encryptors_) {
    std::unique_ptr<DataEncryptor> description;
    if (encryptor->AlgorithmID() == AlgorithmID::RC4) {
      description = std::make_unique<Cryptography::RC4>(id);
    } else {
      description = std::make_unique<DataEncryptor>(encryptor->AlgorithmID(), id);
    }
    description->SetKeySize(encryptor->KeySize());
    descriptions.push_back(std::move(description));
  }
  return descriptions;
}

void EncryptorList::Clear() {
  for (auto& [id, encryptor] : encryptors_) encryptor->Close();
  encryptors_.clear();
}

void EncryptorList::SetEncryption(const std::vector<Cryptography::DataEncryptConfig>& algoConfigs) {
  bool first = true;
  for (const Cryptography::DataEncryptConfig& config : algoConfigs) {
    if (config.IsHistory) continue;
    AddEncryptor(config, first);
    // Cleared even when AddEncryptor failed: a first entry that cannot be opened does not pass the
    // default on to the next one.
    first = false;
  }
}

bool EncryptorList::AddEncryptor(const Cryptography::DataEncryptConfig& algoConfig, bool isDefault) {
  std::unique_ptr<DataEncryptor> encryptor;
  if (algoConfig.AlgoID == AlgorithmID::RC4) {
    encryptor = std::make_unique<Cryptography::RC4>(algoConfig.ID);
    encryptor->SetKey(algoConfig.Key);
  } else {
    encryptor = std::make_unique<DataEncryptor>(algoConfig.AlgoID, algoConfig.ID);
    encryptor->SetKey(algoConfig.Key);
    encryptor->SetIV(algoConfig.IV);
  }
  const bool added = Add(*encryptor, isDefault);
  encryptor->Close();  // the list holds its own clone; this copy's key is wiped
  return added;
}

}  // namespace Zentrova::Security
