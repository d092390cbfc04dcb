#pragma once
// RandR monitors laid over a private X server's screen as `xrandr --setmonitor` lays them.
#include <chrono>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/x_server.h"

typedef struct _XDisplay Display;

namespace brindle::testing {

struct MonitorSpec {
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;
    bool primary = false;
};

// Replaces the monitors of `display` by `monitors`; the first takes over the screen's output.
// False when the server has no RandR 1.5 or refused.
bool setMonitors(const std::string& display, const std::vector<MonitorSpec>& monitors);

// A mapped, raised window over the whole screen that no window manager moves, receiving
// `eventMask`; its X id.
unsigned long coverScreen(Display* dpy, long eventMask = 0);

}  // namespace brindle::testing
