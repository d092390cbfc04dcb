#pragma once
// HTTP(S) GET with an overall time limit, for small JSON answers (the relay's presence list).
// Redirects are never followed, and answers are bounded: an answer that is too large is an
// error, not a truncated body.
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "core/base/error.h"

namespace brindle::http {

inline constexpr std::size_t kMaxBodyBytes = 256 * 1024;
inline constexpr std::size_t kMaxHeaderBytes = 16 * 1024;

struct Request {
    std::string url;  // http:// or https://
    std::map<std::string, std::string> headers;
    std::chrono::milliseconds timeout{8000};  // connecting, sending and reading, together
    std::string trustedRootsFile;             // https: PEM roots instead of the system's
};

struct Response {
    int status = 0;
    std::string body;
};

class Client {
public:
    virtual ~Client() = default;
    // Any status is a response; a transport failure, a time-out or an answer over the limits
    // is an error. Safe from any thread.
    [[nodiscard]] virtual Result<Response> get(const Request& request) = 0;
};

// The libcurl client.
std::unique_ptr<Client> makeCurlClient();

}  // namespace brindle::http
