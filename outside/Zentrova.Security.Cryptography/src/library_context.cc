#include "library_context.h"

#include <openssl/err.h>
#include <openssl/provider.h>

namespace Zentrova::Security::Cryptography::detail {
namespace {

// Lives as long as the process: encryptors may be closed from static
// destructors, so the context is never freed before them.
struct Library {
  OSSL_LIB_CTX* context = nullptr;

  Library() {
    context = OSSL_LIB_CTX_new();
    if (context == nullptr) return;
    // A cipher a missing provider holds cannot be fetched later, and Open
    // reports that; nothing more to do here.
    OSSL_PROVIDER_load(context, "default");
    OSSL_PROVIDER_load(context, "legacy");
    ERR_clear_error();
  }
};

}  // namespace

OSSL_LIB_CTX* LibraryContext() {
  static const Library* const library = new Library();
  return library->context;
}

std::string TakeOpenSslError() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "no details";
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? reason : "error " + std::to_string(code);
}

}  // namespace Zentrova::Security::Cryptography::detail
