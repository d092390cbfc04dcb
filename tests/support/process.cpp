/*
 * Starts child programs with posix_spawn and collects their output through pipes. runProcess reads
 * one program's stdout and stderr to the end, or kills it at the timeout; ChildProcess keeps one
 * running so that a caller can wait for lines, send signals and wait for the exit. Both build
 * their argument and environment arrays with SpawnArgs and give the child /dev/null as stdin.
 * ChildProcess has no reader thread: output is taken in when waitForLine() or wait() calls
 * readSome().
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <thread>

extern char** environ;

namespace brindle::testing {

namespace {

// Argument and environment arrays for posix_spawn, kept alive as long as this object.
struct SpawnArgs {
    // envp and argv point into these strings, so the vectors must not change, nor the object be
    // copied, once the pointers are taken.
    std::vector<std::string> envStrings, argStrings;
    std::vector<char*> envp, argv;
    SpawnArgs(const std::string& program, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env) {
        for (char** e = environ; *e; ++e) {
            std::string entry(*e);
            // A variable named in env replaces the inherited one, and an empty value just removes
            // it. With A empty and B set to 2, the child has no A and gets B=2.
            if (!env.contains(entry.substr(0, entry.find('=')))) envStrings.push_back(entry);
        }
        for (const auto& [k, v] : env)
            if (!v.empty()) envStrings.push_back(k + "=" + v);
        for (auto& e : envStrings) envp.push_back(e.data());
        envp.push_back(nullptr);
        argStrings.push_back(program);
        argStrings.insert(argStrings.end(), args.begin(), args.end());
        for (auto& a : argStrings) argv.push_back(a.data());
        argv.push_back(nullptr);
    }
};

}  // namespace

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, std::chrono::seconds timeout) {
    ProcessResult result;
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return result;

    SpawnArgs spawn(program, args, env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    posix_spawn_file_actions_addclose(&actions, errPipe[0]);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, spawn.argv.data(), spawn.envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copies of the write ends must go, or the pipes would not reach EOF after the
    // child exits.
    close(outPipe[1]);
    close(errPipe[1]);
    if (rc != 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        result.err = "spawn failed: " + std::string(std::strerror(rc));
        return result;
    }

    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Both pipes are polled together: reading one to its end first could leave the child blocked
    // on the other once that is full.
    std::set<int> open{outPipe[0], errPipe[0]};
    while (!open.empty()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        std::vector<pollfd> fds;
        for (int fd : open) fds.push_back({fd, POLLIN, 0});
        // After EINTR the revents are still 0, so nothing is read and the loop polls again with
        // the time left.
        if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        for (auto& p : fds) {
            if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t n = read(p.fd, buf, sizeof buf);
            if (n <= 0) {
                open.erase(p.fd);
                continue;
            }
            (p.fd == outPipe[0] ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
        }
    }
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // exitCode keeps its initial value after a timeout or a death by signal.
    if (!result.timedOut && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

}  // namespace brindle::testing

namespace brindle::testing {

// Just stdout is piped; the child's stderr goes wherever this process's stderr goes.
ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env) {
    int outPipe[2];
    if (pipe(outPipe) != 0) return;
    SpawnArgs spawn(program, args, env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, spawn.argv.data(), spawn.envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    if (rc != 0) {
        close(outPipe[0]);
        return;
    }
    pid_ = pid;
    outFd_ = outPipe[0];
}

ChildProcess::~ChildProcess() {
    // Once exitCode_ is set the child has been reaped and its pid may belong to another process,
    // so it must not be signalled.
    if (pid_ > 0 && !exitCode_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0) close(outFd_);
}

// False means the output has ended. True may also mean that nothing came within the timeout, so
// callers keep their own deadline.
bool ChildProcess::readSome(std::chrono::milliseconds timeout) {
    if (outFd_ < 0) return false;
    pollfd p{outFd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return true;
    char buf[4096];
    ssize_t n = read(outFd_, buf, sizeof buf);
    if (n <= 0) {
        close(outFd_);
        outFd_ = -1;
        return false;
    }
    out_.append(buf, static_cast<std::size_t>(n));
    return true;
}

// A complete line is looked at once, because scanned_ moves past it even when it does not match.
// If the child prints a, ready and b on separate lines, waiting for ready leaves scanned_ at 8,
// and a later wait for a does not find that first line. Text with no newline yet is not matched.
std::optional<std::string> ChildProcess::waitForLine(const std::string& needle, std::chrono::seconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        for (auto end = out_.find('\n', scanned_); end != std::string::npos; end = out_.find('\n', scanned_)) {
            std::string line = out_.substr(scanned_, end - scanned_);
            scanned_ = end + 1;
            if (line.find(needle) != std::string::npos) return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !readSome(left)) return std::nullopt;
    }
}

void ChildProcess::signal(int sig) {
    if (pid_ > 0 && !exitCode_) kill(pid_, sig);
}

// The exit code is cached, so repeated calls agree. -1 stands for a death by signal, a timeout or
// no child at all.
int ChildProcess::wait(std::chrono::seconds timeout) {
    if (exitCode_) return *exitCode_;
    if (pid_ <= 0) return -1;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Checks for the exit between reads of at most 50 ms, so a silent child's end is noticed soon.
    // After EOF readSome() returns at once, and the short sleep keeps the loop from spinning.
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            // Collect what it printed last; a grandchild holding the pipe must not stall us.
            for (int i = 0; i < 1000 && outFd_ >= 0; ++i) readSome(std::chrono::milliseconds(10));
            return *exitCode_;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            exitCode_ = -1;
            return -1;
        }
        // Keep draining output so the child never blocks on a full pipe.
        if (!readSome(std::min(left, std::chrono::milliseconds(50)))) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace brindle::testing
