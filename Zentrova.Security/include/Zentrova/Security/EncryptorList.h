// The data encryptors the security file configures, held opened by
// identifier, one of them the default.
//
// The list never stores the caller's encryptor, only an opened clone of it.
// Identifiers compare exactly; GetAll and enumeration run in identifier
// order. Not synchronized: the list is filled while the security file is
// loaded and only read afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Zentrova/Security/Cryptography/DataEncryptor.h"
#include "Zentrova/Security/Cryptography/SecurityConfig.h"
#include "zv/platform/export.h"

namespace Zentrova::Security {

class ZV_EXPORT EncryptorList {
 public:
  EncryptorList();
  // Closes every encryptor (as Clear).
  ~EncryptorList();
  EncryptorList(const EncryptorList&) = delete;
  EncryptorList& operator=(const EncryptorList&) = delete;

  int32_t Count() const { return static_cast<int32_t>(encryptors_.size()); }
  // The text of the last failure of Add.
  const std::string& LastError() const { return lastError_; }

  // Stores an opened clone of srcEncryptor under its ID. False with
  // LastError "Duplicate encryptor" when that ID is held, or with the
  // clone's own error when it cannot be opened.
  bool Add(const Cryptography::DataEncryptor& srcEncryptor, bool isDefault);
  // An absent id: the default encryptor, raising KeyNotFoundException when
  // none is held. Otherwise the encryptor with that ID, or null. The list
  // keeps ownership.
  Cryptography::DataEncryptor* Get(const std::optional<std::string>& id) const;
  // Closes and removes the encryptor with that ID; false when id is absent
  // or not held.
  bool Delete(const std::optional<std::string>& id);
  // One new, unopened description per encryptor: the algorithm, ID, key
  // size and block size, never a key or IV.
  std::vector<std::unique_ptr<Cryptography::DataEncryptor>> GetAll() const;
  // Closes and removes every encryptor; the default identifier is kept.
  void Clear();

  // Loading from the security file's cipher list (the security manager's
  // use): history entries are skipped, the first other entry becomes the
  // default, failures of single entries are not reported.
  void SetEncryption(const std::vector<Cryptography::DataEncryptConfig>& algoConfigs);
  // An RC4 for algorithm 6 given the entry's key, otherwise a DataEncryptor
  // of the entry's algorithm given its key and IV; then Add.
  bool AddEncryptor(const Cryptography::DataEncryptConfig& algoConfig, bool isDefault);

 private:
  std::map<std::string, std::unique_ptr<Cryptography::DataEncryptor>> encryptors_;
  std::optional<std::string> defaultId_;
  std::string lastError_;
};

}  // namespace Zentrova::Security
