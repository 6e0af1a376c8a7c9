// Error values for calls that can fail; no exception crosses the core's boundary.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace common {

enum class ErrorCode {
    InvalidArgument, // the caller's input is malformed
    Corruption,      // stored or received bytes break their format
    IoError,         // the operating system refused a file or socket operation
    NotFound,        // a file or name does not exist
    Network,         // a transfer failed or timed out
    Refused,         // the input is well-formed but not acceptable
};

struct Error
{
    ErrorCode code;
    std::string message; // English, for logs and scripts; a window words kind its own way
    std::int32_t kind = 0; // the failing layer's own finer code (an enum of its), 0 when it has none
};

// Either a T or an Error. Kept tiny on purpose: std::expected is C++23.
template <typename T>
class [[nodiscard]] Result
{
public:
    Result(T value) : m_value(std::move(value)) {}
    Result(Error error) : m_value(std::move(error)) {}

    bool ok() const { return std::holds_alternative<T>(m_value); }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<T>(m_value); }
    const T& value() const& { return std::get<T>(m_value); }
    T&& value() && { return std::get<T>(std::move(m_value)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const { return std::get<Error>(m_value); }

private:
    std::variant<T, Error> m_value;
};

// Result of a call that yields nothing on success.
struct Ok
{
};
using Status = Result<Ok>;

inline Error MakeError(ErrorCode code, std::string message, std::int32_t kind = 0)
{
    return Error{code, std::move(message), kind};
}

} // namespace common
