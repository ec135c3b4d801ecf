#pragma once

#include "platform/Plinth/FetchRequest.h"
#include "platform/Plinth/ManagedObject.h"
#include "platform/Plinth/ManagedObjectContext.h"
#include "platform/Plinth/model/ChangeAnnouncer.h"
#include "platform/Plinth/predicate/Predicate.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Plinth {

// A saved search over articles.
class SmartFolderMO : public ManagedObject, public ChangeAnnouncer {
public:
    static std::string entityName() { return "SmartFolderMO"; }
    static FetchRequest<SmartFolderMO> fetchRequest() { return FetchRequest<SmartFolderMO>(); }

    // A new smart folder from the service's object ("id", "title", "predicate" as format
    // text, "notifyNewArticles", "uuid").
    static std::shared_ptr<SmartFolderMO> from(const nlohmann::json& dictionary, ManagedObjectContext& context);

    // The service's id; 0 while the service has not given one.
    std::uint64_t id() const { return static_cast<std::uint64_t>(intValue("id")); }
    void setID(std::uint64_t v) { setValue("id", static_cast<std::int64_t>(v)); }
    std::optional<std::string> title() const { return stringValue("title"); }
    void setTitle(const std::optional<std::string>& v);
    // The stored predicate; text that does not parse gives an invalid predicate (matches
    // nothing). None when no predicate is stored.
    std::optional<Predicate> predicate() const;
    void setPredicate(const std::optional<Predicate>& p);
    std::optional<std::string> predicateFormat() const { return stringValue("predicate"); }
    // False when the predicate is text this client cannot read: the folder is kept as the
    // service has it, shown as one that can't be shown here, and counts nothing.
    bool isReadable() const;
    bool notifyNewArticles() const { return boolValue("notifyNewArticles"); }
    void setNotifyNewArticles(bool v) { setValue("notifyNewArticles", v); }
    std::optional<std::string> uuid() const { return stringValue("uuid"); }
    void setUUID(const std::optional<std::string>& v);

    // The predicate over Article that selects this folder's articles in `context`: folder
    // rows ("folderID == "N"", "folderID != "N"") become "feedID IN {feeds of folder N}"
    // (or its negation). No predicate, or an invalid one, matches nothing.
    Predicate expandedPredicate(ManagedObjectContext& context) const;

    // Unread articles matching the folder, counted in memory by the coordinator.
    std::uint64_t unreadCount() const { return unreadCount_; }
    void setUnreadCount(std::uint64_t v) {
        if (unreadCount_ == v) return;
        unreadCount_ = v;
        objectWillChange();
    }


    void objectDidChange() override { objectWillChange(); }
private:
    std::uint64_t unreadCount_ = 0;
};

// Expands folder rows of `predicate` as SmartFolderMO::expandedPredicate does.
Predicate expandFolderRows(const Predicate& predicate, ManagedObjectContext& context);

// By title (localized standard comparison; untitled last), then id.
bool operator<(const SmartFolderMO& a, const SmartFolderMO& b);

} // namespace Plinth
