#include "app/tasks/SyncPageFetcher.h"

#include "Networking/FeedsManager/FeedsManager+Sync.h"
#include "Networking/TUDTOArticle+Store.h"
#include "platform/Plinth/model/ContentTreeCoding.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <variant>

namespace mornex {

namespace {

// Pages waiting at each step: enough to keep every thread busy while one page is stored.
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

struct Reply {
    std::uint64_t number = 0;
    std::optional<std::string> bytes;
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
    Channel<Reply> replies;
    Channel<FetchedSyncPage> pages;
    std::thread requester;
    std::thread reader;
};

SyncPageFetcher::SyncPageFetcher(SyncPageRequest request, std::uint64_t first, std::uint64_t last)
    : state_(std::make_unique<State>()) {
    auto* s = state_.get();
    s->requester = std::thread([s, request = std::move(request), first, last] {
        for (std::uint64_t number = first; number <= last; ++number) {
            try {
                if (!s->replies.push(Reply{number, request(number)})) return;
            } catch (...) {
                s->replies.push(std::current_exception());
                return;
            }
        }
        s->replies.close();
    });
    s->reader = std::thread([s] {
        while (auto reply = s->replies.pop()) {
            if (auto* error = std::get_if<std::exception_ptr>(&*reply)) {
                s->pages.push(*error);
                return;
            }
            auto& r = std::get<Reply>(*reply);
            try {
                if (!s->pages.push(readSyncPage(r.number, r.bytes))) return;
            } catch (...) {
                s->pages.push(std::current_exception());
                return;
            }
        }
        s->pages.close();
    });
}

SyncPageFetcher::~SyncPageFetcher() {
    state_->replies.close();
    state_->pages.close();
    state_->requester.join();
    state_->reader.join();
}

FetchedSyncPage SyncPageFetcher::next() {
    auto page = state_->pages.pop();
    if (!page) throw std::logic_error("No further sync page was asked for");
    if (auto* error = std::get_if<std::exception_ptr>(&*page)) std::rethrow_exception(*error);
    return std::move(std::get<FetchedSyncPage>(*page));
}

} // namespace mornex
