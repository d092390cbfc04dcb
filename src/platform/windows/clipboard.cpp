// The Win32 clipboard on a thread of its own: a message-only window listens with
// AddClipboardFormatListener; a change by another program is read as CF_UNICODETEXT, and an
// item from the peer is put there with SetClipboardData. Text only: images stay on their side.
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/clipboard.h"
#include "platform/windows/win_text.h"

namespace brindle::platform {

namespace {

constexpr UINT kOwnMessage = WM_APP + 1;
constexpr UINT_PTR kRetryTimer = 1;
// Another program may hold the clipboard open for a moment: tried again this often, this many times.
constexpr UINT kRetryMs = 50;
constexpr int kRetries = 20;

class WinClipboard final : public clipboard::Clipboard {
public:
    static Result<std::unique_ptr<clipboard::Clipboard>> open() {
        std::unique_ptr<WinClipboard> c(new WinClipboard());
        std::unique_lock lk(c->mu_);
        c->started_.wait(lk, [&] { return c->ready_; });
        if (!c->hwnd_) {
            lk.unlock();
            c->thread_.join();
            return fail("cannot watch the clipboard: no window for it");
        }
        return std::unique_ptr<clipboard::Clipboard>(std::move(c));
    }

    ~WinClipboard() override {
        if (thread_.joinable()) {
            PostMessageW(hwnd_, WM_CLOSE, 0, 0);
            thread_.join();
        }
    }

    void watch(std::function<void(clipboard::Item)> onChange) override {
        std::lock_guard lk(callMu_);
        watcher_ = std::move(onChange);
    }

    void own(clipboard::Item item) override {
        if (item.format != clipboard::kTextFormat) return;  // no image on this side yet
        {
            std::lock_guard lk(mu_);
            toOwn_ = std::move(item);
        }
        PostMessageW(hwnd_, kOwnMessage, 0, 0);
    }

private:
    WinClipboard() : thread_([this] { run(); }) {}

    static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        auto* self = reinterpret_cast<WinClipboard*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self) {
            switch (msg) {
            case WM_CLIPBOARDUPDATE:
                self->readRetries_ = kRetries;
                self->readChange();
                return 0;
            case kOwnMessage:
                self->ownRetries_ = kRetries;
                self->writeOwned();
                return 0;
            case WM_TIMER:
                KillTimer(hwnd, kRetryTimer);
                if (self->ownRetries_ > 0) self->writeOwned();
                if (self->readRetries_ > 0) self->readChange();
                return 0;
            case WM_CLOSE:
                RemoveClipboardFormatListener(hwnd);
                DestroyWindow(hwnd);
                return 0;
            case WM_DESTROY:
                PostQuitMessage(0);
                return 0;
            default:
                break;
            }
        }
        return DefWindowProcW(hwnd, msg, wp, lp);
    }

    void run() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"CorvanelBrindleClipboard";
        RegisterClassW(&wc);  // fails harmlessly when a second instance registers it again
        HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
        if (hwnd) {
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
            if (!AddClipboardFormatListener(hwnd)) {
                DestroyWindow(hwnd);
                hwnd = nullptr;
            }
        }
        {
            std::lock_guard lk(mu_);
            hwnd_ = hwnd;
            ready_ = true;
        }
        started_.notify_all();
        if (!hwnd) return;
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0) > 0) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }

    // The clipboard held open by someone else: again a little later, a bounded number of times.
    bool openOrRetry(int& retries) {
        if (OpenClipboard(hwnd_)) {
            retries = 0;
            return true;
        }
        if (--retries > 0) SetTimer(hwnd_, kRetryTimer, kRetryMs, nullptr);
        return false;
    }

    void readChange() {
        // Our own SetClipboardData: what the peer gave us, never sent back.
        if (GetClipboardOwner() == hwnd_) {
            readRetries_ = 0;
            return;
        }
        if (!IsClipboardFormatAvailable(CF_UNICODETEXT)) {
            readRetries_ = 0;
            return;
        }
        if (!openOrRetry(readRetries_)) return;
        std::optional<std::string> text;
        if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
            const SIZE_T bytes = GlobalSize(h);
            if (const auto* p = static_cast<const wchar_t*>(GlobalLock(h))) {
                // Up to the terminator, within the block and the read bound.
                std::size_t n = 0;
                const std::size_t max = std::min<std::size_t>(bytes / sizeof(wchar_t), kMaxClipboardRead / 2);
                while (n < max && p[n] != L'\0') ++n;
                text = win::utf8(std::wstring(p, n));
                GlobalUnlock(h);
            }
        }
        CloseClipboard();
        if (!text || text->empty()) return;
        clipboard::Item item{std::string(clipboard::kTextFormat), Bytes(text->begin(), text->end())};
        std::lock_guard lk(callMu_);
        if (watcher_) watcher_(std::move(item));
    }

    void writeOwned() {
        std::optional<clipboard::Item> item;
        {
            std::lock_guard lk(mu_);
            item = toOwn_;
        }
        if (!item) {
            ownRetries_ = 0;
            return;
        }
        if (!openOrRetry(ownRetries_)) return;
        {
            std::lock_guard lk(mu_);
            toOwn_.reset();
        }
        const std::wstring w =
            win::wide(std::string(reinterpret_cast<const char*>(item->data.data()), item->data.size()));
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (w.size() + 1) * sizeof(wchar_t));
        if (block) {
            if (auto* p = static_cast<wchar_t*>(GlobalLock(block))) {
                std::copy(w.begin(), w.end(), p);
                p[w.size()] = L'\0';
                GlobalUnlock(block);
            }
            EmptyClipboard();  // makes this window the owner
            // The clipboard owns the block once it is set.
            if (!SetClipboardData(CF_UNICODETEXT, block)) GlobalFree(block);
        }
        CloseClipboard();
    }

    std::mutex mu_;
    std::condition_variable started_;
    bool ready_ = false;                      // under mu_
    HWND hwnd_ = nullptr;                     // set once, before ready_
    std::optional<clipboard::Item> toOwn_;    // under mu_
    std::mutex callMu_;                       // held while the watcher runs
    std::function<void(clipboard::Item)> watcher_;  // under callMu_
    // The window thread's.
    int readRetries_ = 0, ownRetries_ = 0;
    std::thread thread_;  // last: started once the members above exist
};

}  // namespace

Result<std::unique_ptr<clipboard::Clipboard>> makeClipboard() { return WinClipboard::open(); }

}  // namespace brindle::platform
