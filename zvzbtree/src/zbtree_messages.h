// The texts of zBtree's exceptions. They keep the wording of the system the
// class comes from (including its "Window's function" lines), since callers
// may show or match them.
#pragma once

#include <string>

namespace zv::zbtree {

// "Program : zBtree\nMessage : Usage : zBtree(data size)"
std::string UsageMessage();
// An allocation that returned null, in operation (such as "zBtree.Insert").
std::string AllocationMessage(const char* operation, const char* function);
// A release that failed, with the system's text for error_code.
std::string ReleaseMessage(const char* operation, int error_code);
// The system's text for an errno value; "Undefined" for 0.
std::string SystemMessage(int error_code);

}  // namespace zv::zbtree
