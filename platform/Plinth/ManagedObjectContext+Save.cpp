/*
 * Writes a context's unsaved changes to SQLite in one transaction and then brings the objects in
 * memory into line. gatherSavePlan copies the changes into a plan, writeSavePlan executes it, and
 * settleSave applies the outcome: permanent ids, cleared change flags, notifications. save does
 * this on the calling thread, while saveAsync posts the write to the coordinator and settles later
 * on the context's own executor. The writing flag, inFlight and waitingSaves keep a context to one
 * asynchronous write at a time; saves requested meanwhile share the next one.
 */
#include "platform/Plinth/ManagedObjectContext.h"

#include <sqlite3.h>

#include "platform/Plinth/ManagedObjectContextImpl.h"
#include "platform/Plinth/WriteWaiters.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/MornexError.h"

namespace Plinth {

namespace {
// Restored after a main thread save, which sets the connection's timeout to 0 while it writes.
constexpr int kSaveBusyTimeoutMs = 10000;

const VIZidivuviv::HVLogger& saveLogger() {
    static const VIZidivuviv::HVLogger log("Mornex", "PersistenceController");
    return log;
}
} // namespace

// Works from the plan alone and touches no managed object, which lets it run on another thread
// than the context's. The order matters: deletes, inserts, updates, keys that had to wait, then
// memberships of new rows. A failure after BEGIN rolls everything back and throws.
SaveOutcome writeSavePlan(Connection& c, EntitySQLCache& sql, const SavePlan& plan) {
    SaveOutcome out;
    // A key naming an object whose row is not inserted yet, as when two new objects refer to each
    // other. It is written as null first and filled in once the inserts have their ids.
    struct DeferredKey { const SavePlan::Row* row; std::size_t key; };
    std::vector<DeferredKey> deferred;
    std::vector<const SavePlan::Row*> insertedMembers;
    auto hasMembership = [](const EntityDescription& e) {
        return std::any_of(e.attributes.begin(), e.attributes.end(), [](const auto& a) { return a.isMembership(); });
    };

    // A temporary id without a row so far gives the null id, which callers take as the sign to
    // defer the key.
    auto resolve = [&](const ObjectID& id) -> ObjectID {
        if (!id.isTemporaryID()) return id;
        auto it = out.permanent.find(id);
        return it == out.permanent.end() ? ObjectID() : it->second;
    };
    // Membership attributes: their rows in the member tables follow the values.
    auto writeMembership = [&](const SavePlan::Row& o, std::int64_t row, bool changedOnly) {
        const EntityDescription& e = *o.entity;
        for (std::size_t i = 0; i < e.attributes.size(); ++i) {
            const auto& a = e.attributes[i];
            if (!a.isMembership() || (changedOnly && !o.changedValues[i])) continue;
            // A missing value counts as false. With whenMember false, a false value makes the row
            // a member and a true value removes it.
            const bool* v = std::get_if<bool>(&o.values[i]);
            bool member = (v && *v) == a.whenMember;
            auto s = c.prepare(member ? sql.of(e).addMember[i] : sql.of(e).removeMember[i]);
            sqlite3_bind_int64(s, 1, row);
            c.step(s);
        }
    };
    // Answers false when no row has this id (deleted by another context meanwhile).
    auto updateRow = [&](const SavePlan::Row& o, std::int64_t row) {
        const EntityDescription& e = *o.entity;
        std::string text = "UPDATE " + quoteIdentifier(e.tableName) + " SET ";
        bool any = false;
        bool members = false;
        for (std::size_t i = 0; i < e.attributes.size(); ++i)
            if (o.changedValues[i] && e.attributes[i].isMembership()) {
                members = true;
            } else if (o.changedValues[i]) {
                text += std::string(any ? ", " : "") + quoteIdentifier(e.attributes[i].columnName()) + " = ?";
                any = true;
            }
        for (std::size_t k = 0; k < o.keys.size(); ++k)
            if (o.changedKeys[k]) {
                const auto& r = e.relationships[static_cast<std::size_t>(e.foreignKeyRelationships()[k])];
                text += std::string(any ? ", " : "") + quoteIdentifier(r.foreignKeyColumn) + " = ?";
                any = true;
            }
        // No column of the entity's own table changed. Membership alone runs no UPDATE that could
        // reveal a missing row, so its existence is checked first.
        if (!any) {
            if (!members) return true;
            auto exists = c.prepare(sql.of(e).exists);
            sqlite3_bind_int64(exists, 1, row);
            if (!c.step(exists)) return false;
            writeMembership(o, row, true);
            return true;
        }
        text += std::string(" WHERE ") + kPrimaryKeyColumn + " = ?";
        auto s = c.prepare(text);
        // Binding must repeat the order in which the SET list was built: changed attributes,
        // changed keys, then the row id. One attribute and one key give parameters 1 and 2, and
        // the row is 3.
        int n = 1;
        for (std::size_t i = 0; i < e.attributes.size(); ++i)
            if (o.changedValues[i] && !e.attributes[i].isMembership())
                bindAttribute(c, s, n++, o.values[i], e.attributes[i].type);
        for (std::size_t k = 0; k < o.keys.size(); ++k)
            if (o.changedKeys[k]) {
                ObjectID target = resolve(o.keys[k]);
                // Can happen when an insert is merged into an existing row while later inserts
                // still lack their ids.
                if (o.keys[k].isTemporaryID() && target.isNull()) deferred.push_back({&o, k});
                bindKey(c, s, n++, target);
            }
        sqlite3_bind_int64(s, n, row);
        c.step(s);
        // SQLite counts a matched row even if its values stay the same, so zero means that the row
        // is gone.
        if (sqlite3_changes(c.db()) == 0) return false;
        if (members) writeMembership(o, row, true);
        return true;
    };

    {
        WriteWaiters::Scope waiting;
        // IMMEDIATE takes the write lock at once, so a busy store fails here and not halfway
        // through the rows. It stands before the try because a transaction that never began needs
        // no rollback.
        c.exec("BEGIN IMMEDIATE");
    }
    try {
        // Deletes go first so that a unique value they free can be taken by an insert of the same
        // save. A row already gone is no error and is still reported as deleted.
        for (const auto& o : plan.deleted) {
            auto s = c.prepare(sql.of(*o.entity).deleteByPK);
            sqlite3_bind_int64(s, 1, o.id.rowID());
            c.step(s);
            out.note.deleted.push_back(o.id);
        }
        for (const auto& o : plan.inserted) {
            const EntityDescription& e = *o.entity;
            std::optional<std::int64_t> existing;
            int uk = e.uniqueKeyIndex();
            // A null unique value never matches another row, so it skips the lookup. The lookup
            // sees this transaction's own inserts too: of two new objects with the same value, the
            // second meets the row of the first.
            if (uk >= 0 && !isNull(o.values[static_cast<std::size_t>(uk)])) {
                const auto& a = e.attributes[static_cast<std::size_t>(uk)];
                auto s = c.prepare(sql.of(e).uniqueLookup);
                bindAttribute(c, s, 1, o.values[static_cast<std::size_t>(uk)], a.type);
                if (c.step(s)) existing = sqlite3_column_int64(s, 0);
            }
            if (existing) {
                if (plan.policy == MergePolicy::error)
                    throw mornex::makeError("Could not save: a " + e.name + " with this " + e.uniqueKey +
                                                " already exists.",
                                            133021);
                // Under a policy that is neither error nor overwrite, the stored row keeps its
                // values. Either way the new object takes over the existing id: if row 7 holds the
                // unique value, its temporary id maps to 7 and the note reports an update.
                if (plan.policy == MergePolicy::overwrite) updateRow(o, *existing);
                ObjectID perm(&e, *existing, false);
                out.permanent[o.id] = perm;
                out.merged.insert(o.id);
                out.note.updated.push_back(perm);
                continue;
            }
            auto s = c.prepare(sql.of(e).insert);
            int n = 1;
            for (std::size_t i = 0; i < e.attributes.size(); ++i)
                if (!e.attributes[i].isMembership()) bindAttribute(c, s, n++, o.values[i], e.attributes[i].type);
            for (std::size_t k = 0; k < o.keys.size(); ++k) {
                ObjectID target = resolve(o.keys[k]);
                if (o.keys[k].isTemporaryID() && target.isNull()) deferred.push_back({&o, k});
                bindKey(c, s, n++, target);
            }
            c.step(s);
            // Read straight after the insert, because a later insert on this connection, such as
            // one into a member table, would change it.
            ObjectID perm(&e, sqlite3_last_insert_rowid(c.db()), false);
            out.permanent[o.id] = perm;
            out.note.inserted.push_back(perm);
            if (hasMembership(e)) insertedMembers.push_back(&o);
        }
        for (const auto& o : plan.updated) {
            // Writing the change into nothing would report success and lose it; whatever the
            // merge policy, a row deleted elsewhere fails the save (the caller keeps the change).
            if (!updateRow(o, o.id.rowID()))
                throw mornex::makeError("Could not save: the " + o.entity->name + " " + o.id.uriRepresentation() +
                                            " was deleted from the store by another change. Nothing was saved.",
                                        133022);
            out.note.updated.push_back(o.id);
        }
        // Every insert has its id by now. A key that still resolves to null names an object
        // outside this plan.
        for (const auto& d : deferred) {
            const EntityDescription& e = *d.row->entity;
            const auto& r = e.relationships[static_cast<std::size_t>(e.foreignKeyRelationships()[d.key])];
            auto s = c.prepare("UPDATE " + quoteIdentifier(e.tableName) + " SET " + quoteIdentifier(r.foreignKeyColumn) +
                               " = ? WHERE " + kPrimaryKeyColumn + " = ?");
            bindKey(c, s, 1, resolve(d.row->keys[d.key]));
            sqlite3_bind_int64(s, 2, resolve(d.row->id).rowID());
            c.step(s);
        }
        // After the deferred keys: a to-one kept in the primary key column moves the row.
        for (const auto* o : insertedMembers) {
            std::int64_t row = out.permanent[o->id].rowID();
            for (std::size_t k = 0; k < o->keys.size(); ++k) {
                const auto& r = o->entity->relationships[static_cast<std::size_t>(o->entity->foreignKeyRelationships()[k])];
                // When the foreign key column is the primary key column, the row's id is the id of
                // the row it names, so the membership goes there.
                if (r.foreignKeyColumn == kPrimaryKeyColumn && !resolve(o->keys[k]).isNull())
                    row = resolve(o->keys[k]).rowID();
            }
            writeMembership(*o, row, false);
        }
        c.exec("COMMIT");
    } catch (const mornex::MornexError&) {
        // The result of ROLLBACK is ignored so that the error which caused it reaches the caller.
        sqlite3_exec(c.db(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    } catch (const std::exception& e) {
        sqlite3_exec(c.db(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw mornex::makeError(std::string("Could not save: ") + e.what(), 134030);
    }
    return out;
}

// The lists in objects run parallel to those in plan: objects.inserted[i] belongs to
// plan.inserted[i], and settleSave relies on that. Values are copied so that the objects can go on
// changing while the plan is written.
SavePlan ManagedObjectContext::gatherSavePlan(PlannedObjects& objects) const {
    SavePlan plan;
    plan.policy = mergePolicy_;
    for (const auto& o : impl_->changed) {
        SavePlan::Row row{o->entity_, o->id_, o->values_, o->foreignKeys_, o->changedValues_, o->changedKeys_};
        if (o->isInserted()) {
            plan.inserted.push_back(std::move(row));
            objects.inserted.push_back(o);
        } else if (o->isUpdated()) {
            plan.updated.push_back(std::move(row));
            objects.updated.push_back(o);
        } else if (o->isDeleted()) {
            row.values.clear();  // a delete needs the id only
            plan.deleted.push_back(std::move(row));
            objects.deleted.push_back(o);
        }
    }
    return plan;
}

void ManagedObjectContext::save() {
    if (impl_->changed.empty()) return;
    if (impl_->writing) {
        if (type_ == ConcurrencyType::mainQueue || VIZidivuviv::isMainThread()) {
            // The main thread never waits for the writer: this save follows the one written now.
            saveAsync([name = name_](std::exception_ptr error) {
                if (error) saveLogger().error("Failed to save context " + name + ": " + mornex::errorDescription(error));
            });
            return;
        }
        // Saves asked for meanwhile are written by this one.
        auto waiting = std::move(impl_->waitingSaves);
        // A moved-from vector has no guaranteed content, so it is emptied explicitly.
        impl_->waitingSaves.clear();
        // Settling runs callbacks, which may start another write, hence the loop. If the write in
        // flight failed, its objects are still marked as changed and the nested save writes them
        // again.
        try {
            while (impl_->writing) settleWriteInFlight();
            save();
        } catch (...) {
            // The callers whose saves were taken over hear of the same error that is thrown here.
            for (auto& done : waiting)
                if (done) done(std::current_exception());
            throw;
        }
        for (auto& done : waiting)
            if (done) done(nullptr);
        return;
    }
    PlannedObjects objects;
    SavePlan plan = gatherSavePlan(objects);
    Connection& c = conn();
    // The main thread never waits for the write lock: when another writer holds it the save
    // fails at once and the changes stay (saveAsync queues behind the writer instead).
    bool onMain = VIZidivuviv::isMainThread();
    if (onMain) sqlite3_busy_timeout(c.db(), 0);
    SaveOutcome outcome;
    try {
        outcome = writeSavePlan(c, impl_->sql, plan);
    } catch (const mornex::MornexError& e) {
        if (onMain) sqlite3_busy_timeout(c.db(), kSaveBusyTimeoutMs);
        // SQLite keeps the primary result code in the low byte of an extended one: 517 & 0xff is
        // 5, SQLITE_BUSY.
        if (onMain && (e.code() & 0xff) == SQLITE_BUSY)
            throw mornex::makeError("Could not save: the store is busy with another write. The changes were kept.",
                                    134040);
        throw;
    }
    if (onMain) sqlite3_busy_timeout(c.db(), kSaveBusyTimeoutMs);
    settleSave(plan, objects, outcome);
}

void ManagedObjectContext::saveAsync(std::function<void(std::exception_ptr)> onDone) {
    // Counted until its outcome is handed on (or dropped with this context): a quit waits for it.
    auto counted = coordinator_ ? coordinator_->saveUnderWay() : nullptr;
    // counted is not used in the body; it is captured so that it lives exactly as long as the
    // callback.
    impl_->waitingSaves.push_back([counted = std::move(counted), onDone = std::move(onDone)](std::exception_ptr error) {
        if (onDone) onDone(error);
    });
    // With a write in flight the request just waits in the list; the follow-up after
    // finishAsyncWrite picks it up.
    if (!impl_->writing) startAsyncWrite();
}

void ManagedObjectContext::startAsyncWrite() {
    // One write answers all the saves waiting so far, as the plan covers every change present now.
    auto callbacks = std::move(impl_->waitingSaves);
    impl_->waitingSaves.clear();
    if (impl_->changed.empty()) {
        for (auto& done : callbacks)
            if (done) done(nullptr);
        return;
    }
    if (!coordinator_) throw mornex::makeError("The context " + name_ + " has no store.", 1);
    auto write = std::make_shared<AsyncWrite>();
    write->objects = std::make_shared<PlannedObjects>();
    write->plan = std::make_shared<const SavePlan>(gatherSavePlan(*write->objects));
    write->callbacks = std::move(callbacks);
    for (const auto& o : write->objects->inserted) impl_->insertsInFlight.insert(o.get());
    impl_->writing = true;
    impl_->inFlight = write;
    // The weak pointer lets the context go away during the write. The plan is still written then,
    // and only the outcome is dropped.
    coordinator_->postWrite([weak = weak_from_this(), write](Connection* c, std::exception_ptr error) {
        std::shared_ptr<SaveOutcome> outcome;
        if (c) {
            try {
                // The writer builds its own statement cache, as impl_->sql belongs to the context
                // and may be in use on its queue.
                EntitySQLCache sql;
                outcome = std::make_shared<SaveOutcome>(writeSavePlan(*c, sql, *write->plan));
            } catch (...) {
                error = std::current_exception();
            }
        }
        {
            // The mutex guards the outcome for a save blocked in settleWriteInFlight, which reads
            // it once done is set.
            std::lock_guard lock(write->mutex);
            write->outcome = outcome;
            write->error = error;
            write->done = true;
        }
        write->written.notify_all();
        // Back on this context's executor with the outcome.
        if (auto self = weak.lock())
            self->perform([weak, write] {
                auto self = weak.lock();
                // A synchronous save may have waited for this write and settled it already;
                // applying the outcome twice is prevented here.
                if (!self || write->settled) return;
                self->finishAsyncWrite(*write);
                // A callback may have started the next write itself, so writing is tested again.
                if (!self->impl_->writing && !self->impl_->waitingSaves.empty()) self->startAsyncWrite();
            });
    });
}

// The caller must hold its own shared pointer, because resetting inFlight may drop the context's
// last one. The flags are cleared before the callbacks run, so a callback can save again. After an
// error nothing is settled and the changes wait for the next save.
void ManagedObjectContext::finishAsyncWrite(AsyncWrite& write) {
    write.settled = true;
    impl_->writing = false;
    impl_->inFlight.reset();
    for (const auto& o : write.objects->inserted) impl_->insertsInFlight.erase(o.get());
    std::exception_ptr error = write.error;
    if (!error) {
        try {
            settleSave(*write.plan, *write.objects, *write.outcome);
        } catch (...) {
            error = std::current_exception();
        }
    }
    // The list is emptied before the first callback runs, so a callback that re-enters cannot have
    // it run twice.
    for (auto& done : std::exchange(write.callbacks, {}))
        if (done) done(error);
}

// Blocks until the writer is done, so inFlight must be set. The copied pointer keeps the write
// alive through finishAsyncWrite, and its settled flag turns the task queued by the writer into a
// no-op.
void ManagedObjectContext::settleWriteInFlight() {
    auto write = impl_->inFlight;
    {
        std::unique_lock lock(write->mutex);
        write->written.wait(lock, [&] { return write->done; });
    }
    finishAsyncWrite(*write);
}

// The write committed: temporary ids become permanent and the fields written become the stored
// state. Fields changed again since the plan was taken (an asynchronous save) stay changed.
void ManagedObjectContext::settleSave(const SavePlan& plan, const PlannedObjects& objects, const SaveOutcome& outcome) {
    // Unlike the writer's resolve, an id without a permanent counterpart stays temporary, since
    // its object may have been created after the plan was taken.
    auto resolve = [&](const ObjectID& id) {
        if (!id.isTemporaryID()) return id;
        auto it = outcome.permanent.find(id);
        return it == outcome.permanent.end() ? id : it->second;
    };
    auto& reg = impl_->registered;
    // Objects already registered under a permanent id that a merged insert now takes over.
    std::vector<std::shared_ptr<ManagedObject>> displaced;
    for (std::size_t i = 0; i < objects.inserted.size(); ++i) {
        auto& o = objects.inserted[i];
        ObjectID perm = outcome.permanent.at(plan.inserted[i].id);
        // The registry entry moves from the temporary id to the permanent one; id_ changes last,
        // as the erase needs the old value.
        reg.erase(o->id_);
        auto it = reg.find(perm);
        if (it != reg.end())
            if (auto other = it->second.lock(); other && other != o) displaced.push_back(other);
        if (o->context_ == this) reg[perm] = o;
        o->id_ = perm;
    }
    auto resolveKeys = [&](ManagedObject& o) {
        for (auto& key : o.foreignKeys_)
            if (key.isTemporaryID()) key = resolve(key);
    };
    // All changed objects are covered, not just the planned ones: one changed during the write may
    // name an object that has its row now.
    for (auto& o : impl_->changed) resolveKeys(*o);
    if (!outcome.permanent.empty() && !impl_->pendingReferrers.empty()) {
        for (const auto& [temp, perm] : outcome.permanent) {
            // Entries kept under a temporary id move to the permanent one and join any already
            // there.
            auto node = impl_->pendingReferrers.extract(temp);
            if (node.empty()) continue;
            auto& into = impl_->pendingReferrers[perm];
            into.insert(into.end(), node.mapped().begin(), node.mapped().end());
        }
    }
    auto settle = [&](ManagedObject& o, const SavePlan::Row& row) {
        resolveKeys(o);
        // A flag is cleared only if the field still holds what was written: "A" written and "B"
        // set meanwhile stays changed, and the object remains Updated for the next save.
        for (std::size_t i = 0; i < row.changedValues.size(); ++i)
            if (row.changedValues[i] && o.values_[i] == row.values[i]) o.changedValues_[i] = 0;
        // The object's keys were resolved above, so the plan's key must be resolved too before the
        // two can be equal.
        for (std::size_t k = 0; k < row.changedKeys.size(); ++k)
            if (row.changedKeys[k] && o.foreignKeys_[k] == resolve(row.keys[k])) o.changedKeys_[k] = 0;
        if (o.isDeleted()) return;  // deleted meanwhile: the next save removes the row
        bool dirty = std::any_of(o.changedValues_.begin(), o.changedValues_.end(), [](auto f) { return f != 0; }) ||
                     std::any_of(o.changedKeys_.begin(), o.changedKeys_.end(), [](auto f) { return f != 0; });
        o.state_ = dirty ? ManagedObject::State::Updated : ManagedObject::State::Clean;
    };
    for (std::size_t i = 0; i < objects.inserted.size(); ++i) settle(*objects.inserted[i], plan.inserted[i]);
    for (std::size_t i = 0; i < objects.updated.size(); ++i) settle(*objects.updated[i], plan.updated[i]);
    for (auto& o : objects.deleted)
        if (o->context_ == this) forgetRegistration(*o);
    // One pass, not one search per object: saves of many thousand objects stay linear.
    std::erase_if(impl_->changed, [this](const auto& o) { return o->context_ != this || !o->hasChanges(); });
    if (impl_->changed.empty()) impl_->pendingReferrers.clear();
    // A merged insert took over an existing row whose stored fields can differ from those in
    // memory, so it is read again.
    for (std::size_t i = 0; i < objects.inserted.size(); ++i)
        if (outcome.merged.count(plan.inserted[i].id) && objects.inserted[i]->context_ == this)
            reloadObject(*objects.inserted[i], true);
    // The displaced objects stand for the same row, which the save may have overwritten.
    for (auto& o : displaced)
        if (o->context_ == this) reloadObject(*o, true);
    // Told last, when ids and states are final, so that an observer reading this context finds the
    // saved state.
    if (coordinator_) coordinator_->didSave(this, outcome.note);
    notifyObservers(outcome.note);
}

} // namespace Plinth
