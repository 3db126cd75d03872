// The key a user is registered under: the name lower-cased code point by
// code point with Unicode's simple case mapping, the same in every process
// locale. Bytes that are not well-formed UTF-8 are kept as they are, so two
// different names never fold to one key by way of a replacement character.
#pragma once

#include <string>
#include <string_view>

namespace Zentrova::Security::detail {

std::string LowerUserName(std::string_view name);

}  // namespace Zentrova::Security::detail
