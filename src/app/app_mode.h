#pragma once
#include <QStringList>

namespace brindle::app {

struct AppMode {
    bool kioskMode = false;       // unattended: no window shown, always listening
    bool backgroundMode = false;  // start minimised
    friend bool operator==(const AppMode&, const AppMode&) = default;
};

// args[0] is the program; flags match after trimming and lower-casing, others are ignored.
AppMode parseAppMode(const QStringList& args);

}  // namespace brindle::app
