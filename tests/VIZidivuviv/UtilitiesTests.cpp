/*
 * Checks list chunking, calendar-day arithmetic and the flattening of nested errors into one
 * message. The day test changes the process-wide time zone and has to put it back for the tests
 * that follow.
 */
#include "platform/VIZidivuviv/Utilities.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include <cstdlib>
#include <ctime>

using namespace VIZidivuviv;

TEST(Utilities, ChunkedSplitsIntoChunksOfAtMostN) {
    const std::vector<int> seven{1, 2, 3, 4, 5, 6, 7};
    using Chunks = std::vector<std::vector<int>>;
    EXPECT_EQ(chunked(seven, 3), (Chunks{{1, 2, 3}, {4, 5, 6}, {7}}));
    EXPECT_EQ(chunked(seven, 7), (Chunks{seven}));
    EXPECT_EQ(chunked(seven, 100), (Chunks{seven}));
    // A size of 0 means no splitting, so the list comes back as one chunk, while an empty list
    // gives no chunks.
    EXPECT_EQ(chunked(seven, 0), (Chunks{seven}));
    EXPECT_TRUE(chunked(std::vector<int>{}, 3).empty());
}

TEST(Utilities, AddDaysKeepsTheLocalTimeOfDayAcrossDaylightSaving) {
    const char* previous = std::getenv("TZ");
    // Copied, since the setenv below may invalidate the pointer getenv returned.
    const std::string saved = previous ? previous : "";
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    // 2026-03-28 12:00 local (UTC+1); the clocks go forward on the 29th
    const QDateTime noon(QDate(2026, 3, 28), QTime(12, 0), Qt::LocalTime);
    const Date start{std::chrono::milliseconds(noon.toMSecsSinceEpoch())};
    const Date next = addDays(start, 1);
    // Noon on the 28th is 11:00 UTC and noon on the 29th, at UTC+2, is 10:00 UTC, so one calendar
    // day spans 23 hours.
    EXPECT_EQ(next - start, std::chrono::hours(23));
    EXPECT_EQ(addDays(next, -1), start);
    if (previous) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

TEST(Utilities, BetterCoreDataErrorNamesNestedCausesDomainAndCode) {
    try {
        try {
            throw mornex::MornexError("Plinth", 19, "UNIQUE constraint failed: Article.identifier");
        } catch (...) {
            std::throw_with_nested(mornex::MornexError("Plinth", 1, "Could not save the context"));
        }
    } catch (const std::exception& e) {
        const auto better = betterCoreDataError(e);
        EXPECT_EQ(better.domain(), "Plinth");
        EXPECT_EQ(better.code(), 1);
        // The outer text comes first, then the cause; domain and code are the outer error's, so
        // the inner 19 doesn't appear.
        EXPECT_EQ(better.message(),
                  "Could not save the context: UNIQUE constraint failed: Article.identifier (Plinth error 1)");
    }
    EXPECT_EQ(betterCoreDataError(std::make_exception_ptr(std::runtime_error("disk I/O error"))).message(),
              "disk I/O error (Store error 0)");
}
