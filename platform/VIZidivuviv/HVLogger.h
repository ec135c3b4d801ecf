#pragma once

#include <source_location>
#include <string>

namespace VIZidivuviv {

enum class LogLevel { verbose, debug, info, warning, error };

// One logger per area: a line is the prefix, a blank and the message, recorded with the
// level, the category tag, the calling function, the source file and the line, in
// "logs/Mornex.log" of the data folder.
class HVLogger {
public:
    HVLogger(std::string prefix, std::string categoryTag, std::string appGroupID = {});

    void log(LogLevel level, const std::string& message,
             std::source_location where = std::source_location::current()) const;

    void verbose(const std::string& m, std::source_location w = std::source_location::current()) const { log(LogLevel::verbose, m, w); }
    void debug(const std::string& m, std::source_location w = std::source_location::current()) const { log(LogLevel::debug, m, w); }
    void info(const std::string& m, std::source_location w = std::source_location::current()) const { log(LogLevel::info, m, w); }
    void warning(const std::string& m, std::source_location w = std::source_location::current()) const { log(LogLevel::warning, m, w); }
    void error(const std::string& m, std::source_location w = std::source_location::current()) const { log(LogLevel::error, m, w); }

    const std::string& prefix() const { return prefix_; }
    const std::string& categoryTag() const { return tag_; }

    // The main log file's path; the sink is made on first use.
    static std::string logFilePath();
    // Writes buffered lines to the file (log archive, tests).
    static void flush();
    // Removes the log files (an account's reset: they name its feeds and articles); the next
    // line starts a new file.
    static void removeLogFiles();
    // What the periodic flusher runs every second, so that buffered lines reach the file
    // without waiting for a warning (tests tick it themselves).
    static void flushOnTick();

private:
    std::string prefix_;
    std::string tag_;
    std::string appGroupID_;
};

} // namespace VIZidivuviv
