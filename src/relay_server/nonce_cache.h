#pragma once
// Nonces of accepted signed requests. Each is remembered until its request's timestamp has
// left the time window (after that the request is refused as stale anyway), so memory is
// bounded by the request rate times the window, and by `capacity`. Thread-safe.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace brindle::relay {

class NonceCache {
public:
    explicit NonceCache(std::size_t capacity) : capacity_(capacity) {}

    enum class Outcome { fresh, replayed, full };
    // Records `nonce` until `forgetAt` (Unix seconds) unless it is already known. `now` in
    // Unix seconds first drops what has expired. `full` records nothing: forgetting a live
    // nonce early would let its request be replayed.
    Outcome remember(std::string_view nonce, std::int64_t forgetAt, std::int64_t now);
    std::size_t size() const;

private:
    void expire(std::int64_t now);

    const std::size_t capacity_;
    mutable std::mutex mu_;
    // Ordered containers: request senders choose nonces, so no hash flooding.
    std::set<std::string, std::less<>> known_;
    std::multimap<std::int64_t, std::set<std::string, std::less<>>::iterator> byExpiry_;
};

}  // namespace brindle::relay
