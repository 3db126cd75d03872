// Composite formatting of messages: "{0}", "{1}", ... in a pattern are
// replaced by the arguments of those indexes; "{{" and "}}" stand for braces.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "zv/platform/export.h"

namespace zv::managed {

// Raises FormatException for a placeholder without an argument or a lone
// brace.
ZV_EXPORT std::string FormatMessage(std::string_view pattern, std::initializer_list<std::string_view> args);

}  // namespace zv::managed
