#pragma once

// Answers the main window's search field: asks the search index first, falls back to the
// store when the index gives no article, and places feeds and articles, as plain values,
// in the results' view model. Main thread only; store and index work runs on workers.

#include <QObject>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace Plinth {
class FeedMO;
class TUArticle;
class TUFeed;
} // namespace Plinth

namespace VIZidivuviv {
class Clock;
class CoalescingQueue;
} // namespace VIZidivuviv

namespace mornex {

class BaseCoordinator;
class SearchIndex;

// One hit: a feed id or an article identifier.
struct SearchResult {
    enum Kind { feed, article } kind;
    std::int64_t feedID = 0;
    std::string articleIdentifier;

    static SearchResult forFeed(std::int64_t id) { return {feed, id, {}}; }
    bool operator==(const SearchResult& o) const {
        return kind == o.kind && (kind == feed ? feedID == o.feedID : articleIdentifier == o.articleIdentifier);
    }
    // The feed id, or the article identifier read as a decimal integer (0 when it is not one).
    std::int64_t id() const;
};

// What the search popover shows. Assigning a list equal to the current one notifies nobody.
class SearchResultsViewModel : public QObject {
    Q_OBJECT
public:
    using Feeds = std::vector<std::shared_ptr<Plinth::TUFeed>>;
    using Articles = std::vector<std::shared_ptr<Plinth::TUArticle>>;

    const Feeds& feeds() const { return feeds_; }
    const Articles& articles() const { return articles_; }
    void setFeeds(Feeds feeds);
    void setArticles(Articles articles);

signals:
    void feedsChanged();
    void articlesChanged();

private:
    Feeds feeds_;
    Articles articles_;
};

class SearchControllerDelegate {
public:
    virtual ~SearchControllerDelegate() = default;
    // Articles newest first.
    virtual void didFindResults(const std::vector<SearchResult>& feeds,
                                const std::vector<std::shared_ptr<Plinth::TUArticle>>& articles) = 0;
};

class SearchController : public QObject, public SearchControllerDelegate {
    Q_OBJECT
public:
    // `clock` null means the shared clock (the deliveries' coalescing interval runs on it).
    SearchController(std::optional<std::string> searchText, std::shared_ptr<BaseCoordinator> coordinator,
                     std::shared_ptr<SearchResultsViewModel> viewModel,
                     std::shared_ptr<VIZidivuviv::Clock> clock = nullptr);
    ~SearchController() override;

    // Written by the main window, trimmed; none when the field is empty.
    std::optional<std::string> searchText;
    // Receiver of results; the controller itself when none.
    SearchControllerDelegate* delegate = nullptr;

    const std::shared_ptr<SearchResultsViewModel>& searchResultsViewModel() const { return viewModel_; }
    const std::vector<std::shared_ptr<Plinth::TUArticle>>& articles() const { return articles_; }
    const std::vector<std::int64_t>& feeds() const { return feeds_; }
    // Bumped by every search started; work of an older search is dropped when it returns.
    std::uint64_t generation() const { return generation_; }

    // Starts a search for searchText (four characters or more) and returns at once.
    void updateSearchResults();
    Q_INVOKABLE void _updateSearchResults() { updateSearchResults(); }
    // Forgets the search: what it found leaves the view model, and work of it still running is
    // dropped when it returns.
    void reset();
    // Completes, orders and delivers what has been found so far.
    Q_INVOKABLE void _notifyDelegateWithResults();

    void didFindResults(const std::vector<SearchResult>& feeds,
                        const std::vector<std::shared_ptr<Plinth::TUArticle>>& articles) override;

    // A feed matches when its title contains the text, a keyword of its extra information
    // equals it, or that information's summary contains it (case-sensitive).
    static bool feedMatchesQuery(const Plinth::FeedMO& feed, const std::string& text);

    // The index searched (the search task's shared one unless set).
    void setSearchIndex(std::shared_ptr<SearchIndex> index) { index_ = std::move(index); }

private:
    struct IndexAnswer;
    void applyIndexAnswer(std::uint64_t generation, const std::string& text, IndexAnswer answer);
    void performDiskLookup(std::uint64_t generation, const std::string& text);
    void scheduleDelivery();

    std::shared_ptr<BaseCoordinator> coordinator_;
    std::shared_ptr<SearchResultsViewModel> viewModel_;
    std::unique_ptr<VIZidivuviv::CoalescingQueue> coalescingQueue_;
    std::shared_ptr<SearchIndex> index_;
    std::vector<std::shared_ptr<Plinth::TUArticle>> articles_;
    std::vector<std::int64_t> feeds_;
    std::uint64_t generation_ = 0;
};

// Number of user-perceived characters.
std::size_t graphemeCount(const std::string& text);
// A shorter search text (in user-perceived characters) starts no search.
inline constexpr std::size_t kSearchMinimumCharacters = 4;
// Levenshtein distance in characters.
int editDistance(const std::string& a, const std::string& b);
// Pads with "=" to a multiple of 4 and decodes; none when the text is not base64.
std::optional<std::string> decodePaddedBase64(const std::string& text);

} // namespace mornex
