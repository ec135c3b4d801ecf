// mornex-devservice <port> <fixture-folder>: the local sync service in the foreground, for
// running the application on a machine without the real service. Stops on SIGINT/SIGTERM.
#include "tests/support/LocalSyncService.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <port> <fixture-folder>\n", argv[0]);
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the server threads inherit the mask

    try {
        mornex::test::LocalSyncService::Options options;
        options.port = std::stoi(argv[1]);
        options.fixtures = argv[2];
        mornex::test::LocalSyncService service(options);
        service.start();
        std::printf("Mornex local sync service on %s\n", service.baseURL().c_str());
        std::fflush(stdout);
        int received = 0;
        sigwait(&signals, &received);
        service.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mornex-devservice: %s\n", e.what());
        return 1;
    }
    return 0;
}
