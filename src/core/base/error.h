#pragma once
// Errors are values: every fallible call returns Result<T>, never throws across modules.
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace brindle {

enum class ErrorCode {
    generic,
    closed,    // the stream or connection was closed
    timeout,   // a deadline passed
    notFound,  // a file or record is absent
    temporary, // worth retrying after a pause
    malformed, // what a peer sent breaks the protocol's rules
    // Why a connection could not be made, for texts meant for people.
    refused,       // nothing listens there
    unreachable,   // no route to that network or computer
    nameNotFound,  // the name did not resolve
    badAddress,    // the address cannot be dialled as written (no port, bad port)
};

class Error {
public:
    Error() = default;
    explicit Error(std::string message, ErrorCode code = ErrorCode::generic)
        : message_(std::move(message)), code_(code) {}

    const std::string& message() const { return message_; }
    ErrorCode code() const { return code_; }
    bool isClosed() const { return code_ == ErrorCode::closed; }
    bool isTimeout() const { return code_ == ErrorCode::timeout; }

    // Caller context goes in front; the cause keeps its code.
    Error prefixed(std::string_view prefix) const {
        return Error(std::string(prefix) + message_, code_);
    }

    // The one closed-connection error that waiters receive when nothing else failed first.
    static Error closed() { return Error("use of closed network connection", ErrorCode::closed); }

    friend bool operator==(const Error&, const Error&) = default;

private:
    std::string message_;
    ErrorCode code_ = ErrorCode::generic;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message, ErrorCode code = ErrorCode::generic) {
    return std::unexpected<Error>(Error(std::move(message), code));
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

[[nodiscard]] inline Status ok() { return {}; }

}  // namespace brindle
