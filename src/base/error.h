#pragma once

#include <expected>
#include <string>

namespace mirla {

/// What went wrong, as far as a caller needs to tell failures apart: a
/// missing file from a damaged one, a damaged one from one that uses what
/// the server does not support. The endpoints keep their replies per kind
/// in one place; the message is the fixed text the logs carry.
enum class ErrorKind {
  kNotFound,     // the thing asked for is not there
  kMalformed,    // the input breaks its format's rules
  kUnsupported,  // well formed, but uses something this server does not serve
  kIoError,      // the system failed to read or write
  kRefused,      // an access rule said no
};

struct Error {
  ErrorKind kind = ErrorKind::kNotFound;
  std::string message;
  bool operator==(const Error&) const = default;
};

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
  return std::unexpected(Error{kind, std::move(message)});
}
inline std::unexpected<Error> not_found(std::string message) { return fail(ErrorKind::kNotFound, std::move(message)); }
inline std::unexpected<Error> malformed(std::string message) { return fail(ErrorKind::kMalformed, std::move(message)); }
inline std::unexpected<Error> unsupported(std::string message) {
  return fail(ErrorKind::kUnsupported, std::move(message));
}
inline std::unexpected<Error> io_error(std::string message) { return fail(ErrorKind::kIoError, std::move(message)); }

}  // namespace mirla
