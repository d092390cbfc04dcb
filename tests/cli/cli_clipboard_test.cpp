// Two brindle-cli programs, each on a private X server of its own so their clipboards are
// apart: what xclip puts on one display's clipboard is what xclip reads on the other, both ways,
// for a non-ASCII line and a 5 MiB text (served and read in INCR pieces).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cli_user.h"
#include "platform/network.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/x_server.h"

// Xlib last: its macros would clash with the names above.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>

namespace brindle {
namespace {

using namespace std::chrono_literals;

// Tells when a display's CLIPBOARD gets a new owner.
class OwnerWatch {
public:
    explicit OwnerWatch(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {
        if (!dpy_ || !XFixesQueryExtension(dpy_, &base_, &errors_)) return;
        clipboard_ = XInternAtom(dpy_, "CLIPBOARD", False);
        XFixesSelectSelectionInput(dpy_, DefaultRootWindow(dpy_), clipboard_, XFixesSetSelectionOwnerNotifyMask);
        XSync(dpy_, False);
    }
    ~OwnerWatch() {
        if (dpy_) XCloseDisplay(dpy_);
    }
    bool ok() const { return dpy_ && clipboard_ != None; }
    // Forgets the changes so far.
    void reset() {
        while (XPending(dpy_) > 0) {
            XEvent ev;
            XNextEvent(dpy_, &ev);
        }
    }
    // True once the owner changed after the last reset (or wait).
    bool wait(std::chrono::seconds timeout = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            while (XPending(dpy_) > 0) {
                XEvent ev;
                XNextEvent(dpy_, &ev);
                if (ev.type == base_ + XFixesSelectionNotify) return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd fd{ConnectionNumber(dpy_), POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(left.count()));
        }
    }

private:
    Display* dpy_;
    int base_ = 0, errors_ = 0;
    Atom clipboard_ = None;
};

bool haveXclip() { return testing::runProcess("/bin/sh", {"-c", "command -v xclip"}).exitCode == 0; }

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// xclip serves the copy in the foreground until it is ended with the test.
std::unique_ptr<testing::ChildProcess> copy(const std::string& display, const std::filesystem::path& file) {
    return std::make_unique<testing::ChildProcess>(
        "/bin/sh", std::vector<std::string>{"-c", "exec xclip -quiet -display " + display + " -selection clipboard -i '" +
                                                      file.string() + "' 2>/dev/null"});
}

std::string paste(const std::string& display, const std::filesystem::path& file) {
    auto r = testing::runProcess("/bin/sh", {"-c", "xclip -display " + display + " -selection clipboard -o > '" +
                                                       file.string() + "'"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return readFile(file);
}

// Every UTF-8 length, line breaks, exactly `bytes` long.
std::string bigText(std::size_t bytes) {
    const std::string unit = "line \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 of text\n";
    std::string s;
    while (s.size() + unit.size() <= bytes) s += unit;
    s.append(bytes - s.size(), 'z');
    return s;
}

TEST(CliClipboard, CopiesTextBothWaysBetweenTwoDisplays) {
    if (!testing::haveXvfb()) GTEST_SKIP() << "Xvfb is not installed";
    if (!haveXclip()) GTEST_SKIP() << "xclip is not installed";
    testing::PrivateXServer hostX("640x480x24"), ctrlX("640x480x24");
    ASSERT_FALSE(hostX.name().empty() || ctrlX.name().empty()) << "Xvfb did not start";
    OwnerWatch hostOwner(hostX.name()), ctrlOwner(ctrlX.name());
    ASSERT_TRUE(hostOwner.ok() && ctrlOwner.ok());

    testing::TempDir tmp;
    auto env = testing::cliUserEnvironment(tmp.path());
    auto hostEnv = env, ctrlEnv = env;
    hostEnv["DISPLAY"] = hostX.name();
    ctrlEnv["DISPLAY"] = ctrlX.name();
    const int port = [] {
        auto probe = platform::makeNetwork()->listen("127.0.0.1", 0);
        return probe ? (*probe)->port() : 0;
    }();
    ASSERT_NE(port, 0);
    testing::ChildProcess host(BRINDLE_CLI_PATH, {"host", "--config-dir", (tmp / "host").string(), "--listen",
                                                  "127.0.0.1", "--port", std::to_string(port), "--source",
                                                  "test-pattern"},
                               hostEnv);
    auto codeLine = host.waitForLine("One-time password: ");
    ASSERT_TRUE(codeLine && host.waitForLine("host: Ready on this network")) << host.output();
    const std::string code = codeLine->substr(codeLine->find(": ") + 2);
    testing::ChildProcess ctrl(BRINDLE_CLI_PATH,
                               {"connect", "127.0.0.1:" + std::to_string(port), "--code", code, "--config-dir",
                                (tmp / "ctrl").string(), "--share-clipboard", "--clipboard-print"},
                               ctrlEnv);
    ASSERT_TRUE(ctrl.waitForLine("client: Connected securely to")) << ctrl.output();
    ASSERT_TRUE(host.waitForLine("host: Connected: "));

    struct Case {
        const char* name;
        std::string text;
        bool fromHost;
        const char* line;  // what the receiving side prints
    } cases[] = {
        {"non-ASCII to the host", "gr\xc3\xbc\xc3\x9f dich \xe2\x9c\x93 \xe6\x97\xa5\xe6\x9c\xac", false,
         "host: Clipboard from "},
        {"non-ASCII to the controller", "\xce\xb1\xcf\x80\xcf\x8c \xcf\x84\xce\xbf 82", true, "client: Clipboard from "},
        {"5 MiB to the host", bigText(5 * 1024 * 1024), false, "host: Clipboard from "},
        {"5 MiB to the controller", bigText(5 * 1024 * 1024 - 7), true, "client: Clipboard from "},
    };
    int n = 0;
    std::vector<std::unique_ptr<testing::ChildProcess>> copies;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto in = tmp / ("in" + std::to_string(n));
        const auto out = tmp / ("out" + std::to_string(n++));
        std::ofstream(in, std::ios::binary) << c.text;
        const std::string& from = c.fromHost ? hostX.name() : ctrlX.name();
        const std::string& to = c.fromHost ? ctrlX.name() : hostX.name();
        OwnerWatch& toOwner = c.fromHost ? ctrlOwner : hostOwner;
        toOwner.reset();
        copies.push_back(copy(from, in));
        auto& receiver = c.fromHost ? ctrl : host;
        ASSERT_TRUE(receiver.waitForLine(c.line, 60s)) << host.output() << ctrl.output();
        // The receiving program takes the clipboard of its display, then serves the paste.
        ASSERT_TRUE(toOwner.wait());
        EXPECT_EQ(paste(to, out), c.text);
    }
    // The line of text as the controller printed it.
    EXPECT_NE(ctrl.output().find("client:   \xce\xb1\xcf\x80\xcf\x8c \xcf\x84\xce\xbf 82\n"), std::string::npos)
        << ctrl.output();
    ctrl.signal(SIGINT);
    EXPECT_EQ(ctrl.wait(), 0);
    host.signal(SIGINT);
    EXPECT_EQ(host.wait(), 0);
}

}  // namespace
}  // namespace brindle
