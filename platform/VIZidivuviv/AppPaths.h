#pragma once

#include <filesystem>

namespace mornex {

// The data folder ($XDG_DATA_HOME/Mornex, or $MORNEX_HOME/data) and the settings folder
// ($XDG_CONFIG_HOME/Mornex, or $MORNEX_HOME/config). Both are created 0700 on first use;
// the environment is read on every call so tests can move them.
std::filesystem::path dataDirectory();
std::filesystem::path configDirectory();
// Where the data folder is, without creating it.
std::filesystem::path dataDirectoryPath();

// The cache folder ($XDG_CACHE_HOME/Mornex, or $MORNEX_HOME/cache), created 0700; what is in
// it can be rebuilt (downloaded images).
std::filesystem::path cacheDirectory();
std::filesystem::path cacheSubdirectory(const std::string& name);

// A sub-folder of the data folder ("logs", "tasks"), created 0700.
std::filesystem::path dataSubdirectory(const std::string& name);

// Writes `bytes` to `path` with mode 0600, replacing a file of that name in one step (a
// reader never sees half a file, and the new one is on disk first). Throws MornexError on failure.
void writePrivateFile(const std::filesystem::path& path, const std::string& bytes);

// Creates `dir` and its missing parents with mode 0700. Throws MornexError on failure.
void createPrivateDirectory(const std::filesystem::path& dir);

} // namespace mornex
