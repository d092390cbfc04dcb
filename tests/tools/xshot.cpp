// Saves a picture of the X display, or of one window, as PNG: xshot OUT.png [WINDOW-ID]
// Used by the screenshot script and the desktop tests that look at what is on screen.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: xshot OUT.png [WINDOW-ID]\n");
        return 2;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return 1;
    WId window = 0;
    if (argc > 2) window = static_cast<WId>(QString::fromLatin1(argv[2]).toULongLong(nullptr, 0));
    const QPixmap shot = screen->grabWindow(window);
    if (shot.isNull() || !shot.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "xshot: could not save %s\n", argv[1]);
        return 1;
    }
    return 0;
}
