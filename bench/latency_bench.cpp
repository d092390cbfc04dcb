// End-to-end latency on loopback: from an input event leaving the controller to the first
// decoded frame on the controller that shows its effect. The host's screen is either the
// generated test pattern (which draws each click at once) or the real X11 screen with a window
// that changes colour when clicked.
//
//   latency_bench [--source test-pattern|x11] [--samples N]
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/config/config_store.h"
#include "core/engine/remote_engine.h"
#include "core/host/streaming_media.h"
#include "core/host/test_pattern.h"
#include "platform/key_protection.h"
#include "platform/media.h"
#include "platform/network.h"

// Xlib last: its macros (Status, None, Bool) would clash with our names.
#include <X11/Xlib.h>
#undef Status

namespace {

using namespace brindle;
using namespace brindle::config;
using namespace brindle::engine;
using namespace brindle::host;
using namespace brindle::protocol;
using namespace brindle::stream;
using namespace std::chrono_literals;

// Members are destroyed in reverse order: the engine first, then the store it refers to, then the
// protector the store points at.
struct Side {
    std::filesystem::path dir;
    std::unique_ptr<KeyProtector> protector;
    std::unique_ptr<ConfigStore> store;
    std::unique_ptr<RemoteEngine> engine;
};

// The process ID in the name keeps runs at the same time apart; `name` separates host from
// controller.
std::filesystem::path tempDir(const char* name) {
    auto d = std::filesystem::temp_directory_path() / ("brindle-bench-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::create_directories(d);
    return d;
}

// The host is given media to stream; the controller passes null, as it only receives.
Side makeSide(const char* name, net::Network& net, EngineCallbacks cb, std::shared_ptr<HostMedia> media) {
    Side s;
    s.dir = tempDir(name);
    s.protector = platform::makeKeyProtector(s.dir / "keys");
    ConfigOptions o;
    o.directory = s.dir / "config";
    o.protector = s.protector.get();
    o.hostName = name;
    s.store = ConfigStore::NewConfigStore(std::move(o)).value();
    s.engine = RemoteEngine::NewRemoteEngine(*s.store, std::move(cb), {&net, std::move(media), {}}).value();
    return s;
}

// The newest frame, with a wait for one that matches.
struct FrameBox {
    std::mutex mu;
    std::condition_variable cv;
    std::shared_ptr<const RemoteFrame> latest;
    // The predicate runs under the lock and sees just the newest frame, so a frame replaced before
    // the waiter wakes goes untested. That suits a change that stays on the screen. Gives false on
    // timeout; no frame yet counts as no match.
    bool waitFor(const std::function<bool(const RemoteFrame&)>& pred, std::chrono::milliseconds timeout) {
        std::unique_lock lk(mu);
        return cv.wait_for(lk, timeout, [&] { return latest && pred(*latest); });
    }
};

// Each channel may be off by up to 39, since the picture has been through a codec. Pixels are in
// B, G, R, A order, so red is p[2]. A point outside the frame is no match.
bool isColour(const RemoteFrame& f, int x, int y, int r, int g, int b) {
    if (x < 0 || y < 0 || x >= f.Width || y >= f.Height) return false;
    const std::uint8_t* p = f.BGRA.data() + (std::size_t(y) * f.Width + x) * 4;
    return std::abs(p[2] - r) < 40 && std::abs(p[1] - g) < 40 && std::abs(p[0] - b) < 40;
}

// A window filling the screen that turns red or blue on each click, for the X11 run.
class ClickWindow {
public:
    bool open() {
        dpy_ = XOpenDisplay(nullptr);
        if (!dpy_) return false;
        int s = DefaultScreen(dpy_);
        win_ = XCreateSimpleWindow(dpy_, RootWindow(dpy_, s), 0, 0, DisplayWidth(dpy_, s), DisplayHeight(dpy_, s), 0, 0,
                                   0x202020);
        XSelectInput(dpy_, win_, ButtonPressMask | ExposureMask);
        XMapRaised(dpy_, win_);
        XSync(dpy_, False);
        gc_ = XCreateGC(dpy_, win_, 0, nullptr);
        // Started last, when display, window and graphics context are all set, since the thread
        // uses them at once.
        thread_ = std::thread([this] { loop(); });
        return true;
    }
    // The thread blocks in XNextEvent and would not notice stop_ by itself. So the flag is set
    // first, then an Expose event is sent to wake it, and the display is closed after the thread
    // has ended. A null display means open failed and no thread exists.
    ~ClickWindow() {
        if (!dpy_) return;
        stop_ = true;
        XEvent e{};
        e.type = Expose;
        XSendEvent(dpy_, win_, False, ExposureMask, &e);
        XFlush(dpy_);
        thread_.join();
        XCloseDisplay(dpy_);
    }

private:
    // Each press flips the colour, starting with red, and fills an 80 × 80 square centred on the
    // click. main expects red on even samples and blue on odd ones, so presses and samples have to
    // stay in step, one for one.
    void loop() {
        bool red = false;
        while (!stop_) {
            XEvent e;
            XNextEvent(dpy_, &e);
            if (e.type == ButtonPress) {
                red = !red;
                XSetForeground(dpy_, gc_, red ? 0xFF0000 : 0x0000FF);
                XFillRectangle(dpy_, win_, gc_, e.xbutton.x - 40, e.xbutton.y - 40, 80, 80);
                XFlush(dpy_);
            }
        }
    }
    Display* dpy_ = nullptr;
    Window win_ = 0;
    GC gc_{};
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

}  // namespace

int main(int argc, char** argv) {
    std::string source = "test-pattern";
    int samples = 200;
    // Arguments are read in pairs of option and value; a last one without a partner is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--source")) source = argv[i + 1];
        if (!std::strcmp(argv[i], "--samples")) samples = std::atoi(argv[i + 1]);
    }
    // Has to come before the other Xlib calls: ClickWindow uses one display connection from two
    // threads, its loop and its destructor.
    XInitThreads();
    auto net = platform::makeNetwork();
    std::shared_ptr<HostMedia> media;
    std::unique_ptr<ClickWindow> window;
    if (source == "x11") {
        window = std::make_unique<ClickWindow>();
        auto screen = platform::makeScreenSource();
        auto injector = platform::makeInjector();
        if (!window->open() || !screen || !injector) {
            std::fprintf(stderr, "no X display to measure on\n");
            return 1;
        }
        media = std::make_shared<StreamingHostMedia>(std::shared_ptr<ScreenSource>(std::move(*screen)),
                                                     std::shared_ptr<input::InputInjector>(std::move(*injector)));
    } else {
        // One object is both the screen and the injector, so a click put in shows up in the
        // pictures it gives out.
        auto desk = std::make_shared<TestPatternDesk>(1920, 1080, false);
        media = std::make_shared<StreamingHostMedia>(desk, desk);
    }

    FrameBox box;
    EngineCallbacks ccb;
    // Only the pointer changes hands; the pixels are not copied on the engine's thread.
    ccb.Frame = [&](std::shared_ptr<const RemoteFrame> f) {
        std::lock_guard lk(box.mu);
        box.latest = std::move(f);
        box.cv.notify_all();
    };
    OneShot connected;
    ccb.Event = [&](const EngineEvent& e) {
        if (const auto* s = std::get_if<ClientSessionChanged>(&e); s && s->open) connected.set();
    };
    Side host = makeSide("host", *net, {}, media);
    Side ctrl = makeSide("ctrl", *net, ccb, nullptr);
    // Gives a port from 47000 to 48999 by process ID, so that runs side by side tend not to meet.
    if (!host.engine->StartListener(47000 + ::getpid() % 2000)) return 1;
    int port = host.engine->BoundPort();
    auto code = host.engine->CurrentPairCode().first;
    // Waits for a frame 1920 wide as well as for the session, because the click positions below
    // are worked out for 1920 × 1080.
    if (!ctrl.engine->Connect("127.0.0.1:" + std::to_string(port), code) || !connected.waitUntil(Clock::now() + 20s) ||
        !box.waitFor([](const RemoteFrame& f) { return f.Width == 1920; }, 20s)) {
        std::fprintf(stderr, "session did not start\n");
        return 1;
    }

    std::vector<double> ms;
    int missed = 0;
    auto benchStart = Clock::now();
    // The first clicks warm up encoder and decoder pools and caches; they are not counted.
    constexpr int kWarmUp = 5;
    for (int i = 0; i < samples + kWarmUp; ++i) {
        // A fresh spot each time, on a grid that keeps clicks apart.
        int gx = 100 + (i * 137) % 1700, gy = 100 + (i * 71) % 850;
        // Input positions are in ten-thousandths of the screen. Converting back with the same
        // rounding gives the pixel that is really clicked: x 100 becomes 520, then 99.
        std::int64_t nx = gx * 10000 / 1920, ny = gy * 10000 / 1080;
        int px = int(nx * 1920 / 10000), py = int(ny * 1080 / 10000);
        // The X11 window alternates its colours, so the previous click's colour cannot pass for
        // this one's. The test pattern is checked for red each time.
        bool wantRed = source != "x11" || i % 2 == 0;
        auto start = Clock::now();
        (void)ctrl.engine->SendInput({InputKind::button, nx, ny, 1, true});
        bool seen = box.waitFor(
            [&](const RemoteFrame& f) {
                return wantRed ? isColour(f, px + 6, py + 6, 255, 0, 0) : isColour(f, px + 6, py + 6, 0, 0, 255);
            },
            2000ms);
        // Read before the release is sent, so the sample covers the press alone. A timeout also
        // yields a number here, but it is counted as missed and kept out of the percentiles.
        auto took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        (void)ctrl.engine->SendInput({InputKind::button, nx, ny, 1, false});
        if (std::getenv("BRINDLE_BENCH_TRACE") && took > 20)
            std::printf("slow sample %d: %.1f ms at %.0f ms\n", i, took,
                        std::chrono::duration<double, std::milli>(start - benchStart).count());
        if (i < kWarmUp) {
        } else if (seen) {
            ms.push_back(took);
        } else {
            ++missed;
        }
        std::this_thread::sleep_for(20ms);
    }
    ctrl.engine->Close();
    host.engine->Close();
    std::sort(ms.begin(), ms.end());
    // The index is p times the count, rounded down and held to the last element; with 200 samples
    // the median is element 100.
    auto pct = [&](double p) { return ms.empty() ? 0.0 : ms[std::min(ms.size() - 1, std::size_t(p * ms.size()))]; };
    std::printf("source=%s samples=%zu missed=%d median_ms=%.2f p90_ms=%.2f p99_ms=%.2f max_ms=%.2f\n", source.c_str(),
                ms.size(), missed, pct(0.5), pct(0.9), pct(0.99), ms.empty() ? 0.0 : ms.back());
    // The engines go before their folders, which hold their configuration and keys.
    ctrl.engine.reset();
    host.engine.reset();
    std::filesystem::remove_all(host.dir);
    std::filesystem::remove_all(ctrl.dir);
    return 0;
}
