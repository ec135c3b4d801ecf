#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/Plinth/Entity.h"
#include "platform/Plinth/ManagedObject.h"
#include "platform/Plinth/PersistenceController.h"

namespace plinthtest {

// A small model in the shape of the application's: folders hold feeds, feeds hold articles,
// an article may have one local metadata row.
class TFolder : public Plinth::ManagedObject {
public:
    static std::string entityName() { return "TFolder"; }
    std::int64_t folderID() const { return intValue("folderID"); }
    void setFolderID(std::int64_t v) { setValue("folderID", v); }
    std::string title() const { return stringValue("title").value_or(""); }
    void setTitle(const std::string& v) { setValue("title", v); }
};

class TFeed : public Plinth::ManagedObject {
public:
    static std::string entityName() { return "TFeed"; }
    std::int64_t feedID() const { return intValue("feedID"); }
    void setFeedID(std::int64_t v) { setValue("feedID", v); }
    std::string title() const { return stringValue("title").value_or(""); }
    void setTitle(const std::string& v) { setValue("title", v); }
    std::shared_ptr<TFolder> folder() const { return toOneAs<TFolder>("folder"); }
    void setFolder(const std::shared_ptr<TFolder>& f) { setToOne("folder", f); }

    int changeCount = 0;  // observers' view of the record
    void objectDidChange() override { ++changeCount; }
    static inline std::function<void(TFeed&)> onAwakeFromFetch;
    void awakeFromFetch() override {
        if (onAwakeFromFetch) onAwakeFromFetch(*this);
    }
};

class TMeta;
class TArticle : public Plinth::ManagedObject {
public:
    static std::string entityName() { return "TArticle"; }
    std::string identifier() const { return stringValue("identifier").value_or(""); }
    void setIdentifier(const std::string& v) { setValue("identifier", v); }
    std::string title() const { return stringValue("title").value_or(""); }
    void setTitle(const std::string& v) { setValue("title", v); }
    std::shared_ptr<TFeed> feed() const { return toOneAs<TFeed>("feed"); }
    void setFeed(const std::shared_ptr<TFeed>& f) { setToOne("feed", f); }
    std::shared_ptr<TMeta> metadata() const;
};

class TMeta : public Plinth::ManagedObject {
public:
    static std::string entityName() { return "TMeta"; }
    bool isRead() const { return boolValue("isRead"); }
    void setIsRead(bool v) { setValue("isRead", v); }
};

inline std::shared_ptr<TMeta> TArticle::metadata() const { return toOneAs<TMeta>("metadata"); }

std::shared_ptr<const Plinth::Model> testModel();

// A controller over a fresh store file named after the running test.
std::shared_ptr<Plinth::PersistenceController> makeController();
std::filesystem::path storePathForTest(const std::string& suffix = {});

} // namespace plinthtest
