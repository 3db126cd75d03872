/*
 * Builds the exception objects and their standard messages. Text and parameter name sit in shared
 * immutable strings, allocated once at construction and shared by all copies. The declared copy
 * members and destructors suppress implicit moves, so moving an exception copies it and the
 * pointers never become null. Keep the destructors in this source file: defined in the header,
 * they would no longer tie each class's vtable to one place.
 */
#include "zv/managed/exceptions.h"

#include <utility>

namespace zv::managed {

Exception::Exception(std::string message) : message_(std::make_shared<const std::string>(std::move(message))) {}
Exception::~Exception() = default;
// The pointer stays valid while any copy of the exception lives, since the copies share the
// string.
const char* Exception::what() const noexcept { return message_->c_str(); }

SystemException::~SystemException() = default;

ArgumentException::ArgumentException(std::string message, std::string param_name)
    : SystemException(std::move(message)), param_name_(std::make_shared<const std::string>(std::move(param_name))) {}
ArgumentException::~ArgumentException() = default;

// The constructor does not add the name to the message, so it is written into the text here and
// passed a second time for ParamName().
ArgumentNullException ArgumentNullException::ForParameter(const std::string& param_name) {
  return ArgumentNullException("Value cannot be null. (Parameter '" + param_name + "')", param_name);
}
ArgumentNullException::~ArgumentNullException() = default;

ArgumentOutOfRangeException ArgumentOutOfRangeException::ForParameter(const std::string& param_name) {
  return ArgumentOutOfRangeException(
      "Specified argument was out of the range of valid values. (Parameter '" + param_name + "')", param_name);
}
ArgumentOutOfRangeException::~ArgumentOutOfRangeException() = default;

// Names no parameter, because the fault may lie in a combination, such as day 30 with month 2.
DateTimeConstructionException::DateTimeConstructionException()
    : ArgumentOutOfRangeException("The date-time parts describe no representable date-time.") {}
DateTimeConstructionException::~DateTimeConstructionException() = default;

ArithmeticException::~ArithmeticException() = default;

OverflowException::OverflowException() : ArithmeticException("Arithmetic operation resulted in an overflow.") {}
OverflowException::~OverflowException() = default;

DivideByZeroException::DivideByZeroException() : ArithmeticException("Attempted to divide by zero.") {}
DivideByZeroException::~DivideByZeroException() = default;

FormatException::~FormatException() = default;

IndexOutOfRangeException::IndexOutOfRangeException()
    : SystemException("Index was outside the bounds of the array.") {}
IndexOutOfRangeException::~IndexOutOfRangeException() = default;

NullReferenceException::NullReferenceException()
    : SystemException("Object reference not set to an instance of an object.") {}
NullReferenceException::~NullReferenceException() = default;

NotSupportedException::~NotSupportedException() = default;

KeyNotFoundException::KeyNotFoundException()
    : SystemException("The given key was not present in the dictionary.") {}
KeyNotFoundException::~KeyNotFoundException() = default;

}  // namespace zv::managed
