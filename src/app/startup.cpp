/*
 * Works out what start-up needs from the settings, the mode and the screen, and applies it to a
 * window it is given.
 */
#include "app/startup.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <cmath>

#include "core/base/text.h"

namespace brindle::app {

StartupActions startupActions(const config::AppConfig& config, AppMode mode) {
    StartupActions actions;
    actions.enableAutoStart = config.StartWithWindows || mode.kioskMode;
    // Any one of the four is enough. A RelayURL of blanks counts as unset, so with the others off
    // it leaves autoListen false.
    actions.autoListen = !trimSpace(config.RelayURL).empty() || config.StartListeningOnOpen ||
                         config.StartWithWindows || mode.kioskMode;
    return actions;
}

WindowGeometry primaryScreenWindowGeometry() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen there is no work area to fit into, only a default dpi.
    if (!screen) return mainWindowGeometry(96, std::nullopt);
    int dpi = static_cast<int>(std::lround(screen->logicalDotsPerInch()));
    if (dpi <= 0) dpi = 96;
    const QRect r = screen->availableGeometry();
    // QRect::right() is the last pixel; the work area wants one past it.
    return mainWindowGeometry(dpi, WorkArea{r.x(), r.y(), r.x() + r.width(), r.y() + r.height()});
}

void applyGeometry(QWidget& window, const WindowGeometry& geometry) {
    window.resize(geometry.width, geometry.height);
    // Moves only when both coordinates are set; otherwise the place is left to the window system.
    if (geometry.x && geometry.y) window.move(*geometry.x, *geometry.y);
}

void showInitially(QWidget& window, AppMode mode) {
    // Tested first because parseAppMode sets backgroundMode along with kioskMode; the other order
    // would show a minimised window.
    if (mode.kioskMode) return;
    if (mode.backgroundMode)
        window.showMinimized();
    else
        window.show();
}

void showStartupError(const QString& text) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Startup error"), text, QMessageBox::Ok);
    // Error texts carry paths and such; never let Qt read them as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace brindle::app
