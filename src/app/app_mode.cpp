/*
 * Makes one pass over the command line and switches flags on, never off, so order and repeats
 * don't matter; kiosk mode always brings background mode along.
 */
#include "app/app_mode.h"

namespace brindle::app {

AppMode parseAppMode(const QStringList& args) {
    AppMode mode;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString arg = args[i].trimmed().toLower();
        if (arg == QLatin1String("--kiosk")) {
            mode.kioskMode = true;
            mode.backgroundMode = true;
        } else if (arg == QLatin1String("--background")) {
            mode.backgroundMode = true;
        }
    }
    return mode;
}

}  // namespace brindle::app
