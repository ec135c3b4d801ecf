// Every request against every way a reply can go wrong, on the local sync service: the
// caller sees the right value or the right kind of error, and the service did the work at
// most once (a request other than GET, or a read sent as POST, is never sent twice).

#include "Networking/FeedsManager/FeedsManager+Articles.h"
#include "Networking/FeedsManager/FeedsManager+Feeds.h"
#include "Networking/FeedsManager/FeedsManager+Folders.h"
#include "Networking/FeedsManager/FeedsManager+Push.h"
#include "Networking/FeedsManager/FeedsManager+SmartFolders.h"
#include "Networking/FeedsManager/FeedsManager+Sync.h"
#include "Networking/FeedsManager/FeedsManager+User.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/SmartFolderMO.h"
#include "platform/Plinth/model/UserMO.h"
#include "tests/Networking/requests/RequestTestSupport.h"

#include <functional>
#include <optional>

using namespace mornex;
using namespace requests_test;
using mornex::test::ServiceReply;

namespace {

// The healthy run comes first; the next five values replace the service's answer, so no work is
// done. For dropped and timedOut the service does the work and then the reply is lost, which is
// why check() compares those two with the healthy run instead of with the state before the call.
enum class Fault { none, unauthorized, missingItem, serverError, unavailable, malformed, dropped, timedOut };

// Goes into SCOPED_TRACE behind the request's name, so a failed check reads like "addFeed / 404".
const char* nameOf(Fault f) {
    switch (f) {
    case Fault::none: return "2xx";
    case Fault::unauthorized: return "401";
    case Fault::missingItem: return "404";
    case Fault::serverError: return "500";
    case Fault::unavailable: return "503 with a decodable body";
    case Fault::malformed: return "malformed body";
    case Fault::dropped: return "dropped after the work";
    case Fault::timedOut: return "timed out after the work";
    }
    // Reached just for a number outside the enumerators. With no default in the switch, compilers
    // can still warn when a new Fault has no case.
    return "?";
}

// What the caller should see: a value (as text) or an error of a kind.
struct Expect {
    // is() sets this one and fails() sets the other. check() looks at value first and reads
    // failure when value is empty.
    std::optional<std::string> value;
    std::optional<ServiceFailure> failure;
    // A piece the error's message must contain. An empty one is found at position 0 of any
    // message, so it asks for nothing.
    std::string messageHas;
};
Expect is(std::string value) { return {std::move(value), std::nullopt, {}}; }
Expect fails(ServiceFailure failure, std::string messageHas = {}) { return {std::nullopt, failure, std::move(messageHas)}; }
// The usual outcome for a 200 whose body cannot be parsed. Rows for requests that turn such a body
// into a value, such as setCustomName, override it.
const Expect kBadReply = fails(ServiceFailure::badReply);

// One row of a table. Rows are filled by position, so the order of the fields matters: a row that
// sets readsOnly must first spell out malformed and prepare, as "sync" does with kBadReply and {}.
struct Call {
    std::string name;
    std::string method;
    // Together with method this picks both the request to spoil and the requests to count, so the
    // two must match what the client really sends. A wrong path shows up as a count of 0.
    std::string path;                           // as the service sees it
    // Called once per fault, so eight times for a row, and it must build whatever objects it needs
    // by itself. Turning the result into text lets requests with different result types share one
    // comparison; a failure leaves it as an exception.
    std::function<std::string()> run;           // the request; its result as text
    std::string ok;                             // the result on the service's own reply
    // A client that decoded the body before looking at the status would return a value here, and
    // the 503 run would fail because no error was thrown.
    std::string decodable;                      // a body the client would take, sent with a 503
    // A 404 has no common outcome: some requests throw a refusal, some with the item named in the
    // message, and others just give false or no record.
    Expect missingItem;
    Expect malformed = kBadReply;
    // Runs on the sample state before the "before" snapshot is taken, so its changes belong to the
    // starting point and not to the work under test.
    std::function<void(test::ServiceState&)> prepare = {};  // state the request needs
    // Lifts the limit of one sent request. The checks on the service's state still apply.
    bool readsOnly = false;  // a POST that changes nothing, so may be sent twice
};

std::string text(bool b) { return b ? "true" : "false"; }
template <class T>
std::string count(const std::vector<T>& v) { return std::to_string(v.size()); }

// The service's state as JSON, without the clock's fields.
nlohmann::json snapshot(test::ServiceState& s) {
    // Counters such as nextID and sequence are compared along with the records, so two states are
    // equal just when these agree too. An absent push token and an empty one look the same here.
    nlohmann::json j = {{"users", s.users}, {"folders", s.folders}, {"feeds", s.feeds}, {"articles", s.articles},
                        {"smartFolders", s.smartFolders}, {"filters", s.filters}, {"customNames", s.customNames},
                        {"push", s.pushSubscriptions}, {"token", s.pushToken ? *s.pushToken : ""},
                        {"sequence", s.sequence}, {"articleChanged", s.articleChanged}, {"feedChanged", s.feedChanged},
                        {"changeTokens", s.changeTokens}, {"nextID", s.nextID}};
    // Held in a std::function so that the lambda can call itself. The two time fields go at any
    // depth, because the healthy run and the lost-reply runs do the same work at different moments
    // and would otherwise never compare equal.
    std::function<void(nlohmann::json&)> strip = [&](nlohmann::json& v) {
        if (v.is_object()) {
            v.erase("created");
            v.erase("modified");
        }
        // Going over a number or string in nlohmann::json yields that same value once, so without
        // this test the recursion would not end.
        if (v.is_structured())
            for (auto& child : v) strip(child);
    };
    strip(j);
    return j;
}

// Runs the tables. A test hands its rows to check(), which for each row and fault calls
// freshService(), inject(), the request itself and expected(), in that order, and then compares
// the result, the number of requests and the service's state.
class FaultTable : public ServiceTest {
protected:
    // Fresh service state and a fresh client for each run, so runs cannot see each other's work.
    void freshService(const Call& call, double timeout) {
        // Loaded on the first call and kept for later runs. It is const, so a run cannot alter the
        // copy that the next one starts from.
        static const auto sample = test::ServiceState::load(mornex::test::LocalSyncService::sampleFixtures());
        // The last fault of a row is timedOut, so its held-back reply may still be waiting when
        // the next row starts. It is let go before the new state is set.
        service->releaseStalledReplies();
        service->clearInjectedReplies();
        service->clearRequests();
        service->setState(sample);
        // Must follow setState(), which would otherwise overwrite what the row prepared.
        if (call.prepare) service->withState(call.prepare);
        // The timeout, the sign-in and the context are set up again below because the client is a
        // new one.
        client = FeedsManager::create();
        client->setRequestTimeout(timeout);
        signIn();
        client->setMoc(context);
        // The context outlives the runs of a test, so unsaved objects from an earlier one, such as
        // those of localSmartFolder(), are dropped here.
        onContext([&] { context->rollback(); });
    }

    nlohmann::json serviceState() { return service->withState([](test::ServiceState& s) { return snapshot(s); }); }

    // The reply is tied to the row's method and path, so the warm-up request is left alone. With
    // Fault::none nothing is set and the service answers by itself.
    void inject(const Call& call, Fault fault) {
        switch (fault) {
        case Fault::none: return;
        case Fault::unauthorized: service->injectReply(call.method, call.path, ServiceReply::error(401, "Invalid signature")); return;
        case Fault::missingItem: service->injectReply(call.method, call.path, ServiceReply::error(404, "Not found")); return;
        case Fault::serverError: service->injectReply(call.method, call.path, ServiceReply::error(500, "Internal error")); return;
        case Fault::unavailable: service->injectReply(call.method, call.path, ServiceReply::raw(503, call.decodable, "application/json")); return;
        // The status is a good 200, so the body alone is at fault. The object is never closed and
        // 1e400 is beyond the range of a double (about 1.8e308), so it cannot be parsed.
        case Fault::malformed: service->injectReply(call.method, call.path, ServiceReply::raw(200, "{\"id\": 1e400, ")); return;
        case Fault::dropped: service->injectReply(call.method, call.path, ServiceReply::dropAfterWork()); return;
        case Fault::timedOut: service->injectReply(call.method, call.path, ServiceReply::stallAfterWork()); return;
        }
    }

    // The row decides three outcomes: the healthy one, the 404 and the malformed body. The other
    // five faults give the same kind of error for each request, whatever it would have returned.
    Expect expected(const Call& call, Fault fault) {
        switch (fault) {
        case Fault::none: return is(call.ok);
        case Fault::unauthorized: return fails(ServiceFailure::signInAgain);
        case Fault::missingItem: return call.missingItem;
        case Fault::serverError:
        case Fault::unavailable: return fails(ServiceFailure::serviceError);
        case Fault::malformed: return call.malformed;
        case Fault::dropped:
        case Fault::timedOut: return fails(ServiceFailure::transport);
        }
        return {};
    }

    void check(const std::vector<Call>& calls) {
        for (const auto& call : calls) {
            std::optional<nlohmann::json> afterWork;
            // Fault::none has to stay first: its final state is stored in afterWork, which the
            // dropped and timedOut runs at the end of the list are measured against.
            for (auto fault : {Fault::none, Fault::unauthorized, Fault::missingItem, Fault::serverError, Fault::unavailable,
                               Fault::malformed, Fault::dropped, Fault::timedOut}) {
                SCOPED_TRACE(call.name + " / " + nameOf(fault));
                // The short limit makes the stalled reply give up soon. The long one keeps a slow
                // machine from turning another fault into a timeout, which would be classified as
                // transport.
                freshService(call, fault == Fault::timedOut ? 0.5 : 60);
                const auto before = serviceState();
                // A live connection to reuse, as in the app: a drop on it must not make the
                // transport send the request again.
                client->mainSession()->request("/warm-up", "GET");
                // Set after the warm-up, so the fault meets a connection that has already carried
                // a reply.
                inject(call, fault);
                std::optional<std::string> value;
                std::optional<MornexError> error;
                try {
                    value = call.run();
                } catch (const MornexError& e) {
                    error = e;
                } catch (const std::exception& e) {
                    ADD_FAILURE() << "not a MornexError: " << e.what();
                    // There is neither a value nor a MornexError to compare, so the rest of this
                    // run is skipped and the loop goes on with the next fault.
                    continue;
                }
                const auto want = expected(call, fault);
                if (want.value) {
                    // Two optionals are compared, so a thrown error appears as an empty value and
                    // fails here, with the error's text in the output.
                    EXPECT_EQ(value, want.value) << (error ? error->domain() + " " + std::to_string(error->code()) + " " +
                                                                error->message()
                                                          : "");
                } else {
                    // The lines below dereference the error, so this must be an ASSERT. It returns
                    // from check(), which means that the remaining faults and rows of the test are
                    // not run after such a failure.
                    ASSERT_TRUE(error) << "value " << value.value_or("");
                    EXPECT_EQ(classify(*error), *want.failure)
                        << error->domain() << " " << error->code() << " " << error->message();
                    EXPECT_NE(error->message().find(want.messageHas), std::string::npos) << error->message();
                }

                // freshService() cleared the log, so this counts the present run alone. The
                // warm-up has another path and is not included.
                const auto sent = service->requests(call.method, call.path).size();
                // Zero would mean that the call answered without asking the service, or that the
                // row's method or path is wrong.
                EXPECT_GE(sent, 1u);
                // A read may be sent again on a fresh connection; nothing else ever is.
                if (call.method != "GET" && !call.readsOnly) {
                    EXPECT_EQ(sent, 1u);
                }
                const auto after = serviceState();
                if (fault == Fault::none) afterWork = after;
                if ((fault == Fault::dropped || fault == Fault::timedOut) && afterWork) {
                    // Work done twice and work not done at all both differ from the healthy run.
                    // For addFolder, the state must hold the one new "Reading" folder although the
                    // caller saw a transport error.
                    EXPECT_TRUE(after == *afterWork) << "the work was not done exactly once";
                } else if (fault != Fault::none) {
                    // Here the injected reply took the place of the work, so even a request that
                    // normally writes must leave the state as it was.
                    EXPECT_TRUE(after == before) << "the service's state changed";
                }
            }
        }
    }

    // Makes an unsaved folder in the test's context. An id of 0 stands for a folder the service
    // has not numbered yet; id 1 addresses one that the sample already has.
    std::shared_ptr<Plinth::SmartFolderMO> localSmartFolder(std::uint64_t id) {
        return onContext([&] {
            auto f = context->insertNew<Plinth::SmartFolderMO>();
            f->setID(id);
            f->setTitle(std::string("Guides"));
            f->setPredicate(Plinth::Predicate::parse("title CONTAINS[c] \"guide\""));
            return f;
        });
    }
};

// The lambdas in the rows capture locals by reference. That holds because check() runs them all
// before the test returns.
TEST_F(FaultTable, ArticleRequests) {
    const std::int64_t firstID = sampleArticleIDs().front();
    const std::string first = std::to_string(firstID);
    const auto notFoundFirst = fails(ServiceFailure::refused, "article " + first);
    check({
        {"getArticle", "GET", "/2026.2/article/" + first,
         [&] { auto a = getArticle(*client, first); return onContext([&] { return a->identifier().value_or(""); }); }, first,
         R"({"id": )" + first + R"(, "content": [{"type": "p"}]})", notFoundFirst},
        {"getArticles", "GET", "/2023.10/feed/101", [&] { return count(getArticles(*client, 101, 1).articles); }, "31",
         R"([{"id": 1}])", fails(ServiceFailure::refused, "feed 101")},
        {"getFullText", "GET", "/2.2/corvatile/" + first, [&] { return getFullText(*client, first).value("title", ""); },
         service->withState([&](test::ServiceState& s) { return s.article(firstID)->value("title", std::string()); }),
         R"({"content": "error page"})", notFoundFirst},
        {"extractContent", "GET", "/2025.8/extract/" + first,
         [&] { return text(extractContent(*client, first, context).content != nullptr); }, "true",
         R"({"content": "[{\"type\": \"p\"}]"})", notFoundFirst},
        {"markRead", "POST", "/2025.7/articles/read/true",
         [&] {
             // One known id and one the service does not have, so its own reply gives one accepted
             // and one refused: "1/1".
             auto r = markRead(*client, true, std::vector<std::int64_t>{firstID, 999999});
             return count(r.accepted) + "/" + count(r.refused);
         },
         "1/1", R"([{"articleID": ")" + first + R"(", "status": true}])", fails(ServiceFailure::refused),
         is("2/0")},  // a 2xx reply that lists nothing takes every mark
        {"markBookmark", "POST", "/article/" + first + "/bookmark",
         [&] { return text(markBookmark(*client, true, first).value().status); }, "true", R"({"status": true})",
         notFoundFirst},
    });
}

// addFeed builds its result from the reply and so fails on a malformed body, while removeFeed and
// setCustomName count the 2xx as success. On a 404 removeFeed throws and setCustomName gives
// false.
TEST_F(FaultTable, FeedRequests) {
    check({
        {"getFeeds", "GET", "/2025.7/feeds", [&] { return count(getFeeds(*client).feeds); }, "10",
         R"({"feeds": [], "folders": []})", fails(ServiceFailure::refused)},
        {"addFeed", "PUT", "/2023.7/feed",
         [&] { auto f = addFeed(*client, "https://new.example.org/feed.xml"); return onContext([&] { return f->url().value_or(""); }); },
         "https://new.example.org/feed.xml", R"({"id": 5, "title": "x", "url": "https://x.example/f"})",
         fails(ServiceFailure::refused)},
        {"removeFeed", "DELETE", "/2025.7/feeds/101", [&] { removeFeed(*client, 101); return std::string("removed"); },
         "removed", R"({"status": true})", fails(ServiceFailure::refused, "feed 101"), is("removed")},
        {"setCustomName", "POST", "/2025.7/feeds/101/customName", [&] { return text(setCustomName(*client, 101, "Mine")); },
         "true", R"({"status": true})", is("false"), is("true")},
    });
}

// On a 404 the filter and folder edits give false, except addFolder, which has a folder to return
// and throws. A malformed body separates them further: addFilter and removeFilter give false,
// whereas updateFolder and deleteFolder fail with a bad reply.
TEST_F(FaultTable, FolderFilterAndOPMLRequests) {
    check({
        {"getFilters", "GET", "/2025.7/user/filters", [&] { return count(getFilters(*client)); }, "1",
         R"({"filters": ["a"]})", fails(ServiceFailure::refused)},
        {"addFilter", "PUT", "/2025.7/user/filters", [&] { return text(addFilter(*client, "rumour")); }, "true",
         R"({"status": true})", is("false"), is("false")},
        {"removeFilter", "DELETE", "/2025.7/user/filters", [&] { return text(removeFilter(*client, "sponsored")); }, "true",
         R"({"status": true})", is("false"), is("false")},
        {"addFolder", "PUT", "/2025.7/folder",
         [&] { auto f = addFolder(*client, "Reading"); return onContext([&] { return f->title().value_or(""); }); },
         "Reading", R"({"id": 5, "title": "Reading"})", fails(ServiceFailure::refused)},
        {"updateFolder", "POST", "/2025.7/folder", [&] { return text(updateFolder(*client, 11, std::string("Tech"))); },
         "true", R"({"status": true})", is("false")},
        {"deleteFolder", "DELETE", "/2025.7/folder/11", [&] { return text(deleteFolder(*client, 11)); }, "true",
         R"({"status": true})", is("false")},
        {"exportOPML", "GET", "/2025.9/user/opml", [&] { return exportOPML(*client).substr(0, 5); }, "<?xml",
         R"(<opml version="2.0"><body/></opml>)", fails(ServiceFailure::refused)},
    });
}

// The expected "0" subscriptions holds although subscribeToPush ran just before, because each run
// starts again from the sample state. For the same reason unsubscribeFromPush has to put feed 101
// into the subscriptions itself.
TEST_F(FaultTable, PushRequests) {
    check({
        {"uploadPushToken", "PUT", "/2025.7/user/token", [&] { return text(uploadPushToken(*client, "tok")); }, "true",
         R"({"status": 1})", is("false"), is("false")},
        {"subscribeToPush", "PUT", "/2025.9/user/websub", [&] { return text(subscribeToPush(*client, 101)); }, "true",
         R"({"status": true})", is("false"), is("true")},
        {"getPushSubscriptions", "GET", "/2025.9/user/websub", [&] { return count(getPushSubscriptions(*client)); }, "0",
         "[1, 2]", fails(ServiceFailure::refused)},
        {"unsubscribeFromPush", "DELETE", "/2025.9/user/websub",
         [&] { return text(unsubscribeFromPush(*client, 101)); }, "true", R"({"status": true})", is("false"), is("true"),
         [](test::ServiceState& s) { s.pushSubscriptions.insert(101); }},
    });
}

// getSmartFolder is given no context and its folder is read on the store's view context; folders
// made by localSmartFolder() are read on the test's own context.
TEST_F(FaultTable, SmartFolderRequests) {
    // A complete entry, used alone for the single-folder replies and inside an array for the list,
    // so that with the 503 the status is the sole reason to fail.
    const std::string entry = R"({"userID": 1, "id": 1, "title": "T", "created": "2024-04-01T00:00:00Z",
                                   "modified": "2024-04-01T00:00:00Z", "notifyNewArticles": false, "predicate": ""})";
    check({
        {"getSmartFolders", "GET", "/2022.10/smartFolders", [&] { return count(getSmartFolders(*client, context)); }, "2",
         "[" + entry + "]", fails(ServiceFailure::refused)},
        {"getSmartFolder", "GET", "/2022.10/smartFolders/1",
         [&] { auto f = getSmartFolder(*client, 1); return store->viewContext()->performAndWait([&] { return f->title().value_or(""); }); },
         "Guides", entry, fails(ServiceFailure::refused, "smart folder 1")},
        {"createSmartFolder", "POST", "/2022.10/smartFolders",
         [&] {
             // The folder starts with id 0, and the request is expected to write the service's
             // number into this same object, hence the test for an id above 0.
             auto f = localSmartFolder(0);
             createSmartFolder(*client, f);
             return onContext([&] { return text(f->id() > 0); });
         },
         "true", entry, fails(ServiceFailure::refused)},
        {"updateSmartFolder", "PUT", "/2022.10/smartFolders/1",
         [&] { return text(updateSmartFolder(*client, localSmartFolder(1))); }, "true", R"({"status": true})", is("false")},
        {"deleteSmartFolder", "DELETE", "/2022.10/smartFolders/1",
         [&] { return text(deleteSmartFolder(*client, localSmartFolder(1))); }, "true", R"({"status": true})", is("false")},
    });
}

// The signed-in account has user id 1, so a created user must get a higher one. A malformed body
// has three outcomes here: linkAppleID gives false, resetAccount gives true and the rest fail with
// a bad reply.
TEST_F(FaultTable, AccountRequests) {
    const std::string user = R"({"id": 9, "uuid": "u"})";
    check({
        {"getUser", "GET", "/2025.7/user",
         [&] { auto u = getUser(*client, kUserUUID); return store->viewContext()->performAndWait([&] { return std::to_string(u->userID()); }); },
         "1", user, fails(ServiceFailure::refused, "User not found")},
        {"createUser", "PUT", "/2025.7/user",
         [&] { auto u = createUser(*client, "new-uuid", context); return onContext([&] { return text(u->userID() > 1); }); },
         "true", user, fails(ServiceFailure::refused)},
        {"linkAppleID", "POST", "/2025.7/user/appleID", [&] { return text(linkAppleID(*client, "sub")); }, "true",
         R"({"status": true})", is("false"), is("false")},
        {"deactivateAccount", "POST", "/2025.7/user/deactivate", [&] { return text(deactivateAccount(*client)); }, "true",
         R"({"status": true})", fails(ServiceFailure::refused)},
        {"resetAccount", "POST", "/2025.7/user/reset", [&] { return text(resetAccount(*client, {1})); }, "true",
         R"({"status": true})", is("false"), is("true")},
    });
}

// All but getAppSettings are POSTs, yet sync alone is marked as read-only and may be sent twice;
// getFeedsByID and federated are held to one request. In getFeedsByID the service knows 101 but
// not 999, so one id comes back as deleted.
TEST_F(FaultTable, SyncAndAppRequests) {
    check({
        {"sync", "POST", "/2026.2/sync", [&] { return text(mornex::sync(*client, "t", "0", 1).pages > 0); }, "true",
         R"({"changeToken": "t", "changeTokenID": "1", "pages": 1})", fails(ServiceFailure::refused), kBadReply, {},
         true},
        {"getFeedsByID", "POST", "/2024.2/feeds", [&] { return count(getFeedsByID(*client, "t", {101, 999}).deleted); },
         "1", R"({"new": [], "deleted": [], "moved": []})",
         fails(ServiceFailure::refused)},
        {"getAppSettings", "GET", "/2025.7/app", [&] { return text(client->getAppSettings().restore); }, "true",
         R"({"rstr": false, "cv": false, "igs": false, "fdp": false})", fails(ServiceFailure::refused), is("true")},
        {"federated", "POST", "/2022.11/federated",
         [&] {
             // "absent" keeps a reply without a record apart from a record without a title, which
             // would give an empty text. The 404 run expects the former.
             auto record = client->federated("https://quietcompiler.example.org/feed.xml");
             return record ? record->title.value_or("") : std::string("absent");
         },
         "The Quiet Compiler", R"({"title": "x"})", is("absent")},
    });
}

} // namespace
