#include "app/ui/listen_control.h"

#include "app/ui/main_window.h"
#include "app/ui/paint.h"
#include "app/ui/tray_icon.h"
#include "core/engine/address.h"

namespace brindle::app {

ListenControl::ListenControl(AppContext& ctx, UiHub& hub) : ctx_(ctx), hub_(hub) {}

void ListenControl::startListeningAsync(int port, QWidget* owner, const QString& hint) {
    if (!ctx_.engine) return;
    QPointer<QWidget> boxOwner(owner);
    ctx_.tasks.run([this, engine = ctx_.engine, port, boxOwner, hint] {
        auto started = engine->StartListener(port);
        if (!started) {
            {
                std::lock_guard lock(mu_);
                listenFailure_ = Failure{started.error().message(), boxOwner, hint};
            }
            QMetaObject::invokeMethod(this, [this] { showListenFailure(); }, Qt::QueuedConnection);
            return;
        }
        refreshLater();
    });
}

void ListenControl::stopListeningAsync() {
    if (!ctx_.engine) return;
    ctx_.tasks.run([this, engine = ctx_.engine] {
        engine->StopListener();
        refreshLater();
    });
}

void ListenControl::refreshLater() {
    QMetaObject::invokeMethod(this, [this] {
        if (hub_.main) hub_.main->updateControls();
    }, Qt::QueuedConnection);
}

void ListenControl::autoListen() {
    if (!ctx_.engine || !ctx_.store || ctx_.engine->IsListening()) return;
    startListeningAsync(static_cast<int>(ctx_.store->Snapshot().ListenPort), hub_.main, QString());
}

void ListenControl::showListenFailure() {
    std::optional<Failure> failure;
    {
        std::lock_guard lock(mu_);
        // Taking the failure out under the lock lets the box open without holding it, so a task
        // can store a new failure meanwhile. A repeated message finds the slot empty and shows
        // nothing.
        failure.swap(listenFailure_);
    }
    if (failure) {
        // An unattended PC has nobody to press OK; the tray tip tells it instead.
        if (!ctx_.mode.kioskMode)
            ctx_.messageBox(failure->owner, QStringLiteral("Could not start listening.\n\n") + qstr(failure->error) +
                                                failure->hint,
                            QStringLiteral("Listening error"), BoxIcon::error, BoxButtons::ok);
        if (hub_.tray)
            hub_.tray->updateTrayTip("Listen failed: " + engine::shortNetworkError(Error(failure->error)));
    }
    // The refresh happens even when no failure was pending.
    if (hub_.main) hub_.main->updateControls();
}

}  // namespace brindle::app
