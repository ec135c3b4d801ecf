// mornex-devservice <port> <fixture-folder>: the local sync service in the foreground, for
// running the application on a machine without the real service, with the sample pictures
// (image proxy at /sample/proxy, favicons at /sample/favicon?host=). Stops on SIGINT/SIGTERM.
#include "tests/support/LocalSyncService.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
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

    const std::string portText = argv[1];
    if (portText.empty() || portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(portText) > 65535) {
        std::fprintf(stderr, "mornex-devservice: the port must be a number from 0 to 65535 (0: any free port)\n");
        return 2;
    }
    if (!std::filesystem::is_directory(argv[2])) {
        std::fprintf(stderr, "mornex-devservice: no fixture folder at %s\n", argv[2]);
        return 2;
    }
    try {
        mornex::test::LocalSyncService::Options options;
        options.port = std::stoi(portText);
        options.fixtures = argv[2];
        mornex::test::LocalSyncService service(options);
        mornex::test::registerSamplePictureRoutes(service, *options.fixtures);
        service.start();
        service.withState([&](mornex::test::ServiceState& state) {
            moveSamplePictures(state, service.baseURL());
            moveSampleDates(state, static_cast<std::int64_t>(std::time(nullptr)));
            // The sample's own feeds, subscribed again (an OPML import of the sample's export,
            // say), come back with their titles and articles, not named by their host.
            auto& catalog = state.extra["catalog"];
            if (!catalog.is_array()) catalog = nlohmann::json::array();
            for (const auto& feed : state.feeds) catalog.push_back(feed);
        });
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
