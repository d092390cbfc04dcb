// brindle-relay: the self-hosted relay that joins Brindle PCs on different networks.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>
#include <vector>

#include "brindle_version.h"
#include "relay_server/options.h"
#include "relay_server/server.h"

namespace {

// Descriptors kept for the listening socket, standard streams and the resolver.
constexpr rlim_t kSpareDescriptors = 32;

// Every connection is a file descriptor: take all the kernel allows, and fit the connection
// limit under it so that the limit, not accept(), is what turns clients away.
void fitDescriptorLimit(brindle::relay::ServerOptions& o) {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
    if (lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
        getrlimit(RLIMIT_NOFILE, &lim);
    }
    if (lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur <= kSpareDescriptors) return;
    const std::size_t room = lim.rlim_cur - kSpareDescriptors;
    if (o.limits.maxConnections > room) {
        std::fprintf(stderr, "brindle-relay: note: the open-file limit %llu allows at most %zu connections\n",
                     static_cast<unsigned long long>(lim.rlim_cur), room);
        o.limits.maxConnections = room;
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace brindle::relay;
    std::vector<std::string> args(argv + 1, argv + argc);
    auto cl = parseCommandLine(args);
    if (!cl) {
        std::fprintf(stderr, "brindle-relay: %s\n\n%s", cl.error().message().c_str(), usageText().c_str());
        return 2;
    }
    if (cl->help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    if (cl->version) {
        std::printf("brindle-relay %s\n", brindle::kVersion);
        return 0;
    }

    // A peer that vanished must not kill the process on the next write.
    signal(SIGPIPE, SIG_IGN);
    // Ctrl+C, TERM and HUP are taken by the main thread below; the workers never see them. A
    // program started in the background of a script inherits SIGINT ignored (and under nohup
    // SIGHUP): put them back to their default first, so that none is thrown away before
    // sigwait sees it.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    auto sink = EventLog::standardOutput();
    fitDescriptorLimit(cl->options);
    auto server = Server::start(std::move(cl->options), sink);
    if (!server) {
        std::fprintf(stderr, "brindle-relay: %s\n", server.error().message().c_str());
        return 1;
    }
    // HUP: a renewed certificate or a new token, without dropping the tunnels (a failed
    // reload keeps what was loaded and says why).
    int received = 0;
    while (sigwait(&signals, &received) == 0 && received == SIGHUP) (void)(*server)->reload();
    (*server)->stop();
    sink("relay: stopped");
    return 0;
}
