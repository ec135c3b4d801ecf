#pragma once

#include <exception>

namespace Plinth {

// A feed could not be deleted (fetch or save failed).
struct FeedDeleteError : std::exception {
    const char* what() const noexcept override { return "The feed could not be deleted."; }
};

// A folder could not be deleted.
struct FolderDeleteError : std::exception {
    const char* what() const noexcept override { return "The folder could not be deleted."; }
};

} // namespace Plinth
