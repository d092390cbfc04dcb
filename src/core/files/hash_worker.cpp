/*
 * Sends bytes, tasks and digest requests through one queue to one thread, which handles them in
 * the order they were added. finish() queues an empty item and waits until run() has stored the
 * digest under the mutex.
 */
#include "core/files/hash_worker.h"

namespace brindle::files {

HashWorker::HashWorker() : thread_([this] { run(); }) {}

HashWorker::~HashWorker() {
    pieces_.close();
    thread_.join();
}

void HashWorker::add(std::shared_ptr<const Bytes> bytes) {
    // A null pointer must not be queued, since run() would take it for a digest request.
    if (bytes && !bytes->empty()) pieces_.push({std::move(bytes), {}});
}

void HashWorker::then(std::function<void()> task) {
    if (task) pieces_.push({nullptr, std::move(task)});
}

std::array<std::uint8_t, 32> HashWorker::finish() {
    pieces_.push({});
    std::unique_lock lk(mu_);
    done_.wait(lk, [&] { return digest_.has_value() || stopped_; });
    auto digest = digest_.value_or(std::array<std::uint8_t, 32>{});
    // Cleared so that the next finish() waits for its own digest.
    digest_.reset();
    return digest;
}

void HashWorker::run() {
    crypto::Sha256Stream hash;
    while (auto piece = pieces_.pop()) {
        if (piece->bytes) {
            hash.update(*piece->bytes);
            continue;
        }
        if (piece->task) {
            piece->task();
            continue;
        }
        std::lock_guard lk(mu_);
        digest_ = hash.finish();
        done_.notify_all();
    }
    std::lock_guard lk(mu_);
    stopped_ = true;
    done_.notify_all();
}

}  // namespace brindle::files
