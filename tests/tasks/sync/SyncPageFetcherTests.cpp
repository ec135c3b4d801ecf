#include "app/tasks/SyncPageFetcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>

namespace mornex {
namespace {

// What the fake service saw, and a way to hold page 2 back until another page got its answer.
struct Requests {
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::uint64_t> asked;
    std::set<std::uint64_t> answered;
    bool released = false;

    void record(std::uint64_t page, bool answered_) {
        {
            std::lock_guard lock(mutex);
            (answered_ ? answered : asked).insert(page);
        }
        changed.notify_all();
    }
    // False when `page` was not answered in time (the fetcher asked for one page at a time).
    bool waitForAnswer(std::uint64_t page) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return answered.count(page) > 0; });
    }
    void waitForRelease() {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();
    }
};

// Page 2's reply comes after page 3's: the pages still come out in page order.
TEST(SyncPageFetcherTest, PagesComeOutInOrderWhileTwoAreOnTheirWay) {
    Requests requests;
    bool page3First = false;
    {
        SyncPageFetcher fetcher(
            [&](std::uint64_t page) -> std::optional<std::string> {
                requests.record(page, false);
                if (page == 2) page3First = requests.waitForAnswer(3);
                requests.record(page, true);
                return std::nullopt;  // "not modified": an empty page
            },
            2, 6);
        for (std::uint64_t page = 2; page <= 6; ++page) EXPECT_EQ(fetcher.next().number, page);
        EXPECT_THROW(fetcher.next(), std::logic_error);
    }
    EXPECT_TRUE(page3First);
    EXPECT_EQ(requests.asked, (std::set<std::uint64_t>{2, 3, 4, 5, 6}));
}

// Page 3 fails while page 2 is on its way: page 2 still comes out, then page 3's error, and no
// page is asked for after the failure is known. (Page 4 may be on its way by then: it is held
// until the error came out.)
TEST(SyncPageFetcherTest, AFailedPageEndsTheFetchingAfterThePagesBeforeIt) {
    Requests requests;
    {
        SyncPageFetcher fetcher(
            [&](std::uint64_t page) -> std::optional<std::string> {
                requests.record(page, false);
                if (page == 3) {
                    requests.record(page, true);
                    throw std::runtime_error("page 3 failed");
                }
                if (page == 2) {
                    EXPECT_TRUE(requests.waitForAnswer(3));
                }
                if (page > 3) requests.waitForRelease();
                requests.record(page, true);
                return std::nullopt;
            },
            2, 9);
        EXPECT_EQ(fetcher.next().number, 2u);
        try {
            fetcher.next();
            ADD_FAILURE() << "page 3 came out";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "page 3 failed");
        }
        requests.release();
    }
    EXPECT_TRUE(requests.asked.count(2) && requests.asked.count(3));
    EXPECT_LE(*requests.asked.rbegin(), 4u);
}

} // namespace
} // namespace mornex
