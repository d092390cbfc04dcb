// The Windows backend against the real system calls. Built for Windows only; CI runs it under
// Wine with DISPLAY naming an X server, so windows, GDI and the pointer are real there too.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/input/injection.h"
#include "core/stream/image.h"
#include "platform/autostart.h"
#include "platform/folders.h"
#include "platform/key_protection.h"
#include "platform/media.h"
#include "platform/single_instance.h"
#include "platform/windows/command.h"
#include "platform/windows/send_input.h"
#include "platform/windows/system_tools.h"
#include "platform/windows/win_text.h"

#include <windows.h>
#include <shellapi.h>

namespace brindle::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using win::CommandResult;

// The records SendInput reads, as 64-bit Windows lays them out; any other size makes every
// call fail.
template <class T>
constexpr bool u32 = sizeof(T) == 4 && std::is_unsigned_v<T>;
template <class T>
constexpr bool i32 = sizeof(T) == 4 && std::is_signed_v<T>;
constexpr INPUT kInput{};
static_assert(sizeof(INPUT) == 40);
static_assert(offsetof(INPUT, type) == 0 && u32<decltype(kInput.type)>);
static_assert(offsetof(INPUT, mi.dx) == 8 && i32<decltype(kInput.mi.dx)>);
static_assert(offsetof(INPUT, mi.dy) == 12 && i32<decltype(kInput.mi.dy)>);
static_assert(offsetof(INPUT, mi.mouseData) == 16 && u32<decltype(kInput.mi.mouseData)>);
static_assert(offsetof(INPUT, mi.dwFlags) == 20 && u32<decltype(kInput.mi.dwFlags)>);
static_assert(offsetof(INPUT, mi.time) == 24 && u32<decltype(kInput.mi.time)>);
static_assert(offsetof(INPUT, mi.dwExtraInfo) == 32 && sizeof(kInput.mi.dwExtraInfo) == sizeof(void*));
static_assert(offsetof(INPUT, ki.wVk) == 8 && sizeof(kInput.ki.wVk) == 2);
static_assert(offsetof(INPUT, ki.wScan) == 10 && sizeof(kInput.ki.wScan) == 2);
static_assert(offsetof(INPUT, ki.dwFlags) == 12 && u32<decltype(kInput.ki.dwFlags)>);
static_assert(offsetof(INPUT, ki.time) == 16 && u32<decltype(kInput.ki.time)>);
static_assert(offsetof(INPUT, ki.dwExtraInfo) == 24 && sizeof(kInput.ki.dwExtraInfo) == sizeof(void*));

std::string why(const Status& s) { return s ? std::string() : s.error().message(); }

// Handles this thread's window messages until `done`; false after ten seconds. Nothing
// signals a moved pointer or pixels reaching the screen, so between looks it waits for the
// next message or a short while.
bool pumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

// ---------------------------------------------------------------------------------------------
// Key protection and the one-instance lock.

TEST(Dpapi, RoundTripsAndRefusesATamperedBlob) {
    auto p = makeKeyProtector();
    const Bytes secret = toBytes("a private key in PKCS #8 form");
    auto wrapped = p->protect(secret);
    ASSERT_TRUE(wrapped) << wrapped.error().message();
    auto back = p->unprotect(*wrapped);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, secret);

    // The last byte checks the whole blob; the other lies in the cipher text or that check.
    for (std::size_t i : {wrapped->size() - 1, wrapped->size() - 30}) {
        Bytes bad = *wrapped;
        bad[i] ^= 0x01;
        EXPECT_FALSE(p->unprotect(bad).has_value()) << "byte " << i;
    }
    EXPECT_EQ(p->protect({}).error().message(), "cannot protect empty data");
}

TEST(SingleInstance, SecondAcquireInTheSameSessionIsRefused) {
    EXPECT_TRUE(acquireSingleInstance());
    // The first call's mutex is still open, so the name already exists.
    EXPECT_FALSE(acquireSingleInstance());
}

// ---------------------------------------------------------------------------------------------
// System tools: what reg.exe and netsh are asked, through a runner that records.

using Calls = std::vector<std::vector<std::wstring>>;  // program, then its arguments

// Answers each command with the next scripted reply (exit status 0 once they run out).
struct RecordingRunner {
    std::vector<Result<CommandResult>> replies;
    Calls calls;

    win::CommandRunner runner() {
        return [this](const std::wstring& program, const std::vector<std::wstring>& args) -> Result<CommandResult> {
            calls.push_back({program});
            calls.back().insert(calls.back().end(), args.begin(), args.end());
            if (calls.size() > replies.size()) return CommandResult{};
            return replies[calls.size() - 1];
        };
    }
};

const std::wstring kRunKey = L"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::wstring kRunValue = L"CorvanelBrindleTest";

TEST(FirewallRule, ReplacesTheRuleForThePortWhateverTheToolAnswers) {
    RecordingRunner run;
    // No rule to delete yet, and the add failing: neither stops anything nor is reported.
    run.replies = {CommandResult{1, "No rules match."}, fail("cannot start netsh.exe")};
    win::ensureLANFirewallRuleWith(56321, run.runner());
    EXPECT_EQ(run.calls,
              (Calls{
                  {L"netsh.exe", L"advfirewall", L"firewall", L"delete", L"rule", L"name=Corvanel Brindle LAN 56321"},
                  {L"netsh.exe", L"advfirewall", L"firewall", L"add", L"rule", L"name=Corvanel Brindle LAN 56321",
                   L"dir=in", L"action=allow", L"protocol=TCP", L"localport=56321", L"profile=any", L"enable=yes",
                   L"description=Allow LAN remote-support listening on TCP 56321"},
              }));
}

TEST(FirewallRule, OnlyPortsOneTo65535AreAskedFor) {
    struct Case {
        int port;
        std::size_t commands;
    };
    for (Case c : {Case{0, 0}, Case{-1, 0}, Case{65536, 0}, Case{1, 2}, Case{65535, 2}}) {
        RecordingRunner run;
        win::ensureLANFirewallRuleWith(c.port, run.runner());
        ASSERT_EQ(run.calls.size(), c.commands) << c.port;
        if (c.commands != 0) {
            EXPECT_EQ(run.calls[1][9], L"localport=" + std::to_wstring(c.port));
        }
    }
}

TEST(AutoStartCommands, AskRegExeAndDecideByExitStatusAlone) {
    const auto exe = executablePath();
    ASSERT_TRUE(exe.has_value());
    auto add = [&](const wchar_t* flag) {
        return std::vector<std::wstring>{L"reg.exe", L"ADD",    kRunKey, L"/v", kRunValue, L"/t", L"REG_SZ", L"/d",
                                         L"\"" + exe->wstring() + L"\" " + flag, L"/f"};
    };
    const std::vector<std::wstring> query{L"reg.exe", L"QUERY", kRunKey, L"/v", kRunValue};
    const std::vector<std::wstring> del{L"reg.exe", L"DELETE", kRunKey, L"/v", kRunValue, L"/f"};
    struct Case {
        const char* name;
        bool enable, kiosk;
        std::vector<Result<CommandResult>> replies;
        Calls calls;
        std::string error;  // what the error starts with; empty for success
    };
    const Case cases[] = {
        {"enable", true, false, {}, {add(L"--background")}, ""},
        {"enable in kiosk mode", true, true, {}, {add(L"--kiosk")}, ""},
        {"add refused", true, false, {CommandResult{1, "\r\nERROR: Access is denied.\r\n"}}, {add(L"--background")},
         "exit status 1: ERROR: Access is denied."},
        {"disable", false, false, {}, {query, del}, ""},
        // Whatever the (translated) words, a failed QUERY means there is nothing to remove.
        {"disable when absent", false, true, {CommandResult{1, "Erreur : valeur introuvable"}}, {query}, ""},
        {"delete refused", false, false, {CommandResult{0, ""}, CommandResult{5, "denied"}}, {query, del},
         "exit status 5"},
        {"tool missing", false, false, {fail("cannot start reg.exe")}, {query}, "cannot start reg.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingRunner run;
        run.replies = c.replies;
        const Status s = win::setAutoStartWith(c.enable, c.kiosk, run.runner());
        EXPECT_EQ(run.calls, c.calls);
        if (c.error.empty()) {
            EXPECT_TRUE(s) << why(s);
        } else {
            EXPECT_THAT(why(s), StartsWith(c.error));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The real tools: reg.exe and cmd.exe from the system folder (Wine's own under CI).

TEST(SystemCommand, RunsFromTheSystemFolderWithOutputAndExitStatus) {
    auto echo = win::runSystemCommand(L"cmd.exe", {L"/c", L"echo", L"corvanel"});
    ASSERT_TRUE(echo) << echo.error().message();
    EXPECT_EQ(echo->exitCode, 0u);
    EXPECT_THAT(echo->output, HasSubstr("corvanel"));

    auto exit3 = win::runSystemCommand(L"cmd.exe", {L"/c", L"exit", L"3"});
    ASSERT_TRUE(exit3) << exit3.error().message();
    EXPECT_EQ(exit3->exitCode, 3u);

    wchar_t folder[MAX_PATH];
    const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    ASSERT_GT(n, 0u);
    auto missing = win::runSystemCommand(L"brindle-no-such-tool.exe", {});
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.error().message(),
                StartsWith("cannot start " + win::utf8(std::wstring(folder, n)) + "\\brindle-no-such-tool.exe"));
}

TEST(SystemCommand, QuotingSplitsBackIntoTheSameArguments) {
    struct Case {
        std::vector<std::wstring> args;
        std::wstring line;
    };
    const Case cases[] = {
        {{L"ADD", L"/v"}, L"ADD /v"},
        {{L""}, LR"("")"},
        {{L"two words", L"tab\there"}, L"\"two words\" \"tab\there\""},
        {{LR"(say "hi")"}, LR"("say \"hi\"")"},
        {{LR"(a\"b)"}, LR"("a\\\"b")"},                // the backslash before a quote doubled
        {{LR"(C:\dir\)"}, LR"(C:\dir\)"},              // nothing to quote: left as it is
        {{LR"(C:\my dir\)"}, LR"("C:\my dir\\")"},     // doubled before the closing quote
        {{LR"(C:\my dir\\)"}, LR"("C:\my dir\\\\")"},
        {{LR"(a\\b c)"}, LR"("a\\b c")"},              // not before a quote: single as they are
        {{LR"("C:\p q\x.exe" --kiosk)"}, LR"("\"C:\p q\x.exe\" --kiosk")"},
    };
    for (const Case& c : cases) {
        const std::wstring line = win::quoteCommandLine(c.args);
        EXPECT_EQ(line, c.line);
        // What the started program's runtime makes of it.
        int argc = 0;
        LPWSTR* argv = CommandLineToArgvW((L"tool.exe " + line).c_str(), &argc);
        ASSERT_NE(argv, nullptr);
        EXPECT_EQ(std::vector<std::wstring>(argv + 1, argv + argc), c.args) << win::utf8(line);
        LocalFree(argv);
    }
}

// Writes the user's Run value through the real reg.exe and takes it away again.
class AutoStart : public ::testing::Test {
protected:
    void TearDown() override { (void)setAutoStart(false, false); }

    CommandResult query() {
        auto r = win::runSystemCommand(L"reg.exe", {L"QUERY", kRunKey, L"/v", kRunValue});
        EXPECT_TRUE(r) << r.error().message();
        return r.value_or(CommandResult{99, {}});
    }
};

TEST_F(AutoStart, WritesReplacesAndRemovesTheRunValue) {
    const auto exe = executablePath();
    ASSERT_TRUE(exe.has_value());
    const std::string quoted = "\"" + win::utf8(exe->wstring()) + "\" ";
    struct Case {
        bool kiosk;
        const char* flag;
        const char* other;
    };
    for (Case c : {Case{false, "--background", "--kiosk"}, Case{true, "--kiosk", "--background"}}) {
        SCOPED_TRACE(c.flag);
        const Status s = setAutoStart(true, c.kiosk);
        ASSERT_TRUE(s) << why(s);
        const CommandResult r = query();
        EXPECT_EQ(r.exitCode, 0u);
        EXPECT_THAT(r.output, HasSubstr(quoted + c.flag));
        EXPECT_THAT(r.output, Not(HasSubstr(c.other)));
    }
    Status s = setAutoStart(false, false);
    EXPECT_TRUE(s) << why(s);
    EXPECT_NE(query().exitCode, 0u);
    s = setAutoStart(false, false);  // already absent
    EXPECT_TRUE(s) << why(s);
}

// ---------------------------------------------------------------------------------------------
// Input: the real pointer moved through SendInput and through the SetCursorPos fallback.

// The system's calls with the fallbacks counted instead of made: these tests are about
// SendInput itself.
class SendInputOnly final : public win::SendInputCalls {
public:
    explicit SendInputOnly(int& fallbacks) : fallbacks_(fallbacks) {}

    std::pair<std::int64_t, std::int64_t> screenSize() override { return real_->screenSize(); }
    bool sendMouse(const win::MouseInput& in) override { return real_->sendMouse(in); }
    void setCursorPos(std::int64_t, std::int64_t) override { ++fallbacks_; }
    void mouseEvent(std::uint32_t, std::uint32_t) override { ++fallbacks_; }
    std::uint16_t mapVirtualKey(std::uint16_t vk) override { return real_->mapVirtualKey(vk); }
    bool sendKey(const win::KeyInput& in) override { return real_->sendKey(in); }
    void keybdEvent(std::uint8_t, std::uint16_t, std::uint32_t) override { ++fallbacks_; }

private:
    std::unique_ptr<win::SendInputCalls> real_ = win::makeUser32Calls();
    int& fallbacks_;
};

struct Point {
    std::int64_t x, y;
};

// Each differs from the one before, and the first from where the pointer starts (the middle).
// Low coordinates other than 0 are left out: Wine maps absolute units to pixels by truncating
// (units × size) / 65536, which puts some of them one pixel short.
std::vector<Point> targets(std::int64_t w, std::int64_t h) {
    return {{w / 3, 2 * h / 3}, {0, 0}, {w - 1, h - 1}, {w / 2, h / 2}, {w - 1, 0}};
}

::testing::AssertionResult pointerReaches(Point p) {
    POINT at{};
    if (pumpUntil([&] { return GetCursorPos(&at) && at.x == p.x && at.y == p.y; }))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pointer at " << at.x << "," << at.y << ", not " << p.x << "," << p.y;
}

TEST(SendInput, AbsoluteMovesLandOnThePixel) {
    int fallbacks = 0;
    win::SendInputInjector inj(std::make_unique<SendInputOnly>(fallbacks));
    const Rect desk = inj.desktop();
    const std::int64_t w = rectWidth(desk), h = rectHeight(desk);
    ASSERT_EQ(w, GetSystemMetrics(SM_CXSCREEN));
    ASSERT_EQ(h, GetSystemMetrics(SM_CYSCREEN));
    ASSERT_GT(w, 1);
    ASSERT_GT(h, 1);
    for (Point p : targets(w, h)) {
        ASSERT_TRUE(inj.movePointer(static_cast<std::int32_t>(p.x), static_cast<std::int32_t>(p.y)));
        EXPECT_EQ(fallbacks, 0) << "SendInput refused the move";
        EXPECT_TRUE(pointerReaches(p));
    }
}

TEST(SendInput, CursorFallbackMovesThePointer) {
    auto calls = win::makeUser32Calls();
    const auto [w, h] = calls->screenSize();
    for (Point p : targets(w, h)) {
        calls->setCursorPos(p.x, p.y);
        EXPECT_TRUE(pointerReaches(p));
    }
}

// ---------------------------------------------------------------------------------------------
// Capture: a known picture put on the screen and read back through GDI.

// Three bands, the last a mix whose channels all differ, so a swapped order shows.
constexpr COLORREF kBands[] = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0x12, 0x34, 0x56)};
constexpr int kPicX = 120, kPicY = 90, kBandW = 80, kPicH = 60;

LRESULT CALLBACK paintBands(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg != WM_PAINT) return DefWindowProcW(wnd, msg, wp, lp);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(wnd, &ps);
    for (int i = 0; i < 3; ++i) {
        const RECT r{i * kBandW, 0, (i + 1) * kBandW, kPicH};
        HBRUSH brush = CreateSolidBrush(kBands[i]);
        FillRect(dc, &r, brush);
        DeleteObject(brush);
    }
    EndPaint(wnd, &ps);
    return 0;
}

// A top-most popup over the picture's rectangle, shown without taking the focus.
class BandsWindow {
public:
    BandsWindow() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = paintBands;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kClass;
        RegisterClassW(&wc);
        wnd_ = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kClass, L"", WS_POPUP, kPicX,
                               kPicY, 3 * kBandW, kPicH, nullptr, nullptr, wc.hInstance, nullptr);
        if (wnd_ == nullptr) return;
        ShowWindow(wnd_, SW_SHOWNOACTIVATE);
        UpdateWindow(wnd_);
    }
    ~BandsWindow() {
        if (wnd_ != nullptr) DestroyWindow(wnd_);
        UnregisterClassW(kClass, GetModuleHandleW(nullptr));
    }
    BandsWindow(const BandsWindow&) = delete;
    BandsWindow& operator=(const BandsWindow&) = delete;
    HWND get() const { return wnd_; }

private:
    static constexpr const wchar_t* kClass = L"BrindleTestBands";
    HWND wnd_ = nullptr;
};

// The first pixel inside the bands (two pixels in from their edges) that differs from them;
// empty when all match.
std::string bandMismatch(const stream::RGBAImage& frame) {
    for (int i = 0; i < 3; ++i) {
        const int want[] = {GetRValue(kBands[i]), GetGValue(kBands[i]), GetBValue(kBands[i]), 255};
        for (int y = kPicY + 2; y < kPicY + kPicH - 2; ++y) {
            for (int x = kPicX + i * kBandW + 2; x < kPicX + (i + 1) * kBandW - 2; ++x) {
                const std::uint8_t* p = frame.pixels.data() + static_cast<std::size_t>(y) * frame.stride +
                                        static_cast<std::size_t>(x) * 4;
                if (p[0] != want[0] || p[1] != want[1] || p[2] != want[2] || p[3] != want[3])
                    return "band " + std::to_string(i) + " at " + std::to_string(x) + "," + std::to_string(y) +
                           ": " + std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]) +
                           " " + std::to_string(p[3]);
            }
        }
    }
    return {};
}

TEST(GdiCapture, ReadsTheScreenInRGBAOrderAtItsFullSize) {
    const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
    ASSERT_GE(sw, kPicX + 3 * kBandW);
    ASSERT_GE(sh, kPicY + kPicH);
    BandsWindow window;
    ASSERT_NE(window.get(), nullptr) << "CreateWindowExW failed: " << GetLastError();

    auto source = makeScreenSource();
    ASSERT_TRUE(source) << source.error().message();
    EXPECT_EQ((*source)->screenSize(), std::make_pair(std::int64_t{sw}, std::int64_t{sh}));

    // The window reaches the screen some time after it painted, so read until it shows.
    stream::RGBAImage frame;
    std::string mismatch = "no capture";
    const bool shown = pumpUntil([&] {
        const stream::CaptureResult r = (*source)->capture(frame, 0, 0, false);
        if (!r.ok()) {
            mismatch = r.error().message();
            return false;
        }
        mismatch = bandMismatch(frame);
        return mismatch.empty();
    });
    EXPECT_TRUE(shown) << mismatch;
    EXPECT_EQ(frame.width, sw);
    EXPECT_EQ(frame.height, sh);
}

}  // namespace
}  // namespace brindle::platform
