// brindle-cli against a host with two monitors on a private X server: the controller lists
// them, picks the second, and its snapshot and click are that monitor's.
#include <gtest/gtest.h>

#include "cli_user.h"
#include "png_file.h"
#include "platform/network.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/x_desk.h"

// Xlib last: its macros would clash with the names above.
#include <X11/Xlib.h>
#include <csignal>

namespace brindle {
namespace {

using namespace std::chrono_literals;

// Host and controller run as separate processes. The proof comes from two sides: the colour in the
// controller's saved picture tells which monitor was streamed, and the pointer position read back
// from the X server tells where the click landed.
TEST(CliMonitors, ConnectListsPicksTheSecondMonitorAndClicksOnIt) {
    if (!testing::haveXvfb()) GTEST_SKIP() << "Xvfb is not installed";
    testing::PrivateXServer server("3840x1080x24");
    ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
    // Kept open for the whole test: the server would start afresh without the monitors.
    Display* dpy = XOpenDisplay(server.name().c_str());
    ASSERT_NE(dpy, nullptr);
    // The two monitors split the single 3840-pixel screen: x 0 to 1919 and x 1920 to 3839. Only
    // the first is primary, so picking monitor 2 cannot pass by falling back to the primary one.
    ASSERT_TRUE(testing::setMonitors(server.name(), {{"LEFT-1", 0, 0, 1920, 1080, true},
                                                     {"RIGHT-1", 1920, 0, 1920, 1080, false}}));
    const Window win = testing::coverScreen(dpy);
    GC gc = XCreateGC(dpy, win, 0, nullptr);
    // The halves differ strongly in red (0xC0 against 0x30) and in blue (0x20 against 0xD0), so
    // these two channels are enough to tell them apart later.
    XSetForeground(dpy, gc, 0xC03020);
    XFillRectangle(dpy, win, gc, 0, 0, 1920, 1080);
    XSetForeground(dpy, gc, 0x3040D0);
    XFillRectangle(dpy, win, gc, 1920, 0, 1920, 1080);
    XFreeGC(dpy, gc);
    // Xlib queues drawing requests. Without this the host could start capturing before the server
    // has painted the colours.
    XSync(dpy, False);

    testing::TempDir tmp;
    auto env = testing::cliUserEnvironment(tmp.path());
    // A copy, so that the private server's DISPLAY goes to the host and the controller's
    // environment stays as it was.
    auto hostEnv = env;
    hostEnv["DISPLAY"] = server.name();
    const int port = [] {
        auto probe = platform::makeNetwork()->listen("127.0.0.1", 0);
        return probe ? (*probe)->port() : 0;
    }();
    ASSERT_NE(port, 0);
    testing::ChildProcess host(BRINDLE_CLI_PATH, {"host", "--config-dir", (tmp / "host").string(), "--port",
                                                  std::to_string(port), "--source", "screen"},
                               hostEnv);
    auto codeLine = host.waitForLine("One-time password: ");
    ASSERT_TRUE(codeLine && host.waitForLine("host: Ready on this network")) << host.output();
    const std::string code = codeLine->substr(codeLine->find(": ") + 2);

    auto snapshot = tmp / "second.png";
    auto r = testing::runProcess(BRINDLE_CLI_PATH,
                                 {"connect", "127.0.0.1:" + std::to_string(port), "--code", code, "--config-dir",
                                  (tmp / "ctrl").string(), "--seconds", "2", "--list-monitors", "--monitor", "2",
                                  "--click", "5000,5000", "--snapshot", snapshot.string()},
                                 env);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("client: monitor 1: LEFT-1 1920x1080 at 0,0, primary\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("client: monitor 2: RIGHT-1 1920x1080 at 1920,0\n"), std::string::npos) << r.out;
    auto png = testing::readPng(snapshot);
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(std::make_pair(png->width, png->height), std::make_pair(1920, 1080));
    // The middle pixel of a 1920x1080 picture, three bytes a pixel: (540 * 1920 + 960) * 3 =
    // 3113280.
    const std::uint8_t* p = png->rgb.data() + (std::size_t(540) * 1920 + 960) * 3;
    // The margin of 16 allows for small colour changes on the way, yet the left half's red of 0xC0
    // stays far outside it.
    EXPECT_NEAR(p[0], 0x30, 16);
    EXPECT_NEAR(p[2], 0xD0, 16);
    Window root, child;
    int rx = 0, ry = 0, wx, wy;
    unsigned mask;
    // Coordinates are asked relative to the root window, so the monitor's offset counts: 1920 +
    // 1920 * 5000 / 10000 = 2880 across, and 1080 * 5000 / 10000 = 540 down.
    XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rx, &ry, &wx, &wy, &mask);
    EXPECT_EQ(std::make_pair(rx, ry), std::make_pair(2880, 540)) << "the click at the second monitor's centre";

    // A monitor the host does not have ends the session with a clear line.
    auto missing = testing::runProcess(BRINDLE_CLI_PATH,
                                       {"connect", "127.0.0.1:" + std::to_string(port), "--config-dir",
                                        (tmp / "ctrl").string(), "--monitor", "7"},
                                       env);
    // No code was given: the first run paired this controller directory. An unknown monitor number
    // gives 1, while a malformed one below gives 2.
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("client: the remote computer has no monitor 7 (it has 1, 2)"), std::string::npos)
        << missing.err;
    auto bad = testing::runProcess(BRINDLE_CLI_PATH, {"connect", "127.0.0.1:1", "--monitor", "left"}, env);
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("--monitor needs a monitor's number or all"), std::string::npos) << bad.err;

    host.signal(SIGTERM);
    EXPECT_EQ(host.wait(), 0);
    XCloseDisplay(dpy);
}

}  // namespace
}  // namespace brindle
