/*
 * Writes log lines and reads the file back from disk, so what counts is what has left the logger's
 * buffer. The flush calls are static and act on output shared between loggers, which is why the
 * tests search for their own text instead of comparing whole files.
 */
#include "platform/VIZidivuviv/HVLogger.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace VIZidivuviv;

TEST(HVLogger, WritesPrefixMessageLevelTagAndSourceToTheLogFile) {
    HVLogger logger("Mornex", "SyncTask");
    logger.warning("Error during sync: offline");
    HVLogger::flush();
    std::ifstream in(HVLogger::logFilePath());
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    EXPECT_NE(text.find("[WARNING] [SyncTask] Mornex Error during sync: offline"), std::string::npos) << text;
    // The source location is the caller's: this file, and TestBody, the method GoogleTest
    // generates around a test.
    EXPECT_NE(text.find("HVLoggerTests.cpp:"), std::string::npos);
    EXPECT_NE(text.find("TestBody"), std::string::npos);
}

namespace {
std::string logText() {
    std::ifstream in(HVLogger::logFilePath());
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}
} // namespace

// Lines below a warning wait in the buffer only until the periodic flusher's next tick.
TEST(HVLogger, ThePeriodicFlushWritesBufferedInfoLines) {
    HVLogger logger("Mornex", "CleanupTask");
    HVLogger::flush();
    logger.info("Performed cleanup of Größe 12 — ticked");
    ASSERT_EQ(logText().find("Performed cleanup of Größe 12 — ticked"), std::string::npos) << "not buffered";
    // Called directly, so the test needn't wait for a timer.
    HVLogger::flushOnTick();
    EXPECT_NE(logText().find("[INFO] [CleanupTask] Mornex Performed cleanup of Größe 12 — ticked"), std::string::npos);
}
