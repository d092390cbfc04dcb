#include "frontend/engine_wiring.h"

#include "frontend/file_settings.h"

#include "core/host/streaming_media.h"
#include "platform/clipboard.h"
#include "platform/firewall.h"
#include "platform/media.h"
#include "platform/network.h"

namespace brindle::frontend {

namespace {

Result<std::shared_ptr<host::HostMedia>> screenMedia() {
    auto screen = platform::makeScreenSource();
    if (!screen) return fail(screen.error().prefixed("cannot capture the screen: "));
    auto injector = platform::makeInjector();
    if (!injector) return fail(injector.error().prefixed("cannot inject input: "));
    // Without a pointer to read the session goes on; the controller shows its own arrow.
    std::shared_ptr<stream::CursorSource> cursor;
    if (auto c = platform::makeCursorSource()) cursor = std::move(*c);
    return std::make_shared<host::StreamingHostMedia>(std::shared_ptr<stream::ScreenSource>(std::move(*screen)),
                                                      std::shared_ptr<input::InputInjector>(std::move(*injector)),
                                                      std::move(cursor));
}

}  // namespace

engine::EngineDeps EngineWiring::deps(const std::string& relayRoots) const {
    engine::EngineDeps d;
    d.network = network.get();
    d.media = media;
    d.openFirewall = platform::ensureLANFirewallRule;
    d.relay.trustedRootsFile = relayRoots;
    // Files land in Downloads until a front end says otherwise (SetFileSettings).
    d.files = receivingSettings({});
    d.clipboard = clipboard;
    return d;
}

Result<EngineWiring> wireEngine(MediaChoice choice) {
    EngineWiring w;
    w.network = platform::makeNetwork();
    switch (choice) {
    case MediaChoice::screen: {
        auto media = screenMedia();
        if (!media) return fail(media.error());
        w.media = std::move(*media);
        break;
    }
    case MediaChoice::screenIfAny:
        // Without a display to read or input to inject the program still pairs and
        // controls; sessions it hosts then show no picture.
        if (auto media = screenMedia()) w.media = std::move(*media);
        break;
    case MediaChoice::testPattern:
        w.testPattern = std::make_shared<host::TestPatternDesk>();
        w.media = std::make_shared<host::StreamingHostMedia>(w.testPattern, w.testPattern);
        break;
    case MediaChoice::none:
        return w;
    }
    if (auto c = platform::makeClipboard()) w.clipboard = std::move(*c);
    return w;
}

}  // namespace brindle::frontend
