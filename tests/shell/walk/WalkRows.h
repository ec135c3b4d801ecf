#pragma once

// A row of the command walk: one command, given in a state where it is enabled, with the
// effect it must have. The rows run in the order of the menus, then of the panes.

#include "tests/shell/walk/CommandWalk.h"
#include "tests/shell/walk/WalkChecks.h"
#include "tests/shell/walk/WalkService.h"

#include <filesystem>
#include <functional>

namespace walk_test {

struct Row {
    const char* command;
    std::function<void(Walk&)> run;  // gives the command, completes its sheet, waits for its effect
    // A row that ends the application: what its store must hold once the process has ended.
    std::function<void(WalkStore&)> afterQuit = nullptr;
};

inline std::filesystem::path home() { return std::filesystem::path(test::testHome()); }

} // namespace walk_test
