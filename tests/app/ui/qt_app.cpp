#include "app/ui/qt_app.h"

namespace brindle::app::testing {

QApplication& qtApp() {
    static int argc = 1;
    static char name[] = "app_qt_test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: tearing Qt down during static destruction is not worth the risk.
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

}  // namespace brindle::app::testing
