// The OpenSSL library context of this assembly: one per process, created on
// first use with the default and legacy providers loaded into it. The host's
// global context (its configuration, its providers) is never touched.
#pragma once

#include <openssl/types.h>

#include <string>

namespace Zentrova::Security::Cryptography::detail {

// Null when OpenSSL could not create the context.
OSSL_LIB_CTX* LibraryContext();

// The reason of the most recent OpenSSL failure on this thread ("no details"
// when OpenSSL recorded none); the thread's error queue is emptied.
std::string TakeOpenSslError();

}  // namespace Zentrova::Security::Cryptography::detail
