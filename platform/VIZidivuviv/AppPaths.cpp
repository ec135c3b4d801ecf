#include "platform/VIZidivuviv/AppPaths.h"

#include "platform/VIZidivuviv/MornexError.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace mornex {
namespace fs = std::filesystem;

namespace {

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
    if (dir.empty()) return;
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return;
    createPrivateDirectory(dir.parent_path());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        throw makeError("Could not create the folder " + dir.string() + ": " + std::strerror(errno), 500);
    }
}

fs::path dataDirectory() {
    fs::path dir;
    if (auto home = envPath("MORNEX_HOME"); !home.empty()) dir = home / "data";
    else if (auto xdg = envPath("XDG_DATA_HOME"); !xdg.empty()) dir = xdg / "Mornex";
    else dir = homeFolder() / ".local" / "share" / "Mornex";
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
