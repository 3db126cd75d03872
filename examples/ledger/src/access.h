// Who may do what, decided by the security manager: the user logs on with
// the ledger's security file, asks for the right the ledger's grants give
// them, and the manager's table and row checks say whether they may read
// the ledger, change it and see the encrypted notes.
#pragma once

#include <string>

#include "Zentrova/Security/SecurityManager.h"
#include "Zentrova/Security/UserSecurity.h"
#include "row.h"
#include "table.h"

namespace zvledger {

// The ledger directory's security file, made with zvsecurity.
std::string SecurityFilePath(const std::string& directory);

// A password: the first line of `file`, or of standard input when file is
// empty. Never an argument, where every user of the machine could read it.
std::string ReadPassword(const std::string& file);

// One user's logged-on session. The constructor throws Refused when the
// manager does not let the user in.
class AccessSession {
 public:
  // The host's logon check (which the manager runs after the password
  // matched) accepts exactly the users that `grants` names.
  AccessSession(const std::string& securityFile, const std::string& user, const std::string& password,
                const Grants& grants);
  ~AccessSession();
  AccessSession(const AccessSession&) = delete;
  AccessSession& operator=(const AccessSession&) = delete;

  const std::string& User() const { return user_; }
  AccessRight Right() const { return session_.AssignedRight().Right; }

  // The ledger's table holds an encrypted column, so the checks are those
  // of an encrypted table.
  bool MayRead() const;
  bool MayChange() const;
  bool MaySeeNotes() const;
  // Refused naming the user and `what` they tried.
  void RequireRead(const std::string& what) const;
  void RequireChange(const std::string& what) const;

  // The configured data encryptor of that id, for the records that name its
  // algorithm; LedgerError when the security file holds none such.
  const DataEncryptor& Cipher(const std::string& id) const;
  // The default encryptor's id (a new ledger's note cipher).
  std::string DefaultCipherId() const;
  // The session's own opened copy of the cipher, only while the user may
  // see the notes (and so write them); null otherwise.
  DataEncryptor* NoteCipher(const std::string& id);

 private:
  std::string user_;
  Zentrova::Security::SecurityManager manager_;
  Zentrova::Security::UserSecurity session_;
};

}  // namespace zvledger
