/*
 * Process-wide setup for the fuzz targets, and the abort that reports two differing texts. Each
 * setup function sits behind its own once_flag, so a target can call it for every input.
 */
#include "fuzz/FuzzSupport.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace mornex::fuzz {

void initialize() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (std::getenv("MORNEX_HOME"))
            return;
        std::string pattern = (std::filesystem::temp_directory_path() / "mornex-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        setenv("MORNEX_HOME", pattern.c_str(), 1);
    });
}

void startMainQueue() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::promise<void> ready;
        std::thread([&ready] {
            // QCoreApplication keeps references to argc and argv, so they are static and outlive
            // this setup.
            static int argc = 1;
            static char name[] = "mornex-fuzz";
            static char* argv[] = {name, nullptr};
            QCoreApplication app(argc, argv);
            ready.set_value();
            app.exec();
        }).detach();
        // Blocks until the application has been constructed, so the caller never runs ahead of it.
        ready.get_future().wait();
    });
}

void mismatch(const char* what, const std::string& first, const std::string& second) {
    std::fprintf(stderr, "%s differ:\n--- first\n%s\n--- second\n%s\n", what, first.c_str(), second.c_str());
    std::abort();
}

} // namespace mornex::fuzz
