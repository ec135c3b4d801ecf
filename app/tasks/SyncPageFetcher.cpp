#include "app/tasks/SyncPageFetcher.h"

#include "Networking/FeedsManager/FeedsManager+Sync.h"
#include "Networking/TUDTOArticle+Store.h"
#include "platform/Plinth/model/ContentTreeCoding.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

namespace mornex {

namespace {

// Pages waiting at each step: enough to keep every thread busy while one page is stored.
constexpr std::size_t kPagesWaiting = 3;
// Requests on their way at once. One at a time, a page's round trip (the service composing it
// included) took longer than storing it.
constexpr std::size_t kRequestsInFlight = 2;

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

FetchedSyncPage readSyncPage(std::uint64_t number, const std::optional<std::string>& bytes) {
    FetchedSyncPage page;
    page.number = number;
    page.changeSet = decodeSyncReply(bytes);
    if (auto& articles = page.changeSet.articles) {
        page.articleCount = articles->size();
        page.inputs = storeInputs(*articles);
        Plinth::encodeContent(page.inputs);
        articles->clear();
    }
    return page;
}

struct SyncPageFetcher::State {
    std::uint64_t last = 0;
    std::mutex mutex;
    std::condition_variable changed;
    // The next page to ask for, and the next page the reader takes.
    std::uint64_t asked = 0;
    std::uint64_t expected = 0;
    // Replies that came back and wait for the pages before them to be read.
    std::map<std::uint64_t, Outcome<std::optional<std::string>>> replies;
    // A page failed: no page after it is asked for.
    bool failed = false;
    bool closed = false;
    Channel<FetchedSyncPage> pages;
    std::vector<std::thread> requesters;
    std::thread reader;
};

SyncPageFetcher::SyncPageFetcher(SyncPageRequest request, std::uint64_t first, std::uint64_t last)
    : state_(std::make_unique<State>()) {
    auto* s = state_.get();
    s->last = last;
    s->asked = first;
    s->expected = first;
    for (std::size_t i = 0; i < kRequestsInFlight; ++i)
        s->requesters.emplace_back([s, request] {
            while (true) {
                std::uint64_t number = 0;
                {
                    std::unique_lock lock(s->mutex);
                    s->changed.wait(lock, [&] {
                        return s->closed || s->failed || s->asked > s->last ||
                               s->asked < s->expected + kPagesWaiting + kRequestsInFlight;
                    });
                    if (s->closed || s->failed || s->asked > s->last) return;
                    number = s->asked++;
                }
                Outcome<std::optional<std::string>> reply;
                try {
                    reply = request(number);
                } catch (...) {
                    reply = std::current_exception();
                }
                {
                    std::lock_guard lock(s->mutex);
                    if (std::holds_alternative<std::exception_ptr>(reply)) s->failed = true;
                    s->replies.emplace(number, std::move(reply));
                }
                s->changed.notify_all();
            }
        });
    s->reader = std::thread([s] {
        while (true) {
            std::uint64_t number = 0;
            Outcome<std::optional<std::string>> reply;
            {
                std::unique_lock lock(s->mutex);
                s->changed.wait(lock, [&] { return s->closed || s->expected > s->last || s->replies.count(s->expected); });
                if (s->closed) return;
                if (s->expected > s->last) break;
                number = s->expected++;
                auto it = s->replies.find(number);
                reply = std::move(it->second);
                s->replies.erase(it);
            }
            s->changed.notify_all();
            if (auto* error = std::get_if<std::exception_ptr>(&reply)) {
                s->pages.push(*error);
                return;
            }
            try {
                if (!s->pages.push(readSyncPage(number, std::get<std::optional<std::string>>(reply)))) return;
            } catch (...) {
                s->pages.push(std::current_exception());
                return;
            }
        }
        s->pages.close();
    });
}

SyncPageFetcher::~SyncPageFetcher() {
    {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
    }
    state_->changed.notify_all();
    state_->pages.close();
    for (auto& t : state_->requesters) t.join();
    state_->reader.join();
}

FetchedSyncPage SyncPageFetcher::next() {
    auto page = state_->pages.pop();
    if (!page) throw std::logic_error("No further sync page was asked for");
    if (auto* error = std::get_if<std::exception_ptr>(&*page)) std::rethrow_exception(*error);
    return std::move(std::get<FetchedSyncPage>(*page));
}

} // namespace mornex
