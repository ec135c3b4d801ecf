/*
 * Runs a search in stages. updateSearchResults asks the index on a worker, applyIndexAnswer
 * collects its hits, and performDiskLookup queries the store if these hold no article. The stages
 * gather into articles_ and feeds_ and ask for a delivery through the coalescing queue; the
 * delivery fills up and caps the feeds, sorts the articles and hands both to the delegate, or to
 * the controller itself, which fills the view model. Each search started and each reset raises
 * generation_, and results carrying an older number are dropped. The free functions at the end are
 * text helpers; graphemeCount decides whether a text is long enough.
 */
#include "app/sheets/search/SearchController.h"

#include "app/coordinator/BaseCoordinator.h"
#include "app/tasks/Searchable.h"
#include "app/tasks/SpotlightTask.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/TUArticle.h"
#include "platform/Plinth/model/TUFeed.h"
#include "platform/VIZidivuviv/CoalescingQueue.h"
#include "platform/VIZidivuviv/Executors.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/system/SearchIndex.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <charconv>
#include <set>

namespace mornex {

namespace {

constexpr std::size_t kLimit = 40;
constexpr std::size_t kMinimumCharacters = kSearchMinimumCharacters;
constexpr std::size_t kMaximumFeeds = 7;

const VIZidivuviv::HVLogger& searchLogger() {
    static const VIZidivuviv::HVLogger log("Mornex", "SearchQuery");
    return log;
}

const VIZidivuviv::HVLogger& appLogger() {
    static const VIZidivuviv::HVLogger log("Mornex", "AppDelegate");
    return log;
}

template <class T>
bool sameObjects(const std::vector<std::shared_ptr<T>>& a, const std::vector<std::shared_ptr<T>>& b) {
    // Compares pointers, not contents: an equal article held in another object counts as a change,
    // and so does a new order.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Digit runs compare by their value, everything else character by character.
int numericCompare(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        bool da = std::isdigit(static_cast<unsigned char>(a[i])), db = std::isdigit(static_cast<unsigned char>(b[j]));
        if (da && db) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
            // Runs are compared as text without leading zeros, so a long run cannot overflow: "9"
            // is shorter than "10" and sorts first, while "007" and "7" are equal. A run of zeros
            // keeps one digit.
            std::string_view ra(a.data() + i, ei - i), rb(b.data() + j, ej - j);
            while (ra.size() > 1 && ra.front() == '0') ra.remove_prefix(1);
            while (rb.size() > 1 && rb.front() == '0') rb.remove_prefix(1);
            if (ra.size() != rb.size()) return ra.size() < rb.size() ? -1 : 1;
            if (int c = ra.compare(rb)) return c < 0 ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
        ++i;
        ++j;
    }
    if (i == a.size() && j == b.size()) return 0;
    // The text that is used up first sorts first, as "item" before "item2".
    return i == a.size() ? -1 : 1;
}

// Null when there is no persistence controller; both users then skip the store instead of failing.
std::shared_ptr<Plinth::ManagedObjectContext> processingContext() {
    auto controller = Plinth::PersistenceController::shared();
    return controller ? controller->processingContext() : nullptr;
}

} // namespace

std::int64_t SearchResult::id() const {
    if (kind == feed) return feedID;
    std::int64_t value = 0;
    // from_chars stops at the first non-digit, so the end is checked too: "12" gives 12, while
    // "12a", an empty text and a number too large for 64 bits give 0.
    auto [end, ec] = std::from_chars(articleIdentifier.data(), articleIdentifier.data() + articleIdentifier.size(), value);
    return ec == std::errc() && end == articleIdentifier.data() + articleIdentifier.size() ? value : 0;
}

void SearchResultsViewModel::setFeeds(Feeds feeds) {
    bool same = sameObjects(feeds, feeds_);
    feeds_ = std::move(feeds);
    if (!same) emit feedsChanged();
}

void SearchResultsViewModel::setArticles(Articles articles) {
    bool same = sameObjects(articles, articles_);
    articles_ = std::move(articles);
    if (!same) emit articlesChanged();
}

// What the index gave, in its order: article values found in the store, feed ids, and
// whether some hit asked for a delivery.
struct SearchController::IndexAnswer {
    struct Hit {
        std::shared_ptr<Plinth::TUArticle> article;
        std::optional<std::int64_t> feedID;
    };
    std::vector<Hit> hits;
    bool failed = false;
    std::string error;
};

SearchController::SearchController(std::optional<std::string> text, std::shared_ptr<BaseCoordinator> coordinator,
                                   std::shared_ptr<SearchResultsViewModel> viewModel,
                                   std::shared_ptr<VIZidivuviv::Clock> clock)
    : searchText(std::move(text)),
      coordinator_(std::move(coordinator)),
      viewModel_(viewModel ? std::move(viewModel) : std::make_shared<SearchResultsViewModel>()),
      coalescingQueue_(std::make_unique<VIZidivuviv::CoalescingQueue>("SearchControllerQueue", 0.1, std::move(clock))) {}

SearchController::~SearchController() = default;

void SearchController::updateSearchResults() {
    if (!searchText || searchText->empty()) return;
    // Leaving here changes nothing: earlier results stay and a running search keeps its
    // generation. With three characters no search starts; clearing takes reset().
    if (graphemeCount(*searchText) < kMinimumCharacters) return;
    articles_.clear();
    feeds_.clear();
    std::uint64_t generation = ++generation_;
    // The worker gets copies of the text, index and context and never touches the controller,
    // which may be destroyed meanwhile.
    std::string text = *searchText;
    auto index = index_ ? index_ : SpotlightTask::searchIndex();
    auto context = processingContext();
    QPointer<SearchController> self(this);
    VIZidivuviv::runAsync(
        [index, text, context] {
            IndexAnswer answer;
            std::vector<SearchHit> hits;
            try {
                hits = index->search(text, kLimit);
            } catch (const std::exception& e) {
                // The error travels inside the answer, because the completion returns when it gets
                // none; this way the disk lookup still follows a failed index search.
                answer.failed = true;
                answer.error = e.what();
                return answer;
            }
            for (const auto& hit : hits) {
                auto reference = parseSearchableIdentifier(hit.uniqueIdentifier);
                if (!reference) {
                    // A "feed:" rest that is not a number adds nothing but still delivers.
                    if (hit.uniqueIdentifier.rfind("feed:", 0) == 0) answer.hits.push_back({});
                    continue;
                }
                if (reference->kind == SearchableReference::feed) {
                    answer.hits.push_back({nullptr, reference->feedID});
                    continue;
                }
                if (!context) continue;
                try {
                    // The call waits for the block, which therefore may write to answer by
                    // reference; the article is turned into a value before leaving it.
                    context->performAndWait([&] {
                        auto request = Plinth::Article::fetchRequest();
                        request.setPredicate("identifier == %@", {Plinth::Value(reference->articleIdentifier)});
                        auto found = context->fetch(request);
                        if (!found.empty())
                            answer.hits.push_back(
                                {Plinth::HVManagedObject::object(found.front(), &Plinth::TUArticle::cache()), std::nullopt});
                    });
                } catch (const std::exception&) {
                    // A failed look-up of one item changes nothing.
                }
            }
            return answer;
        },
        [self, generation, text](std::optional<IndexAnswer> answer, std::exception_ptr) {
            if (!self || !answer) return;
            self->applyIndexAnswer(generation, text, std::move(*answer));
        });
}

void SearchController::reset() {
    // Answers still on their way no longer match and are dropped. The view model is emptied
    // directly below, without waiting for a delivery.
    ++generation_;
    searchText.reset();
    articles_.clear();
    feeds_.clear();
    viewModel_->setFeeds({});
    viewModel_->setArticles({});
}

void SearchController::applyIndexAnswer(std::uint64_t generation, const std::string& text, IndexAnswer answer) {
    if (generation != generation_) return;  // a newer search has started
    if (answer.failed) searchLogger().error("updateSearchResults() error: " + answer.error);
    for (auto& hit : answer.hits) {
        if (hit.article) articles_.push_back(std::move(hit.article));
        else if (hit.feedID) feeds_.push_back(*hit.feedID);
        scheduleDelivery();
    }
    // Feeds alone do not end the search: an answer with two feeds and no article is scheduled for
    // delivery and the store is still asked.
    if (articles_.empty()) performDiskLookup(generation, text);
}

void SearchController::performDiskLookup(std::uint64_t generation, const std::string& text) {
    std::vector<std::int64_t> matchingFeeds;
    if (coordinator_)
        for (const auto& feed : coordinator_->feeds())
            if (feed && feedMatchesQuery(*feed, text)) matchingFeeds.push_back(feed->feedID());

    auto context = processingContext();
    QPointer<SearchController> self(this);
    using Found = std::vector<std::shared_ptr<Plinth::TUArticle>>;
    VIZidivuviv::runAsync(
        [text, context] {
            Found found;
            if (!context) return found;
            try {
                context->performAndWait([&] {
                    auto request = Plinth::Article::fetchRequest();
                    // Limit and order belong together: with newest first, the forty kept are the
                    // newest matches.
                    request.fetchLimit = kLimit;
                    request.sortDescriptors = {Plinth::SortDescriptor{"timestamp", false}};
                    // The text is a bound value of the predicate, never part of the query.
                    request.setPredicate(
                        "((title != NULL AND title CONTAINS[cd] %@) OR (author != NULL AND author CONTAINS[cd] %@) OR "
                        "(summary != NULL AND summary CONTAINS[cd] %@)) AND metadata != nil AND metadata.isFiltered == false",
                        {Plinth::Value(text), Plinth::Value(text), Plinth::Value(text)});
                    for (auto& article : context->fetch(request))
                        found.push_back(Plinth::HVManagedObject::object(article, &Plinth::TUArticle::cache()));
                });
            } catch (const std::exception& e) {
                appLogger().error(std::string("[SearchController] Error fetching articles: ") + e.what());
                found.clear();
            }
            return found;
        },
        [self, generation, matchingFeeds](std::optional<Found> found, std::exception_ptr) {
            if (!self || generation != self->generation_) return;
            // Delivered even when empty. updateSearchResults clears only the gathered lists, so
            // the view model would otherwise go on showing the previous search.
            if (!found || found->empty()) {
                self->scheduleDelivery();
                return;
            }
            if (matchingFeeds.size() < 2) {
                // The set gives each feed once in ascending order: articles of feeds 9, 4 and 9
                // add 4 and 9.
                std::set<std::int64_t> extra;
                for (const auto& a : *found)
                    if (std::find(matchingFeeds.begin(), matchingFeeds.end(), a->feedID) == matchingFeeds.end())
                        extra.insert(a->feedID);
                self->feeds_.insert(self->feeds_.end(), extra.begin(), extra.end());
            }
            for (auto& a : *found)
                if (!a->identifier.empty()) self->articles_.push_back(a);
            self->scheduleDelivery();
        });
}

void SearchController::scheduleDelivery() {
    // The queue gets the method by name, so a rename must be made here as well and the method must
    // stay invokable.
    coalescingQueue_->add(this, "_notifyDelegateWithResults");
}

void SearchController::_notifyDelegateWithResults() {
    // With one feed or none, the feeds of the articles found are added. This changes feeds_
    // itself, so a later delivery of the same search starts from the completed and capped list.
    if (feeds_.size() <= 1) {
        std::set<std::int64_t> extra;
        for (const auto& a : articles_)
            if (std::find(feeds_.begin(), feeds_.end(), a->feedID) == feeds_.end()) extra.insert(a->feedID);
        feeds_.insert(feeds_.end(), extra.begin(), extra.end());
    }
    if (feeds_.size() > kMaximumFeeds) feeds_.resize(kMaximumFeeds);

    auto ordered = articles_;
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        // An article without a timestamp counts as older than any real one, so it ends up last
        // after the reversal.
        double ta = a->timestamp ? a->timestamp->secondsSince1970 : -1e300;
        double tb = b->timestamp ? b->timestamp->secondsSince1970 : -1e300;
        if (ta != tb) return ta < tb;
        // Ties go by identifier, read as numbers: 9 sorts before 10 here, so after the reversal 10
        // is listed first.
        return !a->identifier.empty() && numericCompare(a->identifier, b->identifier) < 0;
    });
    std::reverse(ordered.begin(), ordered.end());

    std::vector<SearchResult> results;
    for (auto id : feeds_) results.push_back(SearchResult::forFeed(id));
    (delegate ? delegate : this)->didFindResults(results, ordered);
}

void SearchController::didFindResults(const std::vector<SearchResult>& feeds,
                                      const std::vector<std::shared_ptr<Plinth::TUArticle>>& articles) {
    SearchResultsViewModel::Feeds values;
    for (const auto& r : feeds) {
        // Feeds the coordinator does not know are left out; without a coordinator the articles are
        // still shown.
        if (r.kind != SearchResult::feed || !coordinator_) continue;
        if (auto feed = coordinator_->feed(r.feedID))
            values.push_back(Plinth::HVManagedObject::object(feed, &Plinth::TUFeed::cache()));
    }
    viewModel_->setFeeds(std::move(values));
    viewModel_->setArticles(articles);
}

bool SearchController::feedMatchesQuery(const Plinth::FeedMO& feed, const std::string& text) {
    if (feed.displayTitle().find(text) != std::string::npos) return true;
    auto extra = feed.extra();
    if (!extra) return false;
    // A keyword must equal the whole text: "appl" finds the title "apple news" but not the keyword
    // "apple".
    if (std::find(extra->keywords.begin(), extra->keywords.end(), text) != extra->keywords.end()) return true;
    return extra->summary && extra->summary->find(text) != std::string::npos;
}

std::size_t graphemeCount(const std::string& text) {
    QString s = QString::fromStdString(text);
    // Steps from boundary to boundary until -1, so "e" followed by a combining accent counts once
    // and an empty text gives 0.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    std::size_t count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

int editDistance(const std::string& a8, const std::string& b8) {
    // UTF-32 makes one element per code point; in UTF-16 an emoji outside the basic plane would
    // count as two.
    auto a = QString::fromStdString(a8).toStdU32String(), b = QString::fromStdString(b8).toStdU32String();
    if (a.empty()) return int(b.size());
    if (b.empty()) return int(a.size());
    // table[i][j] is the distance between the first i characters of a and the first j of b. For
    // "cat" and "cart", table[2][3] is 1 for the added r, and the equal t carries it to
    // table[3][4], the result 1.
    std::vector<std::vector<int>> table(a.size() + 1, std::vector<int>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) table[i][0] = int(i);
    for (std::size_t j = 0; j <= b.size(); ++j) table[0][j] = int(j);
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j)
            table[i][j] = a[i - 1] == b[j - 1] ? table[i - 1][j - 1]
                                               : 1 + std::min({table[i][j - 1], table[i - 1][j], table[i - 1][j - 1]});
    return table[a.size()][b.size()];
}

std::optional<std::string> decodePaddedBase64(const std::string& text) {
    // "YWI" becomes "YWI=" and decodes to "ab"; a length already divisible by 4 gets no padding.
    QString padded = QString::fromStdString(text);
    while (padded.size() % 4) padded += '=';
    auto result = QByteArray::fromBase64Encoding(padded.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // toLatin1 replaces characters it cannot hold; comparing with UTF-8 lets only ASCII text
    // through.
    if (!result || padded.toLatin1() != padded.toUtf8()) return std::nullopt;
    return (*result).toStdString();
}

} // namespace mornex
