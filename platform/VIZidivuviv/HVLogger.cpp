#include "platform/VIZidivuviv/HVLogger.h"

#include "platform/VIZidivuviv/AppPaths.h"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>

namespace VIZidivuviv {

namespace {

constexpr std::chrono::seconds kFlushInterval{1};

std::mutex gSinkMutex;
std::shared_ptr<spdlog::logger> gSpdLogger;
std::string gLogPath;

std::shared_ptr<spdlog::logger> fileLogger() {
    std::lock_guard lock(gSinkMutex);
    // The folder is made when the log opens, not looked at on every line.
    const std::string path = (mornex::dataDirectoryPath() / "logs" / "Mornex.log").string();
    if (!gSpdLogger || path != gLogPath) {
        mornex::dataSubdirectory("logs");
        // 5 MB a file, the current one plus three older ones.
        // The log names feeds and articles of the account: readable by the user alone.
        spdlog::file_event_handlers handlers;
        handlers.after_open = [](const spdlog::filename_t&, std::FILE* file) { ::fchmod(::fileno(file), 0600); };
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, 5 * 1024 * 1024, 3, false, handlers);
        gSpdLogger = std::make_shared<spdlog::logger>("Mornex", sink);
        gSpdLogger->set_level(spdlog::level::trace);
        gSpdLogger->set_pattern("%Y-%m-%d %H:%M:%S.%e %v");
        gSpdLogger->flush_on(spdlog::level::warn);
        // Other lines reach the file within a second: a crash loses at most that much.
        spdlog::drop("Mornex");
        spdlog::register_logger(gSpdLogger);
        static std::once_flag flusher;
        std::call_once(flusher, [] { spdlog::flush_every(kFlushInterval); });
        gLogPath = path;
    }
    return gSpdLogger;
}

spdlog::level::level_enum toSpd(LogLevel level) {
    switch (level) {
    case LogLevel::verbose: return spdlog::level::trace;
    case LogLevel::debug: return spdlog::level::debug;
    case LogLevel::info: return spdlog::level::info;
    case LogLevel::warning: return spdlog::level::warn;
    case LogLevel::error: return spdlog::level::err;
    }
    return spdlog::level::info;
}

const char* levelName(LogLevel level) {
    switch (level) {
    case LogLevel::verbose: return "VERBOSE";
    case LogLevel::debug: return "DEBUG";
    case LogLevel::info: return "INFO";
    case LogLevel::warning: return "WARNING";
    case LogLevel::error: return "ERROR";
    }
    return "INFO";
}

} // namespace

HVLogger::HVLogger(std::string prefix, std::string categoryTag, std::string appGroupID)
    : prefix_(std::move(prefix)), tag_(std::move(categoryTag)), appGroupID_(std::move(appGroupID)) {}

void HVLogger::log(LogLevel level, const std::string& message, std::source_location where) const {
    try {
        const auto file = std::filesystem::path(where.file_name()).filename().string();
        fileLogger()->log(toSpd(level), "[{}] [{}] {} {} ({} {}:{})", levelName(level), tag_, prefix_, message,
                          where.function_name(), file, where.line());
    } catch (...) {
        // Logging never takes the application down.
    }
}

std::string HVLogger::logFilePath() {
    return (mornex::dataSubdirectory("logs") / "Mornex.log").string();
}

void HVLogger::removeLogFiles() {
    std::lock_guard lock(gSinkMutex);
    // A line being written meanwhile through the old sink goes to a file no longer there.
    if (gSpdLogger) spdlog::drop("Mornex");
    gSpdLogger.reset();
    gLogPath.clear();
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(mornex::dataDirectoryPath() / "logs", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::error_code removed;
        if (it->is_regular_file(removed)) std::filesystem::remove(it->path(), removed);
    }
}

void HVLogger::flushOnTick() { spdlog::details::registry::instance().flush_all(); }

void HVLogger::flush() {
    try {
        fileLogger()->flush();
    } catch (...) {
    }
}

} // namespace VIZidivuviv
