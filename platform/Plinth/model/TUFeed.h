#pragma once

#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/ChangeAnnouncer.h"
#include "platform/Plinth/model/HVManagedObject.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Plinth {

class TUFolder;

// The feed's extra information as a value.
using TUFeedMetaData = FeedExtra;

// A feed's local settings as a value; shared by the views that edit them, which hear of
// changes made through the setters.
class TUFeedLocalMeta : public ChangeAnnouncer {
public:
    std::optional<std::string> localName;
    bool pushNotifications = false;
    bool localNotifications = false;
    bool autoFullText = false;
    bool opensInBrowser = false;

    void setPushNotifications(bool v) { set(pushNotifications, v); }
    void setLocalNotifications(bool v) { set(localNotifications, v); }
    void setAutoFullText(bool v) { set(autoFullText, v); }
    void setOpensInBrowser(bool v) { set(opensInBrowser, v); }

    // Takes the record's settings (the defaults when there is none).
    void load(const FeedLocalMeta* meta);
    void save(FeedLocalMeta& meta) const;

private:
    void set(bool& field, bool v) {
        if (field == v) return;
        field = v;
        objectWillChange();
    }
};

// A plain copy of a feed.
class TUFeed : public HVManagedObject {
public:
    static ValueCache<TUFeed>& cache();
    static std::shared_ptr<TUFeed> with(const FeedMO& feed);

    std::int64_t feedID = 0;
    std::optional<std::string> title;
    std::optional<std::string> localName;
    std::optional<std::string> url;
    std::optional<std::string> faviconURI;
    std::optional<std::string> summary;
    std::optional<TUFeedMetaData> extra;
    std::shared_ptr<TUFolder> folder;
    bool hubSubscribed = false;
    std::int16_t rpcCount = 0;
    // Never null.
    std::shared_ptr<TUFeedLocalMeta> metadata = std::make_shared<TUFeedLocalMeta>();

    std::string displayTitle() const;

    void load(const FeedMO& feed);
    // Writes the value and its local settings into `feed` (making its settings record when
    // missing) and, unless batching, saves the feed's context. Throws the save's error.
    void save(FeedMO& feed, bool isBatching) const;
};

} // namespace Plinth
