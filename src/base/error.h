// Errors are values: every operation that can fail returns Result<T>.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace vorn {

struct Error {
  std::string message;
  bool notFound = false;  // the cause is a missing file or folder
};

template <class T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

inline std::unexpected<Error> fail(std::string message, bool notFound = false) {
  return std::unexpected(Error{std::move(message), notFound});
}

// Wraps a cause: the message becomes prefix + cause's message, and the cause
// stays recognisable (a not-found stays a not-found).
inline std::unexpected<Error> wrap(std::string_view prefix, const Error& cause) {
  return std::unexpected(Error{std::string(prefix) + cause.message, cause.notFound});
}

}  // namespace vorn
