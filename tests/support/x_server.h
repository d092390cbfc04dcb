#pragma once
// A private X server (Xvfb) for one test or suite, and its keyboard layout set with setxkbmap.
// It does not reset when its last client leaves, so a layout set stays.
// Linux only.
#include <signal.h>

#include <chrono>
#include <string>

#include "support/process.h"

namespace brindle::testing {

class PrivateXServer {
public:
    // `screen` as Xvfb takes it, e.g. "640x480x24". name() is empty when it did not start.
    explicit PrivateXServer(const std::string& screen)
        : proc_("/bin/sh", {"-c", "exec Xvfb -displayfd 1 -screen 0 " + screen + " -nolisten tcp -noreset 2>/dev/null"}) {
        if (auto line = proc_.waitForLine("", std::chrono::seconds(30)); line && !line->empty()) name_ = ":" + *line;
    }
    const std::string& name() const { return name_; }
    void kill() {
        proc_.signal(SIGKILL);
        proc_.wait();
    }
    // The server's keyboard layout becomes `layout` ("de", "fr", …).
    bool setLayout(const std::string& layout) const {
        return runProcess("/bin/sh", {"-c", "exec setxkbmap -display " + name_ + " " + layout}, {},
                          std::chrono::seconds(30))
                   .exitCode == 0;
    }

private:
    ChildProcess proc_;
    std::string name_;
};

inline bool haveXvfb() {
    return runProcess("/bin/sh", {"-c", "command -v Xvfb && command -v setxkbmap"}, {}, std::chrono::seconds(30))
               .exitCode == 0;
}

}  // namespace brindle::testing
