#pragma once
// A desktop for input tests: records every call an InputInjector receives, in order, with
// knobs for the desktop's size and for refusing input. Thread-safe; waits have deadlines.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/input/injector.h"

namespace brindle::testing {

class FakeInjector : public input::InputInjector {
public:
    enum class Kind { move, button, wheel, key, text };
    struct Call {
        Kind kind = Kind::move;
        std::int32_t x = 0, y = 0;
        int button = 0;
        bool down = false;
        std::int32_t delta = 0;
        std::uint16_t vk = 0, physical = 0;
        std::u32string text;
        friend bool operator==(const Call&, const Call&) = default;
    };
    static Call move(std::int32_t x, std::int32_t y) { return {Kind::move, x, y, 0, false, 0, 0, 0, {}}; }
    static Call click(std::int32_t x, std::int32_t y, int b, bool down) {
        return {Kind::button, x, y, b, down, 0, 0, 0, {}};
    }
    static Call turn(std::int32_t x, std::int32_t y, std::int32_t d) { return {Kind::wheel, x, y, 0, false, d, 0, 0, {}}; }
    static Call press(std::uint16_t vk, bool down, std::uint16_t physical = 0) {
        return {Kind::key, 0, 0, 0, down, 0, vk, physical, {}};
    }
    static Call typed(std::u32string t) { return {Kind::text, 0, 0, 0, false, 0, 0, 0, std::move(t)}; }

    // --- knobs ---
    void setDesktop(Rect r) {
        std::lock_guard lk(mu_);
        desktop_ = r;
    }
    // While set, every call is recorded but answers false, as a lost window system does.
    void setRefusing(bool refuse) {
        std::lock_guard lk(mu_);
        refuse_ = refuse;
    }

    // --- what arrived ---
    std::vector<Call> calls() const {
        std::lock_guard lk(mu_);
        return calls_;
    }
    void clear() {
        std::lock_guard lk(mu_);
        calls_.clear();
    }
    // True once at least n calls arrived; false at the deadline.
    bool waitCalls(std::size_t n, std::chrono::steady_clock::duration within = std::chrono::seconds(30)) const {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, within, [&] { return calls_.size() >= n; });
    }

    // --- InputInjector ---
    Rect desktop() override {
        std::lock_guard lk(mu_);
        return desktop_;
    }
    bool movePointer(std::int32_t x, std::int32_t y) override { return record(move(x, y)); }
    bool button(std::int32_t x, std::int32_t y, int b, bool down) override { return record(click(x, y, b, down)); }
    bool wheel(std::int32_t x, std::int32_t y, std::int32_t d) override { return record(turn(x, y, d)); }
    bool key(std::uint16_t vk, std::uint16_t physical, bool down) override { return record(press(vk, down, physical)); }
    bool typeText(std::u32string_view text) override { return record(typed(std::u32string(text))); }

private:
    bool record(Call c) {
        std::lock_guard lk(mu_);
        calls_.push_back(std::move(c));
        cv_.notify_all();
        return !refuse_;
    }
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    Rect desktop_ = sizedRect(0, 0, 1920, 1080);
    bool refuse_ = false;
    std::vector<Call> calls_;
};

}  // namespace brindle::testing
