#pragma once
// Hashes a received file on a thread of its own while its bytes are written, so writing and
// hashing overlap; the same thread also runs what may lag behind the writing (asking the disk
// to catch up). At most kHashAhead pieces wait; the destructor stops the thread promptly.
#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/base/bounded_queue.h"
#include "core/base/bytes.h"
#include "core/crypto/crypto.h"

namespace brindle::files {

inline constexpr std::size_t kHashAhead = 8;

class HashWorker {
public:
    HashWorker();
    ~HashWorker();
    HashWorker(const HashWorker&) = delete;
    HashWorker& operator=(const HashWorker&) = delete;

    void add(std::shared_ptr<const Bytes> bytes);
    // Runs `task` once what was added before it is hashed.
    void then(std::function<void()> task);
    // The SHA-256 of everything added since the last finish, once all of it is hashed.
    std::array<std::uint8_t, 32> finish();

private:
    void run();

    // Neither bytes nor a task: the digest is asked for.
    struct Item {
        std::shared_ptr<const Bytes> bytes;
        std::function<void()> task;
    };
    BoundedQueue<Item> pieces_{kHashAhead};
    std::mutex mu_;
    std::condition_variable done_;
    std::optional<std::array<std::uint8_t, 32>> digest_;  // under mu_
    bool stopped_ = false;                                // under mu_
    std::thread thread_;
};

}  // namespace brindle::files
