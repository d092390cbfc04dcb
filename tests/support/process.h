#pragma once
// Runs a program to its end with a bounded wait, capturing what it prints.
#include <chrono>
#include <csignal>
#include <optional>
#include <map>
#include <string>
#include <vector>

namespace brindle::testing {

struct ProcessResult {
    int exitCode = -1;  // -1 when it had to be killed
    bool timedOut = false;
    std::string out;
    std::string err;
};

// `env` entries replace or add to the current environment; an empty value removes the variable.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env = {},
                         std::chrono::seconds timeout = std::chrono::seconds(60));

}  // namespace brindle::testing

namespace brindle::testing {

// A program left running while the test talks to it; killed if still running at destruction.
class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // Waits for a line of standard output that contains `needle`; returns the whole line.
    std::optional<std::string> waitForLine(const std::string& needle,
                                           std::chrono::seconds timeout = std::chrono::seconds(30));
    void signal(int sig);
    // Exit code, or -1 when it had to be killed at the timeout.
    int wait(std::chrono::seconds timeout = std::chrono::seconds(30));
    // Everything read from standard output so far.
    const std::string& output() const { return out_; }

private:
    bool readSome(std::chrono::milliseconds timeout);
    int pid_ = -1;
    int outFd_ = -1;
    std::string out_;
    std::size_t scanned_ = 0;
    std::optional<int> exitCode_;
};

}  // namespace brindle::testing

namespace brindle::testing {

// While it exists, programs started inherit SIGINT and SIGTERM ignored, as a background job
// of a non-interactive shell inherits SIGINT. This process ignores them meanwhile too.
class InheritedIgnoredStopSignals {
public:
    InheritedIgnoredStopSignals() {
        oldInt_ = std::signal(SIGINT, SIG_IGN);
        oldTerm_ = std::signal(SIGTERM, SIG_IGN);
    }
    ~InheritedIgnoredStopSignals() {
        std::signal(SIGINT, oldInt_);
        std::signal(SIGTERM, oldTerm_);
    }
    InheritedIgnoredStopSignals(const InheritedIgnoredStopSignals&) = delete;
    InheritedIgnoredStopSignals& operator=(const InheritedIgnoredStopSignals&) = delete;

private:
    void (*oldInt_)(int) = SIG_DFL;
    void (*oldTerm_)(int) = SIG_DFL;
};

}  // namespace brindle::testing
