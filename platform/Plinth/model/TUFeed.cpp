/*
 * Copies feeds and their local settings into plain values and writes them back. TUFeed handles the
 * feed's own fields and passes the settings to its TUFeedLocalMeta, which tells observers when a
 * load changes something. Saving creates the settings record if needed.
 */
#include "platform/Plinth/model/TUFeed.h"

#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/RecordSupport.h"
#include "platform/Plinth/model/TUFolder.h"

namespace Plinth {

void TUFeedLocalMeta::load(const FeedLocalMeta* meta) {
    bool changed = false;
    // Assigns only on a difference, so a load that changes several fields notifies once and one
    // that changes none stays silent. A null `meta` resets the fields to no name and false.
    auto take = [&](auto& field, auto v) {
        if (field == v) return;
        field = v;
        changed = true;
    };
    take(localName, meta ? meta->localName() : std::nullopt);
    take(pushNotifications, meta && meta->pushNotifications());
    take(localNotifications, meta && meta->localNotifications());
    take(autoFullText, meta && meta->autoFullText());
    take(opensInBrowser, meta && meta->opensInBrowser());
    if (changed) objectWillChange();
}

void TUFeedLocalMeta::save(FeedLocalMeta& meta) const {
    meta.setLocalName(localName);
    meta.setPushNotifications(pushNotifications);
    meta.setLocalNotifications(localNotifications);
    meta.setAutoFullText(autoFullText);
    meta.setOpensInBrowser(opensInBrowser);
}

ValueCache<TUFeed>& TUFeed::cache() {
    static ValueCache<TUFeed> c;
    return c;
}

std::shared_ptr<TUFeed> TUFeed::with(const FeedMO& feed) {
    auto value = std::make_shared<TUFeed>();
    value->load(feed);
    return value;
}

// An empty custom name counts as none; with no title either, the result is an empty string.
std::string TUFeed::displayTitle() const {
    if (localName && !localName->empty()) return *localName;
    return title.value_or(std::string());
}

void TUFeed::load(const FeedMO& feed) {
    sourceID_ = feed.objectID();
    feedID = feed.feedID();
    title = feed.title();
    localName = feed.localName();
    url = feed.url();
    faviconURI = feed.faviconURI();
    summary = feed.summary();
    extra = feed.extra();
    hubSubscribed = feed.hubSubscribed();
    rpcCount = feed.rpcCount();
    if (auto f = feed.folder()) folder = TUFolder::with(*f);
    else folder.reset();
    // An existing settings object is reloaded rather than replaced, so whoever holds it sees the
    // new values.
    if (!metadata) metadata = std::make_shared<TUFeedLocalMeta>();
    metadata->load(feed.metadata().get());
}

// The folder is not written back, so a change to `folder` has no effect on the record.
void TUFeed::save(FeedMO& feed, bool isBatching) const {
    feed.setFeedID(feedID);
    feed.setTitle(title);
    feed.setLocalName(localName);
    feed.setURL(url);
    feed.setFaviconURI(faviconURI);
    feed.setSummary(summary);
    // When `extra` is unset the record keeps its text. The replace handler puts U+FFFD for invalid
    // UTF-8, where the default one would throw.
    if (extra) feed.setExtraText(extra->toJSON().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    feed.setHubSubscribed(hubSubscribed);
    feed.setRPCCount(rpcCount);
    auto* context = feed.managedObjectContext();
    if (metadata) {
        auto meta = feed.metadata();
        // A missing settings record can be made only in a context; without one the settings are
        // not saved.
        if (!meta && context) {
            meta = context->insertNew<FeedLocalMeta>();
            feed.setMetadata(meta);
        }
        if (meta) metadata->save(*meta);
    }
    // With `isBatching` the caller has to save the context once its feeds are done.
    if (!isBatching && context) context->saveIfNeeded();
}

} // namespace Plinth
