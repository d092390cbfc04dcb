#pragma once
// A stop token as a signal: apart from signal.h so the waits themselves need no <stop_token>
// (the fuzz build's standard library has none).
#include <functional>
#include <stop_token>
#include <utility>

#include "core/base/signal.h"

namespace brindle {

// A OneShot that is set when a stop is requested on the token.
class StopSignal {
public:
    explicit StopSignal(std::stop_token token)
        : cb_(std::move(token), [this] { shot_.set(); }) {}
    OneShot& signal() { return shot_; }

private:
    OneShot shot_;
    std::stop_callback<std::function<void()>> cb_;
};

}  // namespace brindle
