#pragma once
// An in-memory Network: listeners are registered by address, and each dial is a fake stream
// pair (support/fake_stream.h) whose server end waits in the listener's accept queue. The
// dialling side can be given any source address, so one test can play many peers.
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/net/stream.h"
#include "support/fake_stream.h"

namespace brindle::testing {

class MemoryNetwork final : public net::Network {
public:
    // "host:port" refused as by a closed port when nothing listens there.
    Result<std::unique_ptr<net::Stream>> dial(const std::string& address, net::Deadline deadline,
                                              OneShot* cancel) override;
    using net::Network::dial;
    // Port 0 picks a free one; host empty listens as 127.0.0.1.
    Result<std::unique_ptr<net::Listener>> listen(const std::string& host, int port) override;

    // The source address the next dials claim ("10.0.0.7"); 127.0.0.1 by default.
    void setSourceHost(std::string host);
    // Both ends of every connection made so far, the dialling side first.
    std::vector<FakeStreamPair> connections();
    // True once `count` connections were made; false at the deadline.
    bool waitConnections(std::size_t count, Clock::time_point deadline);

    struct Queue;

private:
    std::mutex mu_;
    std::condition_variable dialled_;
    std::map<std::string, std::shared_ptr<Queue>> listeners_;
    std::vector<FakeStreamPair> connections_;
    std::string sourceHost_ = "127.0.0.1";
    int nextPort_ = 40000;
};

}  // namespace brindle::testing
