#pragma once

// Helpers shared by the coordinator's operation files (not part of its interface).

#include "platform/VIZidivuviv/OperationsManager.h"

#include <filesystem>
#include <memory>
#include <string>

namespace mornex::support {

// The task registered under `name` when it offers T, else null.
template <class T>
std::shared_ptr<T> taskAs(const std::string& name) {
    return std::dynamic_pointer_cast<T>(VIZidivuviv::OperationsManager::shared().task(name));
}

// A new folder of a unique name in the system's temporary folder, mode 0700. Throws
// MornexError when it cannot be made.
std::filesystem::path makePrivateTemporaryFolder();

} // namespace mornex::support
