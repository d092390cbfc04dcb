#pragma once
// What an engine is made of on this PC: the platform's network, the host media chosen for
// this run, and the firewall rule the listener asks for.
#include <memory>

#include "core/base/error.h"
#include "core/engine/remote_engine.h"
#include "core/host/host_media.h"
#include "core/host/test_pattern.h"
#include "core/net/stream.h"

namespace brindle::frontend {

enum class MediaChoice {
    screen,       // this PC's screen and input; an error without a display
    screenIfAny,  // the screen when there is a display, else none (the desktop program)
    testPattern,  // a generated picture that shows where input lands
    none,         // no picture, input dropped
};

struct EngineWiring {
    std::unique_ptr<net::Network> network;
    std::shared_ptr<host::HostMedia> media;
    std::shared_ptr<host::TestPatternDesk> testPattern;  // set for MediaChoice::testPattern
    // This PC's clipboard, shared with the sessions it hosts; empty when there is none.
    std::shared_ptr<clipboard::Clipboard> clipboard;

    // `relayRoots`: PEM roots for "wss" relays instead of the system's; empty: the system's.
    engine::EngineDeps deps(const std::string& relayRoots = {}) const;
};

// An error only for MediaChoice::screen, naming what is missing. Every choice but none takes
// the clipboard too, where this PC has one.
[[nodiscard]] Result<EngineWiring> wireEngine(MediaChoice media);

}  // namespace brindle::frontend
