// The desktop program: host and controller in one window.
#include <cstdio>
#include <cstring>

#include "app/brindle_app.h"
#include "brindle_version.h"

namespace {

// Answered before Qt starts, so that it needs no display.
bool printHelpIfAsked(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") != 0 && std::strcmp(argv[i], "-h") != 0) continue;
        std::fputs("usage: brindle [--background | --kiosk]\n"
                   "\n"
                   "Corvanel Brindle: see and control another PC, or let a trusted PC control this one.\n"
                   "\n"
                   "  --background   start minimised\n"
                   "  --kiosk        start hidden and always listening (an unattended PC)\n"
                   "  --help         show this text\n"
                   "  --version      show the version\n"
                   "\n"
                   "brindle-cli does the same from a terminal; brindle-cli --help lists its commands.\n",
                   stdout);
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (brindle::printVersionIfAsked(argc, argv, "brindle")) return 0;
    if (printHelpIfAsked(argc, argv)) return 0;
    return brindle::app::runDesktopProgram(argc, argv);
}
