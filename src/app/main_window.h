#pragma once
// The application's top-level window. For now an empty frame that receives the engine's
// messages; the real contents are built on top of it.
#include <QWidget>
#include <cstdint>
#include <functional>

#include "app/app_state.h"

namespace brindle::app {

class MainWindow : public QWidget {
public:
    // While the window exists, messages posted through `state` arrive here on the UI thread.
    MainWindow(bool kioskMode, AppState* state, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Where the msg* messages go; the engine's handlers plug in here. None: they are dropped.
    void setMessageHandler(std::function<void(std::uint32_t message)> handler);

    // Makes the native window now, so a failure shows before start-up goes on.
    bool createNativeWindow();

protected:
    void customEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool kioskMode_;
    AppState* state_;
    std::function<void(std::uint32_t)> handler_;
};

}  // namespace brindle::app
