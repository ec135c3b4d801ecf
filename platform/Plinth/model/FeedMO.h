#pragma once

#include "platform/Plinth/FetchRequest.h"
#include "platform/Plinth/ManagedObject.h"
#include "platform/Plinth/ManagedObjectContext.h"
#include "platform/Plinth/model/ChangeAnnouncer.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Plinth {

class FolderMO;
class FeedLocalMeta;
class FeedOpenGraph;

// The open-graph description of a feed's website.
struct FeedOpenGraphInfo {
    std::optional<std::string> url;
    std::optional<std::string> title;
    std::optional<std::string> summary;
    std::optional<std::string> image;
    std::optional<std::string> siteName;
};

// A feed's extra information from the service (its "extra" text, a JSON object).
struct FeedExtra {
    std::optional<std::string> url;  // the website
    std::optional<FeedOpenGraphInfo> opengraph;
    std::optional<std::string> accentColor;
    std::optional<std::string> coverColor;
    std::vector<std::string> keywords;
    std::optional<std::string> summary;

    static std::optional<FeedExtra> parse(const std::optional<std::string>& text);
    static FeedExtra fromJSON(const nlohmann::json& object);
    nlohmann::json toJSON() const;
};

// A subscribed feed.
class FeedMO : public ManagedObject, public ChangeAnnouncer {
public:
    static std::string entityName() { return "FeedMO"; }
    static FetchRequest<FeedMO> fetchRequest() { return FetchRequest<FeedMO>(); }

    // A new feed in `context` from the service's feed object ("id", "title", "summary",
    // "favicon", "url", "extra", "hub", "hubSubscribed", "rpcCount", "podcast", "explicit",
    // "created", "modified"; "feedID", "localName" and "folderID" are accepted too).
    static std::shared_ptr<FeedMO> from(const nlohmann::json& dictionary, ManagedObjectContext& context);

    std::int64_t feedID() const { return intValue("feedID"); }
    void setFeedID(std::int64_t v) { setValue("feedID", v); }
    std::optional<std::string> title() const { return stringValue("title"); }
    void setTitle(const std::optional<std::string>& v);
    std::optional<std::string> localName() const { return stringValue("localName"); }
    void setLocalName(const std::optional<std::string>& v);
    // The local name when it is set and not empty, else the title, else the empty text.
    std::string displayTitle() const;
    std::optional<std::string> url() const { return stringValue("url"); }
    void setURL(const std::optional<std::string>& v);
    std::optional<std::string> faviconURI() const { return stringValue("faviconURI"); }
    void setFaviconURI(const std::optional<std::string>& v);
    std::optional<std::string> summary() const { return stringValue("summary"); }
    void setSummary(const std::optional<std::string>& v);
    std::optional<std::string> extraText() const { return stringValue("extra"); }
    void setExtraText(const std::optional<std::string>& v);
    std::optional<FeedExtra> extra() const { return FeedExtra::parse(extraText()); }
    std::optional<std::string> hub() const { return stringValue("hub"); }
    bool hubSubscribed() const { return boolValue("hubSubscribed"); }
    void setHubSubscribed(bool v) { setValue("hubSubscribed", v); }
    std::int16_t rpcCount() const;
    void setRPCCount(std::int64_t v) { setValue("rpcCount", v); }
    bool podcast() const { return boolValue("podcast"); }
    bool isExplicit() const { return boolValue("explicit"); }
    std::optional<Date> created() const { return dateValue("created"); }
    std::optional<Date> modified() const { return dateValue("modified"); }

    std::shared_ptr<FolderMO> folder() const;
    void setFolder(const std::shared_ptr<FolderMO>& folder);
    std::shared_ptr<FeedLocalMeta> metadata() const;
    void setMetadata(const std::shared_ptr<FeedLocalMeta>& metadata);
    std::shared_ptr<FeedOpenGraph> opengraph() const;

    // Unread articles, counted in memory by the coordinator (never stored).
    std::uint64_t unread() const { return unread_; }
    void setUnread(std::uint64_t v) {
        if (unread_ == v) return;
        unread_ = v;
        objectWillChange();
    }

    // Takes the service's data of `other` (same feed). The local metadata is replaced by a
    // copy of `other`'s only when overwriteLocalMetadata is true.
    void copy(const FeedMO& other, bool overwriteLocalMetadata);


    void objectDidChange() override { objectWillChange(); }
private:
    std::uint64_t unread_ = 0;
};

// A feed's settings that live only on this device (entity "FeedMetaDataMO").
class FeedLocalMeta : public ManagedObject {
public:
    static std::string entityName() { return "FeedMetaDataMO"; }
    static FetchRequest<FeedLocalMeta> fetchRequest() { return FetchRequest<FeedLocalMeta>(); }

    std::optional<std::string> localName() const { return stringValue("localName"); }
    void setLocalName(const std::optional<std::string>& v);
    bool pushNotifications() const { return boolValue("pushNotifications"); }
    void setPushNotifications(bool v) { setValue("pushNotifications", v); }
    bool localNotifications() const { return boolValue("localNotifications"); }
    void setLocalNotifications(bool v) { setValue("localNotifications", v); }
    bool autoFullText() const { return boolValue("autoFullText"); }
    void setAutoFullText(bool v) { setValue("autoFullText", v); }
    bool opensInBrowser() const { return boolValue("opensInBrowser"); }
    void setOpensInBrowser(bool v) { setValue("opensInBrowser", v); }

    std::shared_ptr<FeedMO> feed() const;

    // The settings as field name -> value (JSON scalars), without "unread" and "folderID";
    // absent texts are left out.
    nlohmann::json dictionaryRepresentation() const;
    // Assigns each key that names a field; answers the keys it did not know (skipped).
    std::vector<std::string> setValuesForKeys(const nlohmann::json& values);
    // Copies every setting of `other`.
    void copySettings(const FeedLocalMeta& other);
};

// The open-graph record of a feed's website.
class FeedOpenGraph : public ManagedObject {
public:
    static std::string entityName() { return "FeedOpenGraph"; }
    static FetchRequest<FeedOpenGraph> fetchRequest() { return FetchRequest<FeedOpenGraph>(); }
    FeedOpenGraphInfo info() const;
    void setInfo(const FeedOpenGraphInfo& info);
    std::shared_ptr<FeedMO> feed() const;
};

// Members of `feeds` without a feed of the same feedID in `others`.
std::vector<std::shared_ptr<FeedMO>> differenceBetween(const std::vector<std::shared_ptr<FeedMO>>& feeds,
                                                       const std::vector<std::shared_ptr<FeedMO>>& others);

} // namespace Plinth
