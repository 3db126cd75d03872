/*
 * Fixes what a handler can rely on: which base classes an exception has, and that its message
 * arrives unchanged. The exceptions are thrown and caught by reference to a base class, then
 * examined through that reference, so their full type has to survive the throw. Parameter names
 * and copies are covered separately, because neither may alter the message.
 */
#include "zv/managed/exceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <typeinfo>

namespace zv::managed {
namespace {

// True for T itself and for classes derived from it, judged by the object's real type.
template <typename T>
bool Is(const Exception& e) {
  return dynamic_cast<const T*>(&e) != nullptr;
}

TEST(Exceptions, MessageIsExactlyWhatWasRaised) {
  // Trailing blanks and odd spelling are part of a message.
  const std::string message = "dst size is greater than src size ";
  try {
    throw FormatException(message);
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), message);
  }
}

TEST(Exceptions, Inheritance) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    // A false flag matters as much as a true one: an extra base class would let the wrong handler
    // catch the exception.
    bool system, argument, argument_out_of_range, arithmetic;
  } cases[] = {
      {"Exception", [] { throw Exception("x"); }, false, false, false, false},
      {"ArgumentNull", [] { throw ArgumentNullException::ForParameter("p"); }, true, true, false, false},
      {"ArgumentOutOfRange", [] { throw ArgumentOutOfRangeException("x"); }, true, true, true, false},
      {"DateTime", [] { throw DateTimeConstructionException(); }, true, true, true, false},
      {"Overflow", [] { throw OverflowException(); }, true, false, false, true},
      {"DivideByZero", [] { throw DivideByZeroException(); }, true, false, false, true},
      {"Format", [] { throw FormatException("x"); }, true, false, false, false},
      {"Index", [] { throw IndexOutOfRangeException(); }, true, false, false, false},
      {"NullReference", [] { throw NullReferenceException(); }, true, false, false, false},
      {"NotSupported", [] { throw NotSupportedException("x"); }, true, false, false, false},
      {"KeyNotFound", [] { throw KeyNotFoundException(); }, true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.raise();
      // ADD_FAILURE does not throw, so a missing exception is reported here without entering the
      // handler.
      ADD_FAILURE() << "nothing raised";
    } catch (const Exception& e) {
      EXPECT_EQ(Is<SystemException>(e), c.system);
      EXPECT_EQ(Is<ArgumentException>(e), c.argument);
      EXPECT_EQ(Is<ArgumentOutOfRangeException>(e), c.argument_out_of_range);
      EXPECT_EQ(Is<ArithmeticException>(e), c.arithmetic);
      // Exceptions constructed without arguments must still supply a text of their own.
      EXPECT_NE(std::string(e.what()), "");
    }
  }
}

TEST(Exceptions, ParameterNameStaysOutOfTheMessage) {
  const ArgumentOutOfRangeException e("Year must less than 2259 when converting to 2 digits year.", "year");
  EXPECT_STREQ(e.what(), "Year must less than 2259 when converting to 2 digits year.");
  EXPECT_EQ(e.ParamName(), "year");
}

TEST(Exceptions, CopiesShareTheMessage) {
  const KeyNotFoundException original;
  const KeyNotFoundException copy = original;
  // This compares the two pointers, not the characters, so it holds only while both objects refer
  // to one buffer.
  EXPECT_EQ(copy.what(), original.what());
}

}  // namespace
}  // namespace zv::managed
