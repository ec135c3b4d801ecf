#pragma once

// Shared pieces of the libFuzzer targets.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mornex::fuzz {

// Points MORNEX_HOME at a private temporary folder (once per process) so that logs and
// stores of a fuzz run never touch the user's data.
void initialize();

// Runs a Qt application on a thread of its own as the main thread (once per process), so the
// input runs on a worker as the app's own work does: for targets that use store contexts.
void startMainQueue();

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Aborts with both texts, so libFuzzer keeps the input as a finding.
[[noreturn]] void mismatch(const char* what, const std::string& first, const std::string& second);

} // namespace mornex::fuzz
