#include "app/ui/ui_fixture.h"

#include <QCoreApplication>
#include <QTest>

#include "app/state/address_book.h"
#include "app/ui/main_window.h"
#include "support/engine_peer.h"
#include "platform/key_protection.h"

namespace brindle::app::testing {

UiFixture::UiFixture(std::string name)
    : state_([this](const std::string& id) {
                 auto d = store_ ? store_->FindTrusted(id, config::DeviceRole::host) : std::nullopt;
                 return d ? displayName(*d) : std::string();
             }),
      bridge_(state_) {
    protector_ = platform::makeKeyProtector(dir_ / "keys");
    config::ConfigOptions o;
    o.directory = dir_ / "config";
    o.protector = protector_.get();
    o.hostName = std::move(name);
    store_ = std::move(*config::ConfigStore::NewConfigStore(std::move(o)));
    engine::EngineDeps deps;
    deps.network = &brindle::testing::network();
    deps.asksUser = true;
    deps.reconnect.enabled = true;  // as the program runs it
    engine_ = std::move(*engine::RemoteEngine::NewRemoteEngine(*store_, countingCallbacks(), std::move(deps)));
    ctx_ = std::unique_ptr<AppContext>(
        new AppContext{theme_, store_.get(), engine_.get(), state_, bridge_, tasks_, inputQueue_, AppMode{}});
    ctx_->messageBox = [this](QWidget*, const QString& text, const QString& caption, BoxIcon icon, BoxButtons buttons) {
        boxes.push_back({text, caption, icon, buttons});
        if (buttons == BoxButtons::ok) return BoxAnswer::ok;
        if (answers.empty()) return BoxAnswer::yes;
        BoxAnswer a = answers.front();
        answers.pop_front();
        return a;
    };
    ctx_->setAutoStart = [this](bool enable) {
        autoStartCalls.push_back(enable);
        return autoStartResult;
    };
    desktop_ = std::make_unique<Desktop>(*ctx_);
}

UiFixture::~UiFixture() {
    // As the program ends: tasks first, as they report to the windows.
    engine_->Close();
    tasks_.waitAll();
    // The windows go before the engine because their context holds a plain pointer to it.
    desktop_.reset();
    engine_.reset();
    QCoreApplication::processEvents();
}

engine::EngineCallbacks UiFixture::countingCallbacks() {
    engine::EngineCallbacks cb = bridge_.callbacks();
    cb.Frame = [this, frame = std::move(cb.Frame)](std::shared_ptr<const stream::RemoteFrame> f) {
        frame(std::move(f));
        countFrame();
    };
    // A new pointer and a session's end change the picture too.
    cb.Event = [this, event = std::move(cb.Event)](const engine::EngineEvent& e) {
        event(e);
        const auto* session = std::get_if<engine::ClientSessionChanged>(&e);
        if (std::holds_alternative<engine::CursorChanged>(e) || (session && !session->open)) countFrame();
    };
    return cb;
}

void UiFixture::countFrame() {
    {
        std::lock_guard lk(frameMu_);
        ++framesSeen_;
    }
    frameCv_.notify_all();
}

bool UiFixture::waitWith(QSignalSpy& spy, const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    QCoreApplication::processEvents();
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        spy.wait(static_cast<int>(left.count()));
    }
    return true;
}

void UiFixture::settle() {
    tasks_.waitAll();
    QCoreApplication::processEvents();
    // The second pass delivers what handlers in the first one queued.
    QCoreApplication::processEvents();
}

std::uint64_t UiFixture::framesSeen() {
    std::lock_guard lk(frameMu_);
    return framesSeen_;
}

// Take seen from framesSeen() before the action that brings the frame. One that arrives before
// this call then still counts, as the test is framesSeen_ > seen.
bool UiFixture::waitFrames(std::uint64_t seen, std::chrono::milliseconds timeout) {
    {
        std::unique_lock lk(frameMu_);
        if (!frameCv_.wait_for(lk, timeout, [&] { return framesSeen_ > seen; })) return false;
    }
    // The mutex is already released here, so the frame callback is not held up while the tasks
    // finish.
    settle();  // the paint request is queued for the UI thread
    return true;
}

int UiFixture::listenOnLoopback() {
    auto probe = brindle::testing::network().listen("127.0.0.1", 0);
    if (!probe) return 0;
    const int port = (*probe)->port();
    probe->reset();
    return engine_->StartListener(port, "127.0.0.1") ? engine_->BoundPort() : 0;
}

void UiFixture::connectFromMainWindow(int port, const std::string& code) {
    MainWindow& w = desktop().main();
    w.resize(1100, 720);
    w.show();
    QTest::keyClicks(w.addressEdit(), QString::fromStdString(brindle::testing::loopback(port)));
    QTest::keyClicks(w.passwordEdit(), QString::fromStdString(code));
    QTest::keyClick(w.passwordEdit(), Qt::Key_Return);
}

void UiFixture::addTrustedHost(const std::string& id, const std::string& name, const std::string& address) {
    config::TrustedDevice d;
    d.ID = id;
    d.Name = name;
    d.Role = config::DeviceRole::host;
    d.LastAddress = address;
    d.Enabled = true;
    (void)store_->UpsertTrusted(d);
}

std::vector<protocol::InputEvent> drain(input::InputQueue& q) {
    std::vector<protocol::InputEvent> out;
    while (q.size() > 0)
        if (auto e = q.pop()) out.push_back(*e);
    return out;
}

}  // namespace brindle::app::testing
