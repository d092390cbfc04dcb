// The desktop program: host and controller in one window.
#include "app/brindle_app.h"

int main(int argc, char** argv) { return brindle::app::runDesktopProgram(argc, argv); }
