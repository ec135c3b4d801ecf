/*
 * Works out the config, data and cache folders from the environment and creates them on demand,
 * and replaces files in one step. MORNEX_HOME comes before the matching XDG variable, and that
 * before the usual place under the home folder. A folder that cannot be created or a file that
 * cannot be written is reported by throwing what makeError returns.
 */
#include "platform/VIZidivuviv/AppPaths.h"

#include "platform/VIZidivuviv/MornexError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace mornex {
namespace fs = std::filesystem;

namespace {

// A variable set to nothing counts as unset, so the callers go on to their next choice.
fs::path envPath(const char* name) {
    const char* v = std::getenv(name);
    return (v && *v) ? fs::path(v) : fs::path();
}

fs::path homeFolder() {
    fs::path home = envPath("HOME");
    return home.empty() ? fs::temp_directory_path() : home;
}

} // namespace

void createPrivateDirectory(const fs::path& dir) {
    // Ends the recursion for a relative path: the parent of "a" is empty.
    if (dir.empty()) return;
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return;
    createPrivateDirectory(dir.parent_path());
    // EEXIST is accepted because another process may have made the folder since the check above.
    // 0700 applies to folders made here; existing ones keep their mode.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        // Kept at once, because building the message may change errno.
        const int error = errno;
        throw makeError("Could not create the folder " + dir.string() + ": " + std::strerror(error), error);
    }
}

void writePrivateFile(const fs::path& path, const std::string& bytes) {
    fs::path temp = path;
    // In the same folder as the target, so the rename stays on one file system and can replace it
    // in one step.
    temp += ".part";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw makeError("Could not write " + path.string() + ": " + std::strerror(errno), 500);
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        // Leaves written short of the size, so synced is false and the temporary file is removed
        // below.
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    // On disk before the rename, so a crash leaves the old file or the whole new one.
    const bool synced = written == bytes.size() && ::fsync(fd) == 0;
    bool closed = ::close(fd) == 0;
    std::error_code ec;
    if (synced && closed) fs::rename(temp, path, ec);
    if (!synced || !closed || ec) {
        fs::remove(temp, ec);
        throw makeError("Could not write " + path.string(), 500);
    }
}

// Only names the folder; dataDirectory also creates it.
fs::path dataDirectoryPath() {
    if (auto home = envPath("MORNEX_HOME"); !home.empty()) return home / "data";
    if (auto xdg = envPath("XDG_DATA_HOME"); !xdg.empty()) return xdg / "Mornex";
    return homeFolder() / ".local" / "share" / "Mornex";
}

fs::path dataDirectory() {
    fs::path dir = dataDirectoryPath();
    createPrivateDirectory(dir);
    return dir;
}

fs::path configDirectory() {
    fs::path dir;
    if (auto home = envPath("MORNEX_HOME"); !home.empty()) dir = home / "config";
    else if (auto xdg = envPath("XDG_CONFIG_HOME"); !xdg.empty()) dir = xdg / "Mornex";
    else dir = homeFolder() / ".config" / "Mornex";
    createPrivateDirectory(dir);
    return dir;
}

fs::path cacheDirectory() {
    fs::path dir;
    if (auto home = envPath("MORNEX_HOME"); !home.empty()) dir = home / "cache";
    else if (auto xdg = envPath("XDG_CACHE_HOME"); !xdg.empty()) dir = xdg / "Mornex";
    else dir = homeFolder() / ".cache" / "Mornex";
    createPrivateDirectory(dir);
    return dir;
}

fs::path cacheSubdirectory(const std::string& name) {
    fs::path dir = cacheDirectory() / name;
    createPrivateDirectory(dir);
    return dir;
}

fs::path dataSubdirectory(const std::string& name) {
    fs::path dir = dataDirectory() / name;
    createPrivateDirectory(dir);
    return dir;
}

} // namespace mornex
