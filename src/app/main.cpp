// The desktop program: host and controller in one window.
#include "app/brindle_app.h"
#include "brindle_version.h"

int main(int argc, char** argv) {
    if (brindle::printVersionIfAsked(argc, argv, "brindle")) return 0;
    return brindle::app::runDesktopProgram(argc, argv);
}
