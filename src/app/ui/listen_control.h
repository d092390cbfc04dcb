#pragma once
// Starting and stopping the LAN listener beside the UI thread, and showing a failed start.
#include <QObject>
#include <QPointer>
#include <QString>
#include <mutex>
#include <optional>

#include "app/ui/app_context.h"

namespace brindle::app {

class ListenControl : public QObject {
public:
    ListenControl(AppContext& ctx, UiHub& hub);

    // StartListener(port) on a background task. A failure is kept with the owner of its
    // message box and a hint and shown on the UI thread; either way the main window refreshes.
    void startListeningAsync(int port, QWidget* owner, const QString& hint);
    void stopListeningAsync();
    // Listens on the configured port unless already listening.
    void autoListen();
    // Takes the pending failure and shows it (the UI thread).
    void showListenFailure();

private:
    // Queues the main window's refresh to the UI thread (from a background task).
    void refreshLater();

    struct Failure {
        std::string error;
        QPointer<QWidget> owner;
        QString hint;
    };
    AppContext& ctx_;
    UiHub& hub_;
    std::mutex mu_;
    std::optional<Failure> listenFailure_;
};

}  // namespace brindle::app
