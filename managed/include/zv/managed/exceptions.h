// The exception kinds of the managed runtime, in its inheritance:
//
//   Exception                       a general error
//     SystemException
//       ArgumentException
//         ArgumentNullException
//         ArgumentOutOfRangeException
//           DateTimeConstructionException
//       ArithmeticException
//         OverflowException
//         DivideByZeroException
//       FormatException
//       IndexOutOfRangeException
//       NullReferenceException
//       NotSupportedException
//       KeyNotFoundException
//
// what() is the message exactly as raised. The classes are compiled into a
// static library that several shared libraries link, so they have default
// visibility and out-of-line key functions: one type identity for the whole
// process, and a throw in one library is caught by type in another.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include "zv/platform/export.h"

namespace zv::managed {

class ZV_EXPORT Exception : public std::exception {
 public:
  explicit Exception(std::string message);
  ~Exception() override;
  Exception(const Exception&) noexcept = default;
  Exception& operator=(const Exception&) noexcept = default;

  const char* what() const noexcept override;
  const std::string& Message() const noexcept { return *message_; }

 private:
  // Shared, so copying an exception object never allocates or throws.
  std::shared_ptr<const std::string> message_;
};

class ZV_EXPORT SystemException : public Exception {
 public:
  using Exception::Exception;
  ~SystemException() override;
};

// Carries the name of the offending parameter apart from the message; the
// name never becomes part of what().
class ZV_EXPORT ArgumentException : public SystemException {
 public:
  explicit ArgumentException(std::string message, std::string param_name = {});
  ~ArgumentException() override;
  const std::string& ParamName() const noexcept { return *param_name_; }

 private:
  std::shared_ptr<const std::string> param_name_;
};

class ZV_EXPORT ArgumentNullException : public ArgumentException {
 public:
  // The runtime's own message, naming the parameter.
  static ArgumentNullException ForParameter(const std::string& param_name);
  using ArgumentException::ArgumentException;
  ~ArgumentNullException() override;
};

class ZV_EXPORT ArgumentOutOfRangeException : public ArgumentException {
 public:
  static ArgumentOutOfRangeException ForParameter(const std::string& param_name);
  using ArgumentException::ArgumentException;
  ~ArgumentOutOfRangeException() override;
};

// A date-time built from parts that name no day or time of day.
class ZV_EXPORT DateTimeConstructionException : public ArgumentOutOfRangeException {
 public:
  DateTimeConstructionException();
  using ArgumentOutOfRangeException::ArgumentOutOfRangeException;
  ~DateTimeConstructionException() override;
};

class ZV_EXPORT ArithmeticException : public SystemException {
 public:
  using SystemException::SystemException;
  ~ArithmeticException() override;
};

class ZV_EXPORT OverflowException : public ArithmeticException {
 public:
  OverflowException();
  using ArithmeticException::ArithmeticException;
  ~OverflowException() override;
};

class ZV_EXPORT DivideByZeroException : public ArithmeticException {
 public:
  DivideByZeroException();
  using ArithmeticException::ArithmeticException;
  ~DivideByZeroException() override;
};

class ZV_EXPORT FormatException : public SystemException {
 public:
  using SystemException::SystemException;
  ~FormatException() override;
};

class ZV_EXPORT IndexOutOfRangeException : public SystemException {
 public:
  IndexOutOfRangeException();
  using SystemException::SystemException;
  ~IndexOutOfRangeException() override;
};

class ZV_EXPORT NullReferenceException : public SystemException {
 public:
  NullReferenceException();
  using SystemException::SystemException;
  ~NullReferenceException() override;
};

class ZV_EXPORT NotSupportedException : public SystemException {
 public:
  using SystemException::SystemException;
  ~NotSupportedException() override;
};

class ZV_EXPORT KeyNotFoundException : public SystemException {
 public:
  KeyNotFoundException();
  using SystemException::SystemException;
  ~KeyNotFoundException() override;
};

}  // namespace zv::managed
