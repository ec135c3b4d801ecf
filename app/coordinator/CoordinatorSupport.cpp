#include "app/coordinator/CoordinatorSupport.h"

#include "platform/VIZidivuviv/MornexError.h"

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <vector>

namespace mornex::support {

std::filesystem::path makePrivateTemporaryFolder() {
    std::error_code ec;
    auto base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "mornex-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp makes the folder 0700 under a name nobody else can hold.
    if (!mkdtemp(buffer.data()))
        throw makeError("Could not create a temporary folder: " + std::string(std::strerror(errno)), 500);
    return std::filesystem::path(buffer.data());
}

} // namespace mornex::support
