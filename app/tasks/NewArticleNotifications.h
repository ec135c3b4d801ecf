#pragma once

// Local notifications for new articles of feeds and smart folders that ask for them.
//
// The sync's selection hands groups of new articles here: the per-article steps run on the
// sync task's executor and hop to the main thread for each article; `scheduleNotification`
// runs on the main thread, returns at once, and adds the request once its cover (if any)
// has been fetched through the image proxy and written to a private file. Nothing is posted
// while the running sync was started by a remote push.

#include "platform/system/UserNotificationCenter.h"

#include "platform/VIZidivuviv/Clock.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Plinth {
class Article;
class FeedMO;
class SmartFolderMO;
} // namespace Plinth

namespace mornex {

class ImageLoader;

// What a notification reads of an article.
struct NotificationArticle {
    std::optional<std::string> identifier;
    std::optional<std::string> title;
    std::optional<std::string> author;
    std::optional<VIZidivuviv::Date> timestamp;
    std::optional<std::string> coverImage;
    std::int64_t feedID = 0;
    bool hasMetadata = false;
    bool isFiltered = false;

    // Read on the record's own context.
    static NotificationArticle from(const Plinth::Article& article);
};

struct NotificationFeed {
    std::int64_t feedID = 0;
    std::string displayTitle;
    std::optional<std::string> faviconURI;

    static NotificationFeed from(const Plinth::FeedMO& feed);
};

struct NotificationSmartFolder {
    std::uint64_t id = 0;
    std::optional<std::string> title;

    static NotificationSmartFolder from(const Plinth::SmartFolderMO& folder);
};

class NewArticleNotifications {
public:
    struct Environment {
        std::shared_ptr<UserNotificationCenter> center;  // the shared centre when null
        std::shared_ptr<ImageLoader> loader;             // the shared loader when null
        // The sync task's flag: the run was started by a remote push. Read on the main thread.
        std::function<bool()> fromArticlePush;
        // Private folder for cover files; the "notifications" folder of the cache when empty.
        std::filesystem::path attachmentFolder;
    };

    // The feed of an article by id in the sync task's private context; absent when that
    // context is missing (the article is then skipped). The inner optional is the feed.
    using FeedLookup = std::function<std::optional<NotificationFeed>(std::int64_t feedID)>;

    explicit NewArticleNotifications(Environment environment = {});

    // One notification per article that has metadata, is not filtered and has a timestamp.
    // Call from the sync task's executor (or the main thread); waits for each scheduling.
    void notifyFeedArticles(const std::vector<NotificationArticle>& articles, const NotificationFeed& feed);
    // As above for a smart folder; `lookup` null stands for a sync task without a context.
    void notifySmartFolderArticles(const std::vector<NotificationArticle>& articles,
                                   const NotificationSmartFolder& folder, const FeedLookup& lookup);

    // Main thread. `forText` is the body, `subtitle` the title; `body` and `date` are only
    // logged. The thread identifier is the feed id, else the smart folder id, in decimal.
    void scheduleNotification(const std::string& forText, const std::string& subtitle,
                              const std::optional<std::string>& body, VIZidivuviv::Date date,
                              const NotificationUserInfo& userInfo, std::optional<std::int64_t> feedID,
                              std::optional<std::uint64_t> smartFolderID);

    // The one notification for a feed with many new articles: "<count> New Articles".
    void scheduleSummary(const NotificationFeed& feed, std::size_t count, VIZidivuviv::Date now);

    // Where a cover for `coverAddress` is written: a hash of the address with an extension
    // from a short list ("jpg" when the address has none of them).
    std::filesystem::path attachmentFile(const std::string& coverAddress) const;

private:
    std::shared_ptr<UserNotificationCenter> center_;
    std::shared_ptr<ImageLoader> loader_;
    std::function<bool()> fromArticlePush_;
    std::filesystem::path attachmentFolder_;
};

} // namespace mornex
