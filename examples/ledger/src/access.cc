/*
 * Logs one user on to the ledger's security file and then answers what that user may do. The
 * AccessSession constructor runs in a fixed order: install the logon check, open the file with the
 * password, insist that security is on, look up the user's grant, and ask the manager for that
 * right. A step that fails throws Refused, so an object that exists holds a granted right in
 * session_. The May and Require methods and NoteCipher read that session afterwards, while Cipher
 * and DefaultCipherId ask manager_ directly.
 */
#include "access.h"

#include <fstream>
#include <iostream>

#include "Zentrova/Security/Cryptography/ZvSecurity.h"
#include "errors.h"
#include "zv/managed/exceptions.h"

namespace zvledger {

using Zentrova::ZvAccess;
using Zentrova::Security::UserRightInfo;
namespace crypto = Zentrova::Security::Cryptography;

namespace {

// The ledger's table has an encrypted column.
constexpr bool kEncryptedTable = true;

std::string Denial(const std::string& user, const std::string& what) { return user + " may not " + what; }

// The one line for each way Open says no.
std::string OpenRefusal(ZvAccess result, const std::string& file, const std::string& user) {
  switch (result) {
    case ZvAccess::FileNotFound: return "no security file " + file + " (make it with zvsecurity)";
    case ZvAccess::OpenFailed:
      return "the security file " + file +
             " cannot be read (changed, cut, or keyed by another identity): nobody is let in";
    case ZvAccess::InvalidUser: return "unknown user or wrong password for " + user;
    case ZvAccess::Denied: return user + " has no grant on this ledger";
    case ZvAccess::CredentialsRequired: return "the security file asks for a user and a password";
    // The number is kept in the text because results without a case of their own could not be told
    // apart otherwise.
    default: return "the security manager refused " + user + " (result " + std::to_string(static_cast<int>(result)) + ")";
  }
}

}  // namespace

std::string SecurityFilePath(const std::string& directory) { return directory + "/security.dat"; }

std::string ReadPassword(const std::string& file) {
  std::string line;
  bool read;
  if (file.empty()) {
    read = static_cast<bool>(std::getline(std::cin, line));
  } else {
    std::ifstream in(file, std::ios::binary);
    // A file that does not open counts as a failed read and ends in the same error as an empty
    // one.
    read = in && std::getline(in, line);
  }
  // The file is read in binary, so a line ending in CR LF leaves the CR behind, and it would
  // become part of the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!read || line.empty())
    throw LedgerError(file.empty() ? "no password on standard input" : "no password in " + file, kExitUsage);
  return line;
}

AccessSession::AccessSession(const std::string& securityFile, const std::string& user, const std::string& password,
                             const Grants& grants)
    : user_(user), manager_(securityFile) {
  // This must come before Open, whose logon uses the check. The lambda holds its own copy of the
  // grants because it stays installed after the constructor's reference is gone.
  crypto::ZvSecurity::SetLogonChecker([grants](std::string_view name, std::string_view, crypto::LogonType type) {
    return type == crypto::LogonType::Database && FindGrant(grants, std::string(name)) != nullptr
               ? crypto::LogonStatus::LoggedOn
               : crypto::LogonStatus::Failed;
  });
  const ZvAccess opened = manager_.Open(user, password);
  if (opened != ZvAccess::Granted) throw Refused(OpenRefusal(opened, securityFile, user));
  // With security disabled the manager checks no password at all.
  if (!manager_.EnableSecurity())
    throw Refused("security is disabled in " + securityFile + "; zvledger needs it on (zvsecurity options " +
                  securityFile + " none)");
  // The logon check only says yes or no, so the grant is looked up again here for the right it
  // carries.
  const Grant* grant = FindGrant(grants, user);
  if (grant == nullptr) throw Refused(user + " has no grant on this ledger");
  // The session starts with no right at all, and the request for the granted one carries the
  // password again.
  session_.UserRight = UserRightInfo(AccessRight::None, user);
  UserRightInfo request(grant->right, user);
  request.Password = password;
  const ZvAccess granted = manager_.SetUserRight(request, session_);
  if (granted != ZvAccess::Granted)
    throw Refused("the security manager did not give " + user + " the right " + RightName(grant->right) +
                  " (result " + std::to_string(static_cast<int>(granted)) + ")");
}

AccessSession::~AccessSession() = default;

bool AccessSession::MayRead() const { return session_.CanAccessTable(kEncryptedTable) == ZvAccess::Granted; }
bool AccessSession::MayChange() const { return session_.CanModifyTable(kEncryptedTable) == ZvAccess::Granted; }
bool AccessSession::MaySeeNotes() const { return session_.CanReadEncryptedRow() == ZvAccess::Granted; }

void AccessSession::RequireRead(const std::string& what) const {
  if (!MayRead()) throw Refused(Denial(user_, what));
}

void AccessSession::RequireChange(const std::string& what) const {
  if (!MayChange()) throw Refused(Denial(user_, what));
}

const DataEncryptor& AccessSession::Cipher(const std::string& id) const {
  const DataEncryptor* cipher = manager_.GetEncryptor(id);
  if (cipher == nullptr) throw LedgerError("the security file holds no data encryptor " + id);
  return *cipher;
}

// Passing no id asks for the default encryptor. Its absence arrives as an exception here, not as
// the null that Cipher tests for.
std::string AccessSession::DefaultCipherId() const {
  try {
    return manager_.GetEncryptor(std::nullopt)->ID();
  } catch (const zv::managed::KeyNotFoundException&) {
    throw LedgerError("the security file configures no data encryptor (zvsecurity algorithm add FILE ID aes --generate)");
  }
}

// The right is tested on each call, before the session's encryptors are looked at. The first
// permitted call for an id adds the manager's encryptor to the session, and later calls find it
// there.
DataEncryptor* AccessSession::NoteCipher(const std::string& id) {
  if (!MaySeeNotes()) return nullptr;
  if (DataEncryptor* held = session_.Encryptors.Get(id)) return held;
  if (!session_.Encryptors.Add(Cipher(id), false))
    throw LedgerError("the note cipher " + id + " cannot be opened: " + session_.Encryptors.LastError());
  return session_.Encryptors.Get(id);
}

}  // namespace zvledger
