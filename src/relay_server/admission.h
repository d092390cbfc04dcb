#pragma once
// Counts what the limits bound: open connections in all and per IP address, hosts admitted
// but not yet in the registry, and controllers (waiting or joined). A Ticket gives its count
// back when destroyed or released. Thread-safe; a Ticket itself belongs to one owner.
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "relay_server/options.h"

namespace brindle::relay {

class Admission : public std::enable_shared_from_this<Admission> {
public:
    enum class Counter { connection, refusing, pendingHost, tunnel };

    class Ticket {
    public:
        Ticket() = default;
        Ticket(Ticket&& other) noexcept { *this = std::move(other); }
        Ticket& operator=(Ticket&& other) noexcept;
        ~Ticket() { release(); }
        void release();
        explicit operator bool() const { return owner_ != nullptr; }

    private:
        friend class Admission;
        Ticket(std::shared_ptr<Admission> owner, Counter counter, std::string address)
            : owner_(std::move(owner)), counter_(counter), address_(std::move(address)) {}
        std::shared_ptr<Admission> owner_;
        Counter counter_ = Counter::connection;
        std::string address_;
    };

    enum class Entry {
        admitted,      // within the limits
        overAddress,   // answer 429
        overTotal,     // answer 503
        dropped,       // so many are being refused already that this one is closed at once
    };
    struct Opened {
        Entry entry;
        Ticket ticket;  // empty when dropped
    };

    explicit Admission(const Limits& limits) : limits_(limits) {}

    // A new connection from `address` (the IP without port).
    Opened open(const std::string& address);
    // A host about to register, given how many hosts wait in the registry already; empty
    // when the registrations are full.
    Ticket reserveHost(std::size_t registered);
    // A controller about to wait or join; empty when the tunnels are full.
    Ticket reserveTunnel();

    std::size_t connections() const { return connections_.load(); }
    std::size_t tunnels() const { return tunnels_.load(); }

    // Connections being answered with a limit refusal at once, before more are dropped.
    static constexpr std::size_t kRefusingAtOnce = 64;

private:
    void give(Counter counter, const std::string& address);

    const Limits limits_;
    mutable std::mutex mu_;
    std::unordered_map<std::string, std::size_t> perAddress_;
    std::atomic<std::size_t> connections_{0}, refusing_{0}, pendingHosts_{0}, tunnels_{0};
};

}  // namespace brindle::relay
