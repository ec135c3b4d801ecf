#pragma once

// Benchmarks run off the main thread, which serves the view context and the coordinator as in
// the application. `body` sets up, registers and runs; an exception fails the program.

#include <QCoreApplication>
#include <QMetaObject>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

// `App` is QApplication for benchmarks that drive widgets.
template <class App = QCoreApplication, class Body>
int runBenchmarksOffMainThread(int argc, char** argv, const char* name, Body body) {
    App app(argc, argv);
    benchmark::Initialize(&argc, argv);
    int result = 0;
    std::thread runner([&] {
        try {
            body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", name, e.what());
            result = 1;
        }
        QMetaObject::invokeMethod(&app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    app.exec();
    runner.join();
    // Shared background work may still wind down; static destructors must not race it.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(result);
}
