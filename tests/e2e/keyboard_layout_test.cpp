// Keyboards other than US English, end to end: a host on a private X server with a German
// layout, a controller whose keys come from another private server's layout.
#include <gtest/gtest.h>

#include <map>

#include "app/state/key_router.h"
#include "core/host/streaming_media.h"
#include "support/engine_peer.h"
#include "support/x_server.h"
// X11 last: Xlib's macros would clash with our names.
#include "platform/linux/x11_injector.h"
#include "platform/linux/x11_screen.h"
#include "platform/linux/xkb_keys.h"
#include "e2e/target_window.h"

namespace brindle {
namespace {

using namespace brindle::engine;
using namespace brindle::host;
using namespace brindle::protocol;

using namespace std::chrono_literals;
using testing::loopback;
using testing::network;
using testing::Peer;
using testing::TargetWindow;

// Keys typed on a German or French keyboard reach a host with a German layout as the
// characters they typed: at v1 as virtual keys that the host presses at its own key for them,
// with "text" as the characters themselves. Down and up of each key use one keycode, and no key
// stays held once the session is over.
TEST(X11Session, KeysFromAnotherLayoutArriveAsTheirCharacters) {
    if (!testing::haveXvfb()) GTEST_SKIP() << "Xvfb or setxkbmap is not installed";
    testing::PrivateXServer hostX("800x600x24"), ctrlX("320x240x24");
    ASSERT_FALSE(hostX.name().empty() || ctrlX.name().empty()) << "Xvfb did not start";
    ASSERT_TRUE(hostX.setLayout("de"));

    struct Stroke {
        int keycode;       // on the controller's keyboard
        const char* text;  // what it types there (Qt's text of the press)
        bool composes = false;
        bool held = false;  // stays down over the next stroke (AltGr, Shift)
    };
    struct Case {
        ProtocolVersion version;
        const char* controllerLayout;
        std::vector<Stroke> strokes;
        std::u32string arrives;
    };
    const Case cases[] = {
        // German to German at v1: ä ß # y, and @ through AltGr+Q.
        {ProtocolVersion::v1, "de", {{48, "ä"}, {20, "ß"}, {51, "#"}, {29, "z"}, {108, "", true, true}, {24, "@"}},
         U"äß#z@"},
        // French to German with "text": é ç, @ through AltGr+à, then Shift+a.
        {ProtocolVersion::v2, "fr",
         {{11, "é"}, {18, "ç"}, {108, "", true, true}, {19, "@"}, {50, "", false, true}, {24, "A"}}, U"éç@A"},
        // German to German with "text": the same as at v1, now as text.
        {ProtocolVersion::v2, "de", {{48, "ä"}, {20, "ß"}, {51, "#"}, {108, "", true, true}, {24, "@"}}, U"äß#@"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.controllerLayout) + (c.version == ProtocolVersion::v1 ? " v1" : " v2"));
        ASSERT_TRUE(ctrlX.setLayout(c.controllerLayout));
        TargetWindow target;
        ASSERT_TRUE(target.open(hostX.name().c_str()));
        auto screen = platform::makeX11ScreenSource(hostX.name().c_str());
        auto injector = platform::makeX11Injector(hostX.name().c_str());
        ASSERT_TRUE(screen.has_value()) << screen.error().message();
        ASSERT_TRUE(injector.has_value()) << injector.error().message();
        auto media = std::make_shared<StreamingHostMedia>(std::shared_ptr<stream::ScreenSource>(std::move(*screen)),
                                                          std::shared_ptr<input::InputInjector>(std::move(*injector)));
        Peer host("host-pc", network(), media);
        Peer ctrl("ctrl-pc", network(), nullptr, [&](EngineDeps& deps) { deps.protocol.newest = c.version; });
        auto mark = ctrl.log().mark();
        ASSERT_TRUE(ctrl.engine().Connect(loopback(host.listen()), host.code()));
        auto outcome = ctrl.log().waitOutcome(mark);
        ASSERT_TRUE(outcome);
        ASSERT_EQ(outcome->kind, ClientEventKind::connected) << outcome->text;

        // The controller's keyboard: each key's code from the controller's own layout.
        Display* keyboard = XOpenDisplay(ctrlX.name().c_str());
        ASSERT_NE(keyboard, nullptr);
        {
            platform::XkbKeys layout(keyboard);
            app::KeyRouter router;
            const bool textOn = ctrl.engine().SessionHas(Feature::text);
            EXPECT_EQ(textOn, c.version == ProtocolVersion::v2);
            auto send = [&](const std::vector<InputEvent>& events) {
                for (const InputEvent& e : events) ASSERT_TRUE(ctrl.engine().SendInput(e)) << e.Text;
            };
            std::vector<app::LocalKey> held;
            for (const Stroke& s : c.strokes) {
                app::LocalKey k{layout.virtualKey(static_cast<KeyCode>(s.keycode)),
                                static_cast<std::uint16_t>(s.keycode - 8), s.text, false, s.composes};
                send(router.press(k, textOn));
                if (s.held) {
                    held.push_back(k);
                    continue;
                }
                send(router.release(k, textOn));
                for (auto h = held.rbegin(); h != held.rend(); ++h) send(router.release(*h, textOn));
                held.clear();
            }
        }
        XCloseDisplay(keyboard);
        // F12 marks the end.
        ASSERT_TRUE(ctrl.engine().SendInput({InputKind::key, 0, 0, 0, true, 0x7B}));
        ASSERT_TRUE(ctrl.engine().SendInput({InputKind::key, 0, 0, 0, false, 0x7B}));

        std::u32string got;
        std::map<unsigned, int> down;  // keycode → presses not yet released
        for (;;) {
            auto e = target.next(KeyPress);
            ASSERT_TRUE(e.has_value()) << "no more keys after " << got.size() << " characters";
            char buf[16];
            KeySym sym = NoSymbol;
            XLookupString(&e->xkey, buf, sizeof buf, &sym, nullptr);
            if (sym == XK_F12) break;
            if (IsModifierKey(sym)) continue;
            got += sym < 0x100 ? static_cast<char32_t>(sym) : static_cast<char32_t>(sym & 0xFFFFFF);
        }
        EXPECT_EQ(got, c.arrives);

        // The session ends; nothing stays down on the host.
        auto ending = ctrl.log().mark();
        ctrl.engine().DisconnectClient();
        ASSERT_TRUE(ctrl.log().waitClient(ClientEventKind::disconnected, ending, 30s));
        media.reset();
        bool allUp = false;
        const auto deadline = Clock::now() + 20s;
        while (!allUp && Clock::now() < deadline) {
            char keys[32];
            XQueryKeymap(target.dpy, keys);
            allUp = std::all_of(std::begin(keys), std::end(keys), [](char k) { return k == 0; });
            if (!allUp) target.next(KeyRelease, 100ms);
        }
        EXPECT_TRUE(allUp) << "a key is still held on the host";
    }
}

}  // namespace
}  // namespace brindle
