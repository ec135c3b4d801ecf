#include "app/tasks/SyncPageFetcher.h"

#include "Networking/SyncPageReading.h"
#include "app/tasks/SyncTask.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <variant>

namespace mornex {

namespace {

// Pages read ahead of the caller: enough to keep the store busy while one page is fetched.
constexpr std::size_t kPagesWaiting = 3;

// A page's value or the error that ended the fetching there.
template <class T>
using Outcome = std::variant<T, std::exception_ptr>;

template <class T>
class Channel {
public:
    // False when the channel was closed (the fetcher is going away).
    bool push(Outcome<T> value) {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return closed_ || items_.size() < kPagesWaiting; });
        if (closed_) return false;
        items_.push_back(std::move(value));
        cv_.notify_all();
        return true;
    }

    std::optional<Outcome<T>> pop() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return closed_ || !items_.empty(); });
        if (items_.empty()) return std::nullopt;
        auto value = std::move(items_.front());
        items_.pop_front();
        cv_.notify_all();
        return value;
    }

    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Outcome<T>> items_;
    bool closed_ = false;
};

} // namespace

FetchedSyncPage readSyncPage(std::uint64_t number, std::optional<std::string> bytes) {
    SyncPageForStore read = readSyncPageForStore(std::move(bytes));
    FetchedSyncPage page;
    page.number = number;
    page.changeSet = std::move(read.changeSet);
    page.articleCount = read.articleCount;
    page.inputs = std::move(read.inputs);
    if (read.skipped > 0)
        SyncTask::logger().warning("Left out " + std::to_string(read.skipped) + " of the " +
                                   std::to_string(read.articleCount) + " articles of page " + std::to_string(number) +
                                   " that could not be read; the first: " + read.firstSkipReason);
    return page;
}

namespace {

// Asks for one page at a time on a thread of its own, so that the next page travels while
// the one before is read. The destructor waits for a request in flight.
class PageRequester {
public:
    explicit PageRequester(SyncPageRequest request)
        : request_(std::move(request)), thread_([this] { work(); }) {}
    ~PageRequester() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

    void ask(std::uint64_t number) {
        {
            std::lock_guard lock(mutex_);
            asked_ = number;
            reply_.reset();
        }
        cv_.notify_all();
    }

    // The reply to the last page asked for; throws its error.
    std::optional<std::string> take() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return reply_.has_value(); });
        auto reply = std::move(*reply_);
        reply_.reset();
        if (auto* error = std::get_if<std::exception_ptr>(&reply)) std::rethrow_exception(*error);
        return std::move(std::get<std::optional<std::string>>(reply));
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        while (true) {
            cv_.wait(lock, [&] { return stopping_ || asked_; });
            if (stopping_) return;
            const auto number = *asked_;
            asked_.reset();
            lock.unlock();
            Outcome<std::optional<std::string>> reply;
            try {
                reply = request_(number);
            } catch (...) {
                reply = std::current_exception();
            }
            lock.lock();
            reply_ = std::move(reply);
            cv_.notify_all();
        }
    }

    SyncPageRequest request_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<std::uint64_t> asked_;
    std::optional<Outcome<std::optional<std::string>>> reply_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace

struct SyncPageFetcher::State {
    Channel<FetchedSyncPage> pages;
    std::thread fetcher;
};

SyncPageFetcher::SyncPageFetcher(SyncPageRequest request, std::uint64_t first, std::uint64_t last)
    : state_(std::make_unique<State>()) {
    auto* s = state_.get();
    s->fetcher = std::thread([s, request = std::move(request), first, last] {
        PageRequester requester(request);
        requester.ask(first);
        for (std::uint64_t number = first; number <= last; ++number) {
            bool more = false;
            try {
                auto bytes = requester.take();
                // The page's structure says at once whether it is full; the next page is
                // asked for then, and the full reading below still decides.
                const auto count = bytes ? countPageArticles(*bytes) : std::optional<std::size_t>(0);
                const bool asked = count == kSyncPageSize && number < last;
                if (asked) requester.ask(number + 1);
                FetchedSyncPage page = readSyncPage(number, std::move(bytes));
                more = anotherPageMayFollow(page, last);
                if (more && !asked) requester.ask(number + 1);
                if (!s->pages.push(std::move(page))) return;
            } catch (...) {
                s->pages.push(std::current_exception());
                return;
            }
            if (!more) break;
        }
        s->pages.close();
    });
}

SyncPageFetcher::~SyncPageFetcher() {
    state_->pages.close();
    state_->fetcher.join();
}

FetchedSyncPage SyncPageFetcher::next() {
    auto page = state_->pages.pop();
    if (!page) throw std::logic_error("No further sync page was asked for");
    if (auto* error = std::get_if<std::exception_ptr>(&*page)) std::rethrow_exception(*error);
    return std::move(std::get<FetchedSyncPage>(*page));
}

} // namespace mornex
