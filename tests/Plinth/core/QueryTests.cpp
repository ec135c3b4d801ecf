/*
 * Runs fetches, counts and batch requests against a small store and compares the ids, values and
 * errors that come back. Three of the four tests start from seed, and their expected lists follow
 * from its titles, timestamps and links, so a changed value there can break several of them. Work
 * on a context goes through performAndWait, which returns only when its block has run, so blocks
 * may capture locals by reference and hand back results.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <sqlite3.h>

#include "TestModel.h"
#include "platform/Plinth/FetchedResultsController.h"
#include "platform/Plinth/Managed.h"
#include "platform/VIZidivuviv/MornexError.h"
#include "tests/support/TestSupport.h"

using namespace Plinth;
using namespace plinthtest;

namespace {

// Feed 1 "Alpha" with articles a1..a3, feed 2 "Beta" with b1; a1 read, a2 unread, a3 and b1
// without metadata.
void seed(ManagedObjectContext& ctx) {
    auto alpha = ctx.insertNew<TFeed>();
    alpha->setFeedID(1);
    alpha->setTitle("Alpha");
    auto beta = ctx.insertNew<TFeed>();
    beta->setFeedID(2);
    beta->setTitle("Beta");
    auto add = [&](const std::string& id, const std::string& title, double ts, const std::shared_ptr<TFeed>& feed) {
        auto a = ctx.insertNew<TArticle>();
        a->setIdentifier(id);
        a->setTitle(title);
        a->setValue("timestamp", Date{ts});
        a->setFeed(feed);
        return a;
    };
    auto a1 = add("a1", "Zeta news", 100, alpha);
    auto a2 = add("a2", "Über café", 300, alpha);
    add("a3", "Mid", 200, alpha);
    add("b1", "Beta one", 400, beta);
    // The link is set from the metadata's side only. Predicates such as metadata.isRead follow it
    // from the article, so they also depend on the inverse being kept.
    auto m1 = ctx.insertNew<TMeta>();
    m1->setIsRead(true);
    m1->setToOne("article", a1);
    // isRead is never set here, so a2 stands for a metadata row that was not marked, as opposed to
    // a3 and b1, which have no row at all.
    auto m2 = ctx.insertNew<TMeta>();
    m2->setToOne("article", a2);
    ctx.save();
}

// Keeps the order of the fetch, so comparing the result with a list checks the sorting as well as
// the matches.
std::vector<std::string> identifiers(const std::vector<std::shared_ptr<TArticle>>& articles) {
    std::vector<std::string> out;
    for (const auto& a : articles) out.push_back(a->identifier());
    return out;
}

using Ids = std::vector<std::string>;

} // namespace

TEST(PlinthFetch, PredicatesSortsLimitsAndResultKinds) {
    auto pc = makeController();
    auto ctx = pc->newTaskContext("task");
    ctx->performAndWait([&] {
        seed(*ctx);
        struct Case {
            const char* predicate;
            std::vector<SortDescriptor> sorts;
            std::size_t limit, offset;
            Ids expected;
        };
        // The second case skips one and takes two: by rising timestamp the articles are a1 (100),
        // a3 (200), a2 (300), b1 (400), which leaves a3 and a2. A limit of 0 means no limit.
        // Sorting by title puts "Über café" after "Zeta news", although the [cd] search matches it
        // as "uber cafe".
        const std::vector<Case> cases = {
            {"TRUEPREDICATE", {{"timestamp", false}}, 0, 0, {"b1", "a2", "a3", "a1"}},
            {"TRUEPREDICATE", {{"timestamp", true}}, 2, 1, {"a3", "a2"}},
            // A missing metadata row reads as not read.
            {"metadata.isRead == NO", {{"identifier", true}}, 0, 0, {"a2", "a3", "b1"}},
            {"metadata.isRead == YES", {}, 0, 0, {"a1"}},
            {"feed.title == \"Alpha\"", {{"title", true}}, 0, 0, {"a3", "a1", "a2"}},
            {"title CONTAINS[cd] \"uber cafe\"", {}, 0, 0, {"a2"}},
            {"identifier IN {\"a1\", \"b1\"}", {{"feed.title", false}, {"identifier", true}}, 0, 0, {"b1", "a1"}},
            // Unknown keys and unreadable text match nothing instead of failing.
            {"nosuchkey == 1", {}, 0, 0, {}},
            {"title ==", {}, 0, 0, {}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.predicate);
            FetchRequest<TArticle> r;
            r.setPredicate(c.predicate);
            r.sortDescriptors = c.sorts;
            r.fetchLimit = c.limit;
            r.fetchOffset = c.offset;
            EXPECT_EQ(identifiers(ctx->fetch(r)), c.expected);
            EXPECT_EQ(ctx->fetchObjectIDs(r).size(), c.expected.size());
            // The count obeys limit and offset too: the second case expects 2, not the 4 articles
            // that match.
            EXPECT_EQ(ctx->count(r), static_cast<std::int64_t>(c.expected.size()));
        }

        FetchRequest<TArticle> dict;
        dict.setPredicate("feed.feedID == %@", {Value(std::int64_t{2})});
        dict.propertiesToFetch = {"identifier", "metadata.isRead", "feed"};
        auto rows = ctx->fetchDictionaries(dict);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0]["identifier"], Value(std::string("b1")));
        EXPECT_EQ(rows[0]["metadata.isRead"], Value(false));
        // A to-one relationship comes back in a dictionary row as an integer, not as an object.
        EXPECT_TRUE(std::holds_alternative<std::int64_t>(rows[0]["feed"]));

        // An unknown key is an error in a sort, while in a predicate it just matches nothing.
        FetchRequest<TArticle> badSort;
        badSort.sortDescriptors = {{"nosuchkey", true}};
        EXPECT_THROW(ctx->fetch(badSort), mornex::MornexError);
    });
}

TEST(PlinthFetch, ObjectFetchesSeeUnsavedInsertsAndDeletes) {
    auto pc = makeController();
    auto ctx = pc->newTaskContext("task");
    ctx->performAndWait([&] {
        seed(*ctx);
        auto fresh = ctx->insertNew<TArticle>();
        fresh->setIdentifier("n1");
        fresh->setTitle("AAA first");
        auto a3 = ctx->fetch([] {
            FetchRequest<TArticle> r;
            r.setPredicate("identifier == \"a3\"");
            return r;
        }());
        ASSERT_EQ(a3.size(), 1u);
        ctx->deleteObject(a3[0]);

        FetchRequest<TArticle> r;
        r.sortDescriptors = {{"title", true}};
        r.fetchLimit = 3;
        // By title the order is "AAA first" (n1), "Beta one" (b1), "Zeta news" (a1), then a2. The
        // deleted a3, "Mid", would otherwise have taken the third place.
        EXPECT_EQ(identifiers(ctx->fetch(r)), (Ids{"n1", "b1", "a1"}));

        // Unsaved updates are judged by their current values.
        FetchRequest<TArticle> beta;
        beta.setPredicate("title BEGINSWITH \"Beta\"");
        auto b1 = ctx->fetch(beta);
        ASSERT_EQ(b1.size(), 1u);
        b1[0]->setTitle("Gamma");
        auto a1 = ctx->fetch([] {
            FetchRequest<TArticle> q;
            q.setPredicate("identifier == \"a1\"");
            return q;
        }());
        a1[0]->setTitle("Beta too");
        // The saved titles would still give b1. The fetch has to drop b1, now "Gamma", and add a1,
        // whose saved title does not match.
        EXPECT_EQ(identifiers(ctx->fetch(beta)), (Ids{"a1"}));
        b1[0]->setTitle("Beta one");
        a1[0]->setTitle("Zeta news");
        // Four saved articles, plus n1, minus a3.
        EXPECT_EQ(ctx->count(FetchRequest<TArticle>()), 4);
        // Without pending changes the unsaved n1 is left out, yet a3 stays out as well, though its
        // deletion was not saved. The limit is lifted so that a2 shows too.
        r.includesPendingChanges = false;
        r.fetchLimit = 0;
        EXPECT_EQ(identifiers(ctx->fetch(r)), (Ids{"b1", "a1", "a2"}));
    });
}

TEST(PlinthFetch, BinaryAndDateValuesSurviveTheStore) {
    auto pc = makeController();
    auto ctx = pc->newTaskContext("task");
    // The explicit length keeps all four bytes; built from the literal alone, the string would end
    // at the zero byte after "a".
    std::string bytes("a\0b\xff", 4);
    ObjectID id = ctx->performAndWait([&] {
        auto a = ctx->insertNew<TArticle>();
        a->setValue("payload", bytes);
        a->setValue("timestamp", Date{1234.5});
        ctx->save();
        return a->objectID();
    });
    auto other = pc->newTaskContext("other");
    other->performAndWait([&] {
        auto a = other->existingObject(id);
        EXPECT_EQ(a->value("payload"), Value(bytes));
        EXPECT_EQ(a->dateValue("timestamp"), std::optional<Date>(Date{1234.5}));
        // A property that was never set reads back as null, not as an empty string.
        EXPECT_TRUE(isNull(a->value("title")));
    });
}

TEST(PlinthBatch, UpdateAndDeleteReportIdsAndMergeIntoContexts) {
    auto pc = makeController();
    auto bg = pc->backgroundContext();
    auto view = pc->viewContext();
    bg->performAndWait([&] { seed(*bg); });
    auto viewMetas = view->performAndWait([&] {
        FetchRequest<TMeta> r;
        // Puts a1's metadata, the read one, at index 0 and a2's at index 1, which the checks below
        // rely on.
        r.sortDescriptors = {{"article.identifier", true}};
        return view->fetch(r);
    });
    ASSERT_EQ(viewMetas.size(), 2u);
    ASSERT_TRUE(view->performAndWait([&] { return viewMetas[0]->isRead(); }));

    auto ids = bg->performAndWait([&] {
        BatchUpdateRequest update("TMeta");
        update.objectIDs = std::vector<ObjectID>{viewMetas[0]->objectID(), viewMetas[1]->objectID()};
        update.propertiesToUpdate = {{"isRead", false}};
        update.resultType = BatchUpdateRequest::ResultType::updatedObjectIDs;
        auto result = bg->execute(update);
        // The second row was already unread, so the count covers the rows addressed, not those
        // whose value changed.
        EXPECT_EQ(result.count, 2);
        // The view context already holds these objects with the old value; the merge, given the
        // ids as its middle list, is what brings them up to date.
        ManagedObjectContext::mergeChanges(ChangeNotification{{}, result.objectIDs, {}}, {bg, view});
        return result.objectIDs;
    });
    EXPECT_EQ(ids.size(), 2u);
    view->performAndWait([&] {
        EXPECT_FALSE(viewMetas[0]->isRead());
        EXPECT_FALSE(viewMetas[1]->isRead());
    });

    bg->performAndWait([&] {
        // Unreadable predicate text never turns into "everything".
        BatchDeleteRequest bad("TArticle");
        bad.predicate = Predicate::parse("identifier == ");
        EXPECT_EQ(bg->execute(bad).count, 0);
        BatchDeleteRequest del("TArticle");
        del.predicate = Predicate::parse("feed.title == %@", {Value(std::string("Alpha"))});
        del.resultType = BatchDeleteRequest::ResultType::objectIDs;
        auto result = bg->execute(del);
        // Only the three articles of "Alpha" are reported, not the two metadata rows that go with
        // them.
        EXPECT_EQ(result.objectIDs.size(), 3u);
        EXPECT_EQ(bg->count(FetchRequest<TArticle>()), 1);
        // The schema's cascade takes the metadata rows along.
        EXPECT_EQ(bg->count(FetchRequest<TMeta>()), 0);

        // No TMeta row is left by now, so the unknown property must be refused even when there is
        // nothing to update.
        BatchUpdateRequest unknown("TMeta");
        unknown.propertiesToUpdate = {{"nope", true}};
        EXPECT_THROW(bg->execute(unknown), mornex::MornexError);
    });
}
