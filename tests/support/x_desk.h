#pragma once
// A private X server started for one test, and RandR monitors laid over its screen as
// `xrandr --setmonitor` lays them.
#include <chrono>
#include <string>
#include <vector>

#include "support/process.h"

typedef struct _XDisplay Display;

namespace brindle::testing {

class PrivateXServer {
public:
    // `screen` as Xvfb takes it: "3840x1080x24". name() is empty when it did not start.
    explicit PrivateXServer(const std::string& screen);
    const std::string& name() const { return name_; }
    void kill();

private:
    ChildProcess proc_;
    std::string name_;
};

bool haveXvfb();

struct MonitorSpec {
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;
    bool primary = false;
};

// Replaces the monitors of `display` by `monitors`; the first takes over the screen's output.
// False when the server has no RandR 1.5 or refused. They last while another client keeps the
// server from resetting.
bool setMonitors(const std::string& display, const std::vector<MonitorSpec>& monitors);

// A mapped, raised window over the whole screen that no window manager moves, receiving
// `eventMask`; its X id.
unsigned long coverScreen(Display* dpy, long eventMask = 0);

}  // namespace brindle::testing
