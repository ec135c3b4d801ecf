/*
 * Exercises managed object contexts that share one store: saving, merging between contexts, unique
 * keys, delete rules, and the controller that hands the contexts out. Objects belong to the
 * context that made them and are touched inside that context's performAndWait, while an ObjectID
 * is what passes from one context to another. A save writes to the store and is merged into other
 * contexts, so the tests look at the live objects first and then reset or use another context to
 * see what was stored.
 */
#include <gtest/gtest.h>

#include "TestModel.h"
#include "platform/Plinth/Managed.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/VIZidivuviv/MornexError.h"
#include "tests/support/TestSupport.h"

using namespace Plinth;
using namespace plinthtest;

namespace {

// Inserts without saving, so the caller decides when the feed reaches the store. It has to be
// called on the context's own queue.
std::shared_ptr<TFeed> addFeed(ManagedObjectContext& ctx, std::int64_t feedID, const std::string& title) {
    auto feed = ctx.insertNew<TFeed>();
    feed->setFeedID(feedID);
    feed->setTitle(title);
    return feed;
}

} // namespace

TEST(PlinthContext, SaveInOneContextIsSeenByOthersAndRefreshesTheirLiveObjects) {
    auto pc = makeController();
    auto bg = pc->backgroundContext();
    auto view = pc->viewContext();

    // The block hands back the id instead of the feed, which belongs to the background context.
    // Reading it after the save matters, since before that it is only temporary.
    ObjectID id = bg->performAndWait([&] {
        auto feed = addFeed(*bg, 1, "First");
        EXPECT_TRUE(bg->hasChanges());
        bg->save();
        EXPECT_FALSE(bg->hasChanges());
        return feed->objectID();
    });

    // Holding this pointer keeps the object live in the view context; without it there would be
    // nothing for the later merges to refresh.
    auto viewFeed = view->performAndWait([&] {
        auto feeds = view->fetch(FetchRequest<TFeed>());
        EXPECT_EQ(feeds.size(), 1u);
        return Managed::object<TFeed>(id, *view);
    });
    // Asserted outside the lambda, where a failure ends the test itself and not just the block.
    ASSERT_TRUE(viewFeed);

    bg->performAndWait([&] {
        auto feed = Managed::object<TFeed>(id, *bg);
        feed->setTitle("Renamed");
        bg->save();
    });
    // The view context merges the save on the main thread and refreshes its live object.
    EXPECT_TRUE(mornex::test::waitUntil([&] { return view->performAndWait([&] { return viewFeed->title() == "Renamed"; }); }));
    // One merged rename leaves the counter at 1.
    EXPECT_EQ(view->performAndWait([&] { return viewFeed->changeCount; }), 1);

    bg->performAndWait([&] {
        bg->deleteObject(Managed::object<TFeed>(id, *bg));
        bg->save();
    });
    // The deletion reaches the view context later, hence the polling. The pointer stays valid, but
    // the object no longer has a context.
    EXPECT_TRUE(mornex::test::waitUntil([&] {
        return view->performAndWait([&] { return viewFeed->managedObjectContext() == nullptr; });
    }));
    view->performAndWait([&] { EXPECT_EQ(view->count(FetchRequest<TFeed>()), 0); });
}

TEST(PlinthContext, RollbackRestoresStoredStateAndResetForgetsObjects) {
    auto pc = makeController();
    auto ctx = pc->newTaskContext("task");
    ctx->performAndWait([&] {
        auto kept = addFeed(*ctx, 1, "Kept");
        auto gone = addFeed(*ctx, 2, "Gone");
        ctx->save();

        // Three kinds of pending change are set up, an edit, a deletion and an insertion, so that
        // one rollback has to undo them all.
        kept->setTitle("Changed");
        ctx->deleteObject(gone);
        auto fresh = addFeed(*ctx, 3, "Fresh");
        EXPECT_TRUE(ctx->hasChanges());
        EXPECT_EQ(ctx->count(FetchRequest<TFeed>()), 2);  // 2 stored - 1 deleted + 1 inserted

        // The edited feed gets its stored title back, the deleted one is alive again, and the
        // inserted one, which has no row to return to, is detached.
        ctx->rollback();
        EXPECT_FALSE(ctx->hasChanges());
        EXPECT_EQ(kept->title(), "Kept");
        EXPECT_FALSE(gone->isDeleted());
        EXPECT_EQ(fresh->managedObjectContext(), nullptr);
        EXPECT_EQ(ctx->count(FetchRequest<TFeed>()), 2);

        kept->setTitle("Unsaved");
        // Reset drops the unsaved title without writing it and detaches the objects already handed
        // out.
        ctx->reset();
        EXPECT_FALSE(ctx->hasChanges());
        EXPECT_EQ(kept->managedObjectContext(), nullptr);
        // A detached object still knows its id, which is enough to load the row again. The result
        // is a new instance with the stored title, not the old one revived.
        auto reloaded = Managed::object<TFeed>(kept->objectID(), *ctx);
        ASSERT_TRUE(reloaded);
        EXPECT_NE(reloaded.get(), kept.get());
        EXPECT_EQ(reloaded->title(), "Kept");
    });
}

TEST(PlinthContext, TemporaryIdsBecomePermanentAndRoundTripThroughURIs) {
    auto pc = makeController();
    auto ctx = pc->newTaskContext("task");
    auto other = pc->newTaskContext("other");
    ctx->performAndWait([&] {
        auto folder = ctx->insertNew<TFolder>();
        folder->setFolderID(7);
        auto feed = addFeed(*ctx, 1, "Feed");
        feed->setFolder(folder);  // both temporary: the key is written once the folder has a row
        auto article = ctx->insertNew<TArticle>();
        article->setIdentifier("a1");
        article->setFeed(feed);
        auto meta = ctx->insertNew<TMeta>();
        // The link is set from the metadata's side only, yet the article must already see it
        // before anything is saved.
        meta->setToOne("article", article);

        EXPECT_TRUE(feed->objectID().isTemporaryID());
        // Temporary ids can be written as URIs and read back too, as long as the container knows
        // them.
        EXPECT_EQ(pc->container().managedObjectID(feed->objectID().uriRepresentation()), feed->objectID());
        EXPECT_EQ(folder->toMany("feeds").size(), 1u);
        EXPECT_EQ(article->metadata(), meta);

        ctx->save();
        EXPECT_FALSE(feed->objectID().isTemporaryID());
        std::string uri = feed->objectID().uriRepresentation();
        EXPECT_EQ(uri, "x-mornex://TFeed/p" + std::to_string(feed->objectID().rowID()));
        EXPECT_EQ(feed->folder(), folder);
        // The same instance is now registered under its permanent id, so pointers taken before the
        // save stay good.
        EXPECT_EQ(ctx->registeredObject(feed->objectID()), feed);

        auto back = pc->container().managedObjectID(uri);
        ASSERT_TRUE(back);
        // A second context starts with none of these objects, so every value and link here has to
        // come from the stored keys.
        other->performAndWait([&] {
            auto feedThere = Managed::object<TFeed>(*back, *other);
            ASSERT_TRUE(feedThere);
            EXPECT_EQ(feedThere->title(), "Feed");
            ASSERT_TRUE(feedThere->folder());
            EXPECT_EQ(feedThere->folder()->folderID(), 7);
            auto articles = feedThere->toManyAs<TArticle>("articles");
            ASSERT_EQ(articles.size(), 1u);
            ASSERT_TRUE(articles[0]->metadata());
            EXPECT_EQ(articles[0]->metadata()->objectID(), meta->objectID());
        });
    });
    // Each text breaks a different part: nothing at all, no entity, an unknown entity, the wrong
    // letter, no number, a trailing character, a foreign scheme. The answer is an empty optional,
    // not an exception.
    for (const char* bad : {"", "x-mornex://", "x-mornex://Nope/p1", "x-mornex://TFeed/q1", "x-mornex://TFeed/p",
                            "x-mornex://TFeed/p1x", "http://TFeed/p1"})
        EXPECT_FALSE(pc->container().managedObjectID(bad)) << bad;
    ctx->performAndWait([&] {
        auto missing = ObjectID(pc->container().model().entity("TFeed"), 999, false);
        // For a row that does not exist, object returns null while existingObject throws.
        EXPECT_EQ(ctx->object(missing), nullptr);
        EXPECT_THROW(ctx->existingObject(missing), mornex::MornexError);
    });
}

TEST(PlinthContext, UniqueKeyMergesIntoTheStoredRowByPolicy) {
    // Each case runs the same clash on feed id 42 under another policy and states what the row
    // must hold afterwards.
    struct Case {
        MergePolicy policy;
        bool saves;
        const char* title;       // stored title afterwards
        const char* localName;   // stored localName afterwards
    };
    // The stored row has title "Stored" and localName "Mine"; the newcomer sets the title and
    // clears the folder (already none: an explicit value equal to the default still counts).
    for (const Case& c : {Case{MergePolicy::overwrite, true, "Incoming", "Mine"},
                          Case{MergePolicy::keepStore, true, "Stored", "Mine"},
                          Case{MergePolicy::error, false, "Stored", "Mine"}}) {
        SCOPED_TRACE(static_cast<int>(c.policy));
        // The policy's number goes into the store path, so that a row left by one case cannot
        // clash in the next.
        auto pc = std::make_shared<PersistenceController>(testModel(), storePathForTest(std::to_string(static_cast<int>(c.policy))));
        auto ctx = pc->newTaskContext("sync");
        ctx->performAndWait([&] {
            auto stored = addFeed(*ctx, 42, "Stored");
            // The newcomer never sets this field, so it must survive under each policy, overwrite
            // included.
            stored->setValue("localName", std::string("Mine"));
            auto folder = ctx->insertNew<TFolder>();
            folder->setFolderID(3);
            stored->setFolder(folder);
            ctx->save();
            // The id is noted before the reset, which makes the context forget the stored feed.
            // The newcomer then meets it only as a row in the store.
            ObjectID storedID = stored->objectID();
            ctx->reset();

            ctx->setMergePolicy(c.policy);
            auto incoming = addFeed(*ctx, 42, "Incoming");
            incoming->setFolder(nullptr);
            if (c.saves) {
                ctx->save();
                // No second row is made: the newcomer takes over the id of the existing one. Its
                // fields are brought in line as well, so under keepStore its title changes from
                // "Incoming" to "Stored".
                EXPECT_EQ(incoming->objectID(), storedID);
                EXPECT_EQ(incoming->title(), c.title);
                EXPECT_EQ(incoming->stringValue("localName"), std::optional<std::string>("Mine"));
            } else {
                // A refused save keeps the pending changes, so the caller can correct them or, as
                // here, roll back.
                EXPECT_THROW(ctx->save(), mornex::MornexError);
                EXPECT_TRUE(ctx->hasChanges());
                ctx->rollback();
            }
            // Forgetting the objects forces the fetch to read what is really stored.
            ctx->reset();
            auto feeds = ctx->fetch(FetchRequest<TFeed>());
            ASSERT_EQ(feeds.size(), 1u);
            EXPECT_EQ(feeds[0]->title(), c.title);
            EXPECT_EQ(feeds[0]->stringValue("localName"), std::optional<std::string>(c.localName));
            // The stored feed had a folder. Only overwrite applies the newcomer's explicit null;
            // the other two policies leave the link in place.
            EXPECT_EQ(feeds[0]->folder() == nullptr, c.policy == MergePolicy::overwrite);
        });
    }
}

TEST(PlinthContext, FailedSaveWritesNothing) {
    auto pc = makeController();
    auto ctx = pc->newTaskContext("task");
    ctx->performAndWait([&] {
        addFeed(*ctx, 1, "One");
        ctx->save();
        ctx->reset();
        // With this policy a duplicate key is an error instead of a merge, which is what makes the
        // save below fail.
        ctx->setMergePolicy(MergePolicy::error);
        addFeed(*ctx, 2, "Two");    // fine on its own
        addFeed(*ctx, 1, "Clash");  // makes the whole save fail
        EXPECT_THROW(ctx->save(), mornex::MornexError);
        // A count includes unsaved insertions, so they must go first. The remaining 1 then shows
        // that "Two" was not written on its own.
        ctx->rollback();
        EXPECT_EQ(ctx->count(FetchRequest<TFeed>()), 1);
    });
}

TEST(PlinthContext, DeleteRulesCascadeAndNullify) {
    auto pc = makeController();
    auto ctx = pc->newTaskContext("task");
    ctx->performAndWait([&] {
        auto folder = ctx->insertNew<TFolder>();
        folder->setFolderID(1);
        auto keep = addFeed(*ctx, 1, "Keep");
        keep->setFolder(folder);
        auto drop = addFeed(*ctx, 2, "Drop");
        // Three articles with one metadata record each put the metadata two steps away from the
        // feed, so the cascade has to run through the articles.
        for (int i = 0; i < 3; ++i) {
            auto a = ctx->insertNew<TArticle>();
            a->setIdentifier("d" + std::to_string(i));
            a->setFeed(drop);
            ctx->insertNew<TMeta>()->setToOne("article", a);
        }
        // Saved first, so that the deletions act on stored rows and not on pending insertions.
        ctx->save();

        ctx->deleteObject(drop);   // its articles and their metadata go with it
        ctx->deleteObject(folder); // its feed stays, without folder
        ctx->save();
        EXPECT_EQ(ctx->count(FetchRequest<TArticle>()), 0);
        EXPECT_EQ(ctx->count(FetchRequest<TMeta>()), 0);
        // After the reset the folder link is read from the store, which shows that the key itself
        // was cleared and not just the object in memory.
        ctx->reset();
        auto feeds = ctx->fetch(FetchRequest<TFeed>());
        ASSERT_EQ(feeds.size(), 1u);
        EXPECT_EQ(feeds[0]->title(), "Keep");
        EXPECT_EQ(feeds[0]->folder(), nullptr);
    });
}

TEST(PlinthContext, MergedChangesKeepUnsavedLocalEdits) {
    auto pc = makeController();
    auto a = pc->newTaskContext("a");
    auto b = pc->newTaskContext("b");
    ObjectID id = a->performAndWait([&] {
        auto feed = addFeed(*a, 1, "Title");
        a->save();
        return feed->objectID();
    });
    // The feed is returned so that it stays alive, with its unsaved title, until the merge.
    auto local = b->performAndWait([&] {
        auto feed = Managed::object<TFeed>(id, *b);
        feed->setTitle("Local edit");
        return feed;
    });
    // Changes one field that the other context has edited and one that it has not; the merge must
    // treat the two differently.
    a->performAndWait([&] {
        auto feed = Managed::object<TFeed>(id, *a);
        feed->setTitle("Remote title");
        feed->setValue("localName", std::string("Remote name"));
        a->save();
    });
    b->performAndWait([&] {
        // The notification is built by hand, with the feed's id in the middle one of its three
        // lists.
        b->mergeChanges(ChangeNotification{{}, {id}, {}});
        EXPECT_EQ(local->title(), "Local edit");
        EXPECT_EQ(local->stringValue("localName"), std::optional<std::string>("Remote name"));
        // Taking in the other field must not mark the title as saved.
        EXPECT_TRUE(local->hasChanges());
        b->save();  // only the edited field is written
    });
    a->performAndWait([&] {
        auto feed = Managed::object<TFeed>(id, *a);
        // Refreshed before reading, so the values come from the store and not from this context's
        // own earlier save. Both edits have to be there: the title of one context and the name of
        // the other.
        a->refresh(feed, false);
        EXPECT_EQ(feed->title(), "Local edit");
        EXPECT_EQ(feed->stringValue("localName"), std::optional<std::string>("Remote name"));
    });
}

TEST(PlinthPersistence, SharedControllerContextsAndProcessingActor) {
    auto pc = std::make_shared<PersistenceController>(testModel(), true);
    auto file = pc->storeFile();
    EXPECT_TRUE(std::filesystem::exists(file));
    // Set before the processing actor is used, because its work has to land in this controller's
    // store.
    PersistenceController::setShared(pc);
    EXPECT_EQ(PersistenceController::shared(), pc);

    // Processing work runs on the processing context's executor.
    bool onQueue = ProcessingActor::shared().run([](ManagedObjectContext& ctx) {
        auto feed = ctx.insertNew<TFeed>();
        // Left unsaved in the processing context, just as feed 10 is in the view context.
        // saveAllContexts must write both, which gives the count of 2.
        feed->setFeedID(9);
        return ctx.isOnContextQueue();
    });
    EXPECT_TRUE(onQueue);
    pc->viewContext()->performAndWait([&] { addFeed(*pc->viewContext(), 10, "From view"); });
    pc->saveAllContexts();
    auto task = pc->newTaskContext("task");
    task->performAndWait([&] { EXPECT_EQ(task->count(FetchRequest<TFeed>()), 2); });
    EXPECT_FALSE(pc->viewContext()->performAndWait([&] { return pc->viewContext()->hasChanges(); }));

    // A context asked for in this way runs its blocks on the main thread.
    auto temp = pc->temporaryContext("sheet", true);
    temp->performAndWait([&] {
        EXPECT_TRUE(VIZidivuviv::isMainThread());
        // Feed id 9 is already stored, so under the error policy this context cannot be saved.
        addFeed(*temp, 9, "Clash");
        temp->setMergePolicy(MergePolicy::error);
    });
    // The quiet form turns the failure into false. The clash is still pending afterwards, so the
    // throwing form fails on it too.
    EXPECT_FALSE(pc->saveNoError(temp));
    EXPECT_THROW(pc->save(temp), mornex::MornexError);

    // The shared reference and both contexts are let go before the last pointer to the controller.
    // This store's file is removed with its controller, which is why its path was copied at the
    // start.
    PersistenceController::setShared(nullptr);
    task.reset();
    temp.reset();
    pc.reset();
    EXPECT_FALSE(std::filesystem::exists(file));
}

// A context's unsaved key to a row another context deletes follows the store's own action when
// the deletion merges in (null for a folder, gone with the feed for an article): its next saves
// write, instead of failing on the foreign key check for good.
TEST(PlinthContext, AMergedDeletionLeavesNoUnsavedKeyToTheDeletedRow) {
    auto pc = makeController();
    auto bg = pc->newTaskContext("background");
    auto view = pc->newTaskContext("view");
    // 2^53 is 9007199254740992. As a double this number would round down to it, so an id that
    // passed through floating point would come back changed.
    const std::int64_t big = 9007199254740993;  // past 2^53
    // Carries ids out of the background block, since its objects must stay there. The order of the
    // fields has to match the braces in the return below.
    struct Ids { ObjectID deletedFolder, keptFolder, feed1, feed2, doomedFeed, other; };
    const Ids ids = bg->performAndWait([&] {
        auto deleted = bg->insertNew<TFolder>();
        deleted->setFolderID(big + 1);
        deleted->setTitle("Technik & Werkzeug");
        auto kept = bg->insertNew<TFolder>();
        kept->setFolderID(big + 2);
        kept->setTitle("Küche");
        auto f1 = addFeed(*bg, big + 101, "Systemwoche — 最後");
        auto f2 = addFeed(*bg, big + 102, "Werkzeugkiste");
        // Both feeds are stored in the folder that stays. When the other one is deleted, no stored
        // feed refers to it; only the view's unsaved keys do.
        f1->setFolder(kept);
        f2->setFolder(kept);
        auto doomed = addFeed(*bg, big + 103, "Gone soon");
        auto other = addFeed(*bg, big + 104, "Other");
        bg->save();
        return Ids{deleted->objectID(), kept->objectID(), f1->objectID(), f2->objectID(), doomed->objectID(),
                   other->objectID()};
    });

    // The view moves two feeds into the folder and files a new article under a feed, unsaved.
    view->performAndWait([&] {
        auto target = Managed::object<TFolder>(ids.deletedFolder, *view);
        // From here on the view holds keys that differ from the store: the row still says the kept
        // folder, the unsaved edit says the one about to go.
        Managed::object<TFeed>(ids.feed1, *view)->setFolder(target);
        Managed::object<TFeed>(ids.feed2, *view)->setFolder(target);
        auto article = view->insertNew<TArticle>();
        article->setIdentifier("ärticle-1");
        article->setFeed(Managed::object<TFeed>(ids.doomedFeed, *view));
    });
    // Meanwhile the background deletes that folder and that feed; its save merges into the view.
    bg->performAndWait([&] {
        bg->deleteObject(Managed::object<TFolder>(ids.deletedFolder, *bg));
        bg->deleteObject(Managed::object<TFeed>(ids.doomedFeed, *bg));
        bg->save();
    });

    // There is no polling here: the merge has to be complete by the time this block runs.
    view->performAndWait([&] {
        auto f1 = Managed::object<TFeed>(ids.feed1, *view);
        auto f2 = Managed::object<TFeed>(ids.feed2, *view);
        // The key itself is read, not the folder object, because a key left pointing to a missing
        // row is what would make the save fail.
        EXPECT_TRUE(f1->toOneID("folder").isNull()) << f1->toOneID("folder").uriRepresentation();
        EXPECT_TRUE(f2->toOneID("folder").isNull()) << f2->toOneID("folder").uriRepresentation();
        // An article cannot outlive its feed, so the unsaved one is dropped from the pending
        // insertions instead of being given a null key.
        EXPECT_TRUE(view->insertedObjects().empty()) << "the article of the deleted feed is still to be inserted";
        // An unrelated edit saves, and so does the one after it.
        Managed::object<TFeed>(ids.other, *view)->setTitle("Umbenannt — 改名");
        // Caught so that the failure is reported with its description and the remaining checks
        // still run.
        try {
            view->save();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the view's save failed: " << mornex::errorDescription(e);
        }
        EXPECT_FALSE(view->hasChanges());
        Managed::object<TFeed>(ids.other, *view)->setTitle("Again");
        EXPECT_NO_THROW(view->save());
    });
    bg->performAndWait([&] {
        // The background context forgets what it holds, so the checks below see what the view
        // wrote.
        bg->reset();
        EXPECT_EQ(Managed::object<TFeed>(ids.other, *bg)->title(), "Again");
        // The feeds end up with no folder, not back in the kept one: the view's edit had replaced
        // that link, and the null that followed the deletion was saved.
        EXPECT_EQ(Managed::object<TFeed>(ids.feed1, *bg)->folder(), nullptr);
        EXPECT_EQ(Managed::object<TFeed>(ids.feed2, *bg)->folder(), nullptr);
        EXPECT_EQ(bg->count(FetchRequest<TArticle>()), 0);
        // Only the kept folder remains of the two.
        EXPECT_EQ(bg->count(FetchRequest<TFolder>()), 1);
    });
}
