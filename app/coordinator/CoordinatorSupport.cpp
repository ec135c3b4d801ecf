#include "app/coordinator/CoordinatorSupport.h"

#include "platform/VIZidivuviv/MornexError.h"

#include <QFileDevice>
#include <QSaveFile>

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

void writeFileAtomically(const std::filesystem::path& file, const std::string& data) {
    QSaveFile out(QString::fromStdString(file.string()));
    if (!out.open(QIODevice::WriteOnly)) throw makeError("Could not write " + file.string(), 500);
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (out.write(data.data(), static_cast<qint64>(data.size())) != static_cast<qint64>(data.size()) || !out.commit())
        throw makeError("Could not write " + file.string(), 500);
}

} // namespace mornex::support
