/*
 * Calls the folder, keyword filter and OPML export requests against a local service and checks
 * both ends: the value or error the caller gets, and the request or record the service holds
 * afterwards. Where the service would not give a certain answer by itself, the test queues one
 * with injectReply just before the call that is to receive it. The request log is cleared before a
 * check that nothing was sent, and managed folders are read inside onContext because they belong
 * to that context.
 */
#include "Networking/FeedsManager/FeedsManager+Folders.h"

#include "platform/Plinth/model/FolderMO.h"
#include "tests/Networking/requests/RequestTestSupport.h"

using namespace mornex;
using namespace requests_test;
using mornex::test::ServiceReply;

namespace {

class FolderRequests : public ServiceTest {
protected:
    std::vector<std::string> serviceFilters() {
        return service->withState([](test::ServiceState& s) { return s.filters; });
    }
    // Gives JSON null for an id the service does not hold, which is how a deletion is recognised.
    // The record is copied inside withState, so no pointer into the service's state gets out.
    nlohmann::json serviceFolder(std::int64_t id) {
        return service->withState([&](test::ServiceState& s) { return s.folder(id) ? *s.folder(id) : nlohmann::json(); });
    }
};

TEST_F(FolderRequests, KeywordFilters) {
    EXPECT_EQ(getFilters(*client), serviceFilters());
    EXPECT_TRUE(addFilter(*client, "  rumour\n"));
    // The word travels as given; only the blank test trims it.
    EXPECT_EQ(service->lastRequest()->json(), (nlohmann::json{{"word", "  rumour\n"}}));
    EXPECT_FALSE(addFilter(*client, "  rumour\n"));  // 200: already there

    // The word travels in the query here, not in a body, so its spaces and newline have to survive
    // URL encoding and decoding to match the filter that was added.
    EXPECT_TRUE(removeFilter(*client, "  rumour\n"));
    auto request = service->lastRequest();
    EXPECT_EQ(request->method, "DELETE");
    EXPECT_EQ(request->queryValue("word"), "  rumour\n");
    EXPECT_TRUE(request->body.empty());
    EXPECT_FALSE(removeFilter(*client, "never-added"));  // 404
    // The body claims success, yet the result is false: the status code decides, not the body.
    service->injectReply("DELETE", "/2025.7/user/filters", ServiceReply::json({{"status", true}}), 1);
    EXPECT_FALSE(removeFilter(*client, "sponsored"));  // 200 is not 202

    // With an empty log, the last check of this block shows that 411 was raised on this side
    // before anything was sent.
    service->clearRequests();
    EXPECT_EQ(failureOf([&] { addFilter(*client, "   "); }).code, 411);
    EXPECT_EQ(failureOf([&] { removeFilter(*client, "\n\t"); }).code, 411);
    EXPECT_TRUE(service->requests().empty());

    // An object without the expected key reads as no filters, not as a decoding error.
    service->injectReply("GET", "/2025.7/user/filters", ServiceReply::json(nlohmann::json::object()), 1);
    EXPECT_TRUE(getFilters(*client).empty());
    signOut();
    EXPECT_EQ(failureOf([&] { getFilters(*client); }).code, 401);
}

TEST_F(FolderRequests, AddFolderKeepsTheTitleAsGiven) {
    // Only the id is taken from the reply. The service answers with another title, and the folder
    // must still carry the one the caller gave, leading space included.
    service->injectReply("PUT", "/2025.7/folder", ServiceReply::json({{"id", 77}, {"title", "Renamed by service"}}), 1);
    auto folder = addFolder(*client, " Reading");
    EXPECT_EQ(service->lastRequest()->json(), (nlohmann::json{{"title", " Reading"}}));
    onContext([&] {
        EXPECT_EQ(folder->folderID(), 77);
        EXPECT_EQ(folder->title(), " Reading");
        // The folder is inserted but not saved; saving is left to the caller.
        EXPECT_TRUE(context->hasChanges());
    });
    auto real = addFolder(*client, "Podcasts");
    onContext([&] { EXPECT_GT(real->folderID(), 0); });
}

TEST_F(FolderRequests, AddFolderRefusals) {
    struct Case {
        ServiceReply reply;
        long long code;
    };
    const Case cases[] = {
        {ServiceReply::json(nlohmann::json::array({1})), kDecodingCorrupt},
        // An error reply that carries an object is no folder.
        {ServiceReply::json({{"id", 5}, {"title", "x"}}, 500), 500},
        {ServiceReply::error(409, "exists"), 409},
    };
    for (const auto& c : cases) {
        service->injectReply("PUT", "/2025.7/folder", c.reply, 1);
        EXPECT_EQ(failureOf([&] { addFolder(*client, "Reading"); }).code, c.code);
    }
    // A cut-off object is not JSON at all and has its own code, while [1] above parses but has the
    // wrong shape.
    service->injectReply("PUT", "/2025.7/folder", ServiceReply::raw(200, "{"), 1);
    EXPECT_EQ(failureOf([&] { addFolder(*client, "Reading"); }).code, kDecodingNotJSON);
    // None of the refusals may leave a half-made folder behind in the context.
    onContext([&] { EXPECT_FALSE(context->hasChanges()); });

    service->clearRequests();
    // The user is still signed in here, so this 401 comes from the blank title. Blank filter words
    // give 411 instead.
    EXPECT_EQ(failureOf([&] { addFolder(*client, " \n"); }).code, 401);
    signOut();
    EXPECT_EQ(failureOf([&] { addFolder(*client, "Reading"); }).code, 401);
    EXPECT_TRUE(service->requests().empty());
}

TEST_F(FolderRequests, FolderChangesWithoutAUserSendNothing) {
    signOut();
    EXPECT_EQ(failureOf([&] { updateFolder(*client, 12, std::string("x"), std::nullopt, std::nullopt); }).code, 401);
    EXPECT_EQ(failureOf([&] { deleteFolder(*client, 12); }).code, 401);
    EXPECT_TRUE(service->requests().empty());
}

TEST_F(FolderRequests, UpdateFolderSendsOnlyWhatIsGiven) {
    // A missing title and an empty list are both left out of the body. Taking 105 out leaves the
    // folder with [104].
    EXPECT_TRUE(updateFolder(*client, 12, std::nullopt, std::vector<std::int64_t>{}, std::vector<std::int64_t>{105}));
    EXPECT_EQ(service->lastRequest()->json(), (nlohmann::json{{"folderID", 12}, {"del", {105}}}));
    EXPECT_EQ(serviceFolder(12)["feedIDs"], nlohmann::json::array({104}));

    // An empty title counts as given and is sent, unlike an empty list. Feed 101 goes to the end,
    // so [104] becomes [104, 101].
    EXPECT_TRUE(updateFolder(*client, 12, "", std::vector<std::int64_t>{101}));
    EXPECT_EQ(service->lastRequest()->json(), (nlohmann::json{{"folderID", 12}, {"title", ""}, {"add", {101}}}));
    EXPECT_EQ(serviceFolder(12)["feedIDs"], nlohmann::json::array({104, 101}));

    EXPECT_FALSE(updateFolder(*client, 999, "x"));
    // A reply without a status counts as a failed update, whereas the same empty object counts as
    // a successful delete.
    service->injectReply("POST", "/2025.7/folder", ServiceReply::json(nlohmann::json::object()), 1);
    EXPECT_FALSE(updateFolder(*client, 12, "x"));
}

TEST_F(FolderRequests, DeleteFolderIsFalseForEveryRefusal) {
    EXPECT_TRUE(deleteFolder(*client, 12));
    EXPECT_TRUE(serviceFolder(12).is_null());
    EXPECT_FALSE(deleteFolder(*client, 12));  // 404
    struct Case {
        ServiceReply reply;
        bool expected;
    };
    // A success status means deleted unless the body says false outright, so an empty object and
    // an empty 204 both pass. The 403 body is not JSON and still gives a plain false, not a
    // decoding error.
    const Case cases[] = {
        {ServiceReply::json(nlohmann::json::object()), true},
        {ServiceReply::json({{"status", false}}), false},
        {ServiceReply::raw(204, ""), true},
        {ServiceReply::raw(403, "forbidden"), false},
    };
    for (const auto& c : cases) {
        service->injectReply("DELETE", "/2025.7/folder/11", c.reply, 1);
        EXPECT_EQ(deleteFolder(*client, 11), c.expected) << c.reply.status << " " << c.reply.body;
    }
    // A failed service says nothing about the folder.
    service->injectReply("DELETE", "/2025.7/folder/11", ServiceReply::json(nlohmann::json::object(), 500), 1);
    EXPECT_EQ(failureOf([&] { deleteFolder(*client, 11); }).code, 500);
}

TEST_F(FolderRequests, ExportOPML) {
    const auto opml = exportOPML(*client);
    EXPECT_NE(opml.find("<opml"), std::string::npos);
    EXPECT_NE(opml.find("xmlUrl=\"https://quietcompiler.example.org/feed.xml\""), std::string::npos);

    // All of these arrive with status 200, so only the content can rule them out: invalid UTF-8,
    // JSON, a web page, a root element whose name merely begins with opml, and nothing at all.
    for (const char* body : {"bad \xc3\x28 bytes", "{\"feeds\": []}", "<html><body>Sign in</body></html>", "<opmlx/>", ""}) {
        service->injectReply("GET", "/2025.9/user/opml", ServiceReply::raw(200, body), 1);
        auto f = failureOf([&] { exportOPML(*client); });
        EXPECT_EQ(f.code, kDecodingCorrupt) << body;
        EXPECT_EQ(f.message, "No file was received when exporting your subscriptions.");
    }
    // A byte order mark, declaration, comment and doctype may stand before the root element, and
    // the text comes back unchanged with all of them.
    const std::string declared = "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- export -->\n<!DOCTYPE opml>\n<opml version=\"1.0\"></opml>";
    service->injectReply("GET", "/2025.9/user/opml", ServiceReply::raw(200, declared), 1);
    EXPECT_EQ(exportOPML(*client), declared);
    service->injectReply("GET", "/2025.9/user/opml", ServiceReply::error(503, "maintenance"), 1);
    EXPECT_EQ(failureOf([&] { exportOPML(*client); }).code, 503);

    signOut();
    EXPECT_EQ(failureOf([&] { exportOPML(*client); }).code, 401);
}

} // namespace
