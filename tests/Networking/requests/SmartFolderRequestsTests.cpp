/*
 * Follows smart folders between the service's JSON and managed records, in both directions.
 * Listing puts new records in the context passed in, while fetching one uses the store's view
 * context, so each result is read inside the matching performAndWait. The reading tests mostly
 * inject entries made from one text template with a single field changed. The writing tests insert
 * a record, send it, and compare the request with what the service then holds; the id the service
 * gave decides whether a record can be updated there.
 */
#include "Networking/FeedsManager/FeedsManager+SmartFolders.h"

#include "platform/Plinth/model/SmartFolderMO.h"
#include "tests/Networking/requests/RequestTestSupport.h"

using namespace mornex;
using namespace requests_test;
using mornex::test::ServiceReply;

namespace {

class SmartFolderRequests : public ServiceTest {
protected:
    // Inserts a record without saving it or giving it an id. A missing predicate stays unset,
    // which is different from setting one parsed from an empty text.
    std::shared_ptr<Plinth::SmartFolderMO> newFolder(std::optional<std::string> title, std::optional<std::string> predicate,
                                                     bool notify = false) {
        return onContext([&] {
            auto f = context->insertNew<Plinth::SmartFolderMO>();
            f->setTitle(title);
            if (predicate) f->setPredicate(Plinth::Predicate::parse(*predicate));
            f->setNotifyNewArticles(notify);
            return f;
        });
    }
    nlohmann::json serviceFolder(std::int64_t id) {
        return service->withState([&](test::ServiceState& s) { return s.smartFolder(id) ? *s.smartFolder(id) : nlohmann::json(); });
    }
};

// The raw string keeps each backslash before a quote, so the predicate's inner quotes are escaped
// at the JSON level. The id placeholder stands outside quotes and becomes a number; the date
// placeholder becomes a string.
const char* kEntry = R"({"userID": 1, "id": %ID%, "title": "T", "created": "%DATE%", "modified": "2024-04-01T00:00:00Z",
                         "notifyNewArticles": true, "predicate": "title CONTAINS[c] \"x\""})";

// Builds text, not a JSON object, so that broken values can be put in. The counts 4 and 6 are the
// lengths of the two placeholders: entry(3) turns "id": %ID% into "id": 3.
std::string entry(int id, const std::string& date = "2024-04-01T00:00:00Z") {
    std::string s = kEntry;
    s.replace(s.find("%ID%"), 4, std::to_string(id));
    s.replace(s.find("%DATE%"), 6, date);
    return s;
}

TEST_F(SmartFolderRequests, ListMakesOneNewRecordPerEntryWithItsOwnUUID) {
    auto folders = getSmartFolders(*client, context);
    ASSERT_EQ(folders.size(), 2u);
    onContext([&] {
        EXPECT_EQ(folders[0]->id(), 1u);
        EXPECT_EQ(folders[0]->title(), "Guides");
        EXPECT_FALSE(folders[0]->notifyNewArticles());
        ASSERT_TRUE(folders[1]->predicate());
        // Both sides are compared in the form that format() writes, so differences in spacing or
        // quoting in the service's text do not matter.
        EXPECT_EQ(folders[1]->predicate()->format(), Plinth::Predicate::parse("author == \"Maya Chen\"").format());
        EXPECT_TRUE(folders[1]->notifyNewArticles());
        // A failed ASSERT inside the lambda leaves only the lambda; it still keeps the
        // dereferences on the next line from running on empty values.
        ASSERT_TRUE(folders[0]->uuid() && folders[1]->uuid());
        EXPECT_NE(*folders[0]->uuid(), *folders[1]->uuid());
        EXPECT_TRUE(context->hasChanges());
    });

    service->injectReply("GET", "/2022.10/smartFolders", ServiceReply::json(nlohmann::json::array()), 1);
    EXPECT_TRUE(getSmartFolders(*client, context).empty());
    // One entry that does not decode fails the whole list.
    service->injectReply("GET", "/2022.10/smartFolders", ServiceReply::raw(200, "[" + entry(3) + "," + entry(4, "yesterday") + "]"), 1);
    EXPECT_EQ(failureOf([&] { getSmartFolders(*client, context); }).code, kDecodingCorrupt);
    // An entry with a negative id is left out; one whose predicate this client cannot read is
    // kept with its text as it came, so the folder is not lost.
    std::string badPredicate = entry(6);
    // 14 is the length of the text searched for. The predicate then begins with title CONTAINS ((
    // and its brackets are not closed, so it cannot be parsed while the entry stays valid JSON.
    badPredicate.replace(badPredicate.find("title CONTAINS"), 14, "title CONTAINS ((");
    service->injectReply("GET", "/2022.10/smartFolders",
                         ServiceReply::raw(200, "[" + entry(-3) + "," + badPredicate + "," + entry(7) + "]"), 1);
    auto kept = getSmartFolders(*client, context);
    // Three entries went in and two come out, with 6 before 7: leaving out -3 does not disturb the
    // order.
    ASSERT_EQ(kept.size(), 2u);
    onContext([&] {
        EXPECT_EQ(kept[0]->id(), 6u);
        EXPECT_FALSE(kept[0]->isReadable());
        EXPECT_NE(kept[0]->predicateFormat().value_or("").find("title CONTAINS (("), std::string::npos);
        EXPECT_EQ(kept[1]->id(), 7u);
        EXPECT_TRUE(kept[1]->isReadable());
    });
    // An empty predicate text is a folder without a predicate, not one that matches nothing.
    std::string noPredicate = entry(8);
    // This must match the JSON text, where the quotes carry backslashes. With plain quotes find
    // would return npos and replace would throw.
    const std::string predicateText = "title CONTAINS[c] \\\"x\\\"";
    noPredicate.replace(noPredicate.find(predicateText), predicateText.size(), "");
    service->injectReply("GET", "/2022.10/smartFolders", ServiceReply::raw(200, "[" + noPredicate + "]"), 1);
    auto empty = getSmartFolders(*client, context);
    ASSERT_EQ(empty.size(), 1u);
    onContext([&] { EXPECT_FALSE(empty.front()->predicate()); });
    // The same two predicate cases through the single fetch, which expects a bare object instead
    // of a list.
    service->injectReply("GET", "/2022.10/smartFolders/8", ServiceReply::raw(200, noPredicate), 1);
    auto oneEmpty = getSmartFolder(*client, 8);
    store->viewContext()->performAndWait([&] { EXPECT_FALSE(oneEmpty->predicate()); });
    service->injectReply("GET", "/2022.10/smartFolders/6", ServiceReply::raw(200, badPredicate), 1);
    auto one = getSmartFolder(*client, 6);
    store->viewContext()->performAndWait([&] { EXPECT_FALSE(one->isReadable()); });
}

TEST_F(SmartFolderRequests, GetOneInTheViewContext) {
    auto folder = getSmartFolder(*client, 2);
    EXPECT_EQ(service->lastRequest()->path, "/2022.10/smartFolders/2");
    EXPECT_EQ(folder->managedObjectContext(), store->viewContext().get());
    store->viewContext()->performAndWait([&] {
        EXPECT_EQ(folder->title(), "By Maya Chen");
        // No UUID is made on this path, while the list gives each record one.
        EXPECT_FALSE(folder->uuid());
    });
    service->injectReply("GET", "/2022.10/smartFolders/5", ServiceReply::raw(200, ""), 1);
    EXPECT_EQ(failureOf([&] { getSmartFolder(*client, 5); }).message, "Invalid response");
}

TEST_F(SmartFolderRequests, CreateSendsTheBodyAndTakesOnlyTheId) {
    auto untitled = newFolder(std::nullopt, std::nullopt, true);
    createSmartFolder(*client, untitled);
    // A missing title goes out as null, but a missing predicate goes out as an empty text.
    EXPECT_EQ(service->lastRequest()->json(),
              (nlohmann::json{{"title", nullptr}, {"predicate", ""}, {"notifyNewArticles", true}}));

    // The reply's title is T and its predicate differs too, so a record that copied more than the
    // id would no longer be called Mine.
    service->injectReply("POST", "/2022.10/smartFolders", ServiceReply::raw(201, entry(42)), 1);
    auto titled = newFolder("Mine", "title CONTAINS[c] \"guide\"");
    createSmartFolder(*client, titled);
    onContext([&] {
        EXPECT_GT(untitled->id(), 0u);
        EXPECT_EQ(titled->id(), 42u);
        EXPECT_EQ(titled->title(), "Mine");
    });
    EXPECT_EQ(service->lastRequest()->json()["predicate"], Plinth::Predicate::parse("title CONTAINS[c] \"guide\"").format());

    // The entry has an id but lacks the other fields. It must decode in full before the record is
    // touched, so the id stays 42 and does not become 1.
    service->injectReply("POST", "/2022.10/smartFolders", ServiceReply::json({{"id", 1}}), 1);
    EXPECT_EQ(failureOf([&] { createSmartFolder(*client, titled); }).code, kDecodingValueNotFound);
    onContext([&] { EXPECT_EQ(titled->id(), 42u); });
}

TEST_F(SmartFolderRequests, UpdateAndDelete) {
    auto unsaved = newFolder("New", "title == \"a\"");
    // Without an id there is nothing to address at the service: updating is an error, deleting
    // counts as done, and neither sends a request.
    auto f = failureOf([&] { updateSmartFolder(*client, unsaved); });
    EXPECT_EQ(f.code, 500);
    EXPECT_EQ(f.message, "Smart folder has not been saved");
    EXPECT_TRUE(deleteSmartFolder(*client, unsaved));
    EXPECT_TRUE(service->requests().empty());

    auto stored = newFolder("Renamed", "title == \"b\"");
    // Setting the id by hand ties this new record to the service's folder 1, and the request path
    // is built from it.
    onContext([&] { stored->setID(1); });
    EXPECT_TRUE(updateSmartFolder(*client, stored));
    EXPECT_EQ(service->lastRequest()->method, "PUT");
    EXPECT_EQ(service->lastRequest()->path, "/2022.10/smartFolders/1");
    EXPECT_EQ(serviceFolder(1)["title"], "Renamed");
    // A status of false is a refusal and gives false; an empty body below is no answer at all and
    // throws.
    service->injectReply("PUT", "/2022.10/smartFolders/1", ServiceReply::json({{"status", false}}), 1);
    EXPECT_FALSE(updateSmartFolder(*client, stored));
    service->injectReply("PUT", "/2022.10/smartFolders/1", ServiceReply::raw(200, ""), 1);
    EXPECT_EQ(failureOf([&] { updateSmartFolder(*client, stored); }).message, "Invalid response");

    EXPECT_TRUE(deleteSmartFolder(*client, stored));
    EXPECT_TRUE(serviceFolder(1).is_null());
    // The record still has its id, so the service is asked again and refuses, unlike the record
    // without an id above.
    EXPECT_FALSE(deleteSmartFolder(*client, stored));
}

} // namespace
