/*
 * Owns one store coordinator and three long-lived contexts over it, one for the main queue and two
 * with private queues, and hands out further contexts on request. A process-wide instance is built
 * on first use by a registered factory, so the factory or an instance has to be set before anyone
 * asks for it. Saves choose their route by the context's queue type and the calling thread: a
 * worker waits for the result, while saving all contexts from the main thread only queues the
 * work. ProcessingActor posts functions to the shared instance's processing context.
 */
#include "platform/Plinth/PersistenceController.h"

#include <cstdlib>
#include <exception>
#include <future>

#include "platform/VIZidivuviv/AppPaths.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/VIZidivuviv/MornexError.h"

namespace Plinth {

namespace {
// Function-local statics are built on first use, so the shared state is ready even if another
// file's static initializer asks for it.
std::mutex& sharedMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<PersistenceController>& sharedInstance() {
    static std::shared_ptr<PersistenceController> instance;
    return instance;
}
std::function<std::shared_ptr<PersistenceController>()>& sharedFactory() {
    static std::function<std::shared_ptr<PersistenceController>()> factory;
    return factory;
}
const VIZidivuviv::HVLogger& logger() {
    static VIZidivuviv::HVLogger l("Mornex", "PersistenceController");
    return l;
}

std::filesystem::path makeTemporaryDir() {
    // mkdtemp overwrites the X's with the name it chose, hence the writable string, which is then
    // returned as the path.
    std::string pattern = (std::filesystem::temp_directory_path() / "mornex-store-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw mornex::makeError("Could not create a temporary store folder.", errno);
    return pattern;
}
} // namespace

PersistenceController::PersistenceController(std::shared_ptr<const Model> model, bool inMemory) {
    std::filesystem::path file;
    if (inMemory) {
        // The "in memory" store is a real file in a fresh folder. Setting temporaryDir_ is also
        // what makes the destructor delete it.
        temporaryDir_ = makeTemporaryDir();
        file = temporaryDir_ / "Mornex.sqlite";
    } else {
        file = mornex::dataDirectory() / "Mornex.sqlite";
    }
    coordinator_ = std::make_shared<StoreCoordinator>(std::move(model), file);
    makeContexts();
}

PersistenceController::PersistenceController(std::shared_ptr<const Model> model, std::filesystem::path storeFile) {
    coordinator_ = std::make_shared<StoreCoordinator>(std::move(model), std::move(storeFile));
    makeContexts();
}

// Contexts are released before their coordinator, and the folder goes last, once this object has
// let go of the store. A store in the data directory or at a given path leaves temporaryDir_ empty
// and stays on disk. The error_code overload reports a failed removal without throwing from the
// destructor.
PersistenceController::~PersistenceController() {
    view_.reset();
    background_.reset();
    processing_.reset();
    coordinator_.reset();
    if (!temporaryDir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(temporaryDir_, ec);
    }
}

// Needs coordinator_ to be set, so both constructors call it last.
void PersistenceController::makeContexts() {
    auto make = [this](ManagedObjectContext::ConcurrencyType type, const std::string& name) {
        auto ctx = ManagedObjectContext::make(type, name, coordinator_);
        ctx->setAutomaticallyMergesChangesFromParent(true);
        ctx->setMergePolicy(MergePolicy::overwrite);
        return ctx;
    };
    view_ = make(ManagedObjectContext::ConcurrencyType::mainQueue, "viewContext");
    background_ = make(ManagedObjectContext::ConcurrencyType::privateQueue, "backgroundContext");
    processing_ = make(ManagedObjectContext::ConcurrencyType::privateQueue, "processingContext");
}

std::shared_ptr<PersistenceController> PersistenceController::shared() {
    std::lock_guard lock(sharedMutex());
    auto& instance = sharedInstance();
    if (!instance) {
        if (!sharedFactory()) mornex::fatal("PersistenceController::shared() used before the data model was set up");
        // Runs with the mutex held, and that mutex is not recursive: the factory must not call
        // shared(), setShared() or setSharedFactory(). If it throws or returns null, the instance
        // stays empty and the next call tries again.
        instance = sharedFactory()();
    }
    return instance;
}

// Passing null makes the next shared() build a new instance from the factory.
void PersistenceController::setShared(std::shared_ptr<PersistenceController> controller) {
    std::lock_guard lock(sharedMutex());
    sharedInstance() = std::move(controller);
}

void PersistenceController::setSharedFactory(std::function<std::shared_ptr<PersistenceController>()> factory) {
    std::lock_guard lock(sharedMutex());
    sharedFactory() = std::move(factory);
}

// The controller keeps no reference to the new context, so saveAllContexts() does not reach it;
// the caller has to save it.
std::shared_ptr<ManagedObjectContext> PersistenceController::newTaskContext(const std::string& name) {
    auto ctx = ManagedObjectContext::make(ManagedObjectContext::ConcurrencyType::privateQueue, name, coordinator_);
    ctx->setAutomaticallyMergesChangesFromParent(true);
    ctx->setMergePolicy(MergePolicy::overwrite);
    return ctx;
}

std::shared_ptr<ManagedObjectContext> PersistenceController::temporaryContext(const std::string& name, bool mainQueue) {
    auto ctx = ManagedObjectContext::make(mainQueue ? ManagedObjectContext::ConcurrencyType::mainQueue
                                                    : ManagedObjectContext::ConcurrencyType::privateQueue,
                                          name, coordinator_);
    ctx->setAutomaticallyMergesChangesFromParent(true);
    ctx->setMergePolicy(MergePolicy::overwrite);
    return ctx;
}

void PersistenceController::save(const std::shared_ptr<ManagedObjectContext>& context) {
    if (!context) return;
    if (context->concurrencyType() == ManagedObjectContext::ConcurrencyType::mainQueue && !VIZidivuviv::isMainThread()) {
        // The main thread cannot wait for a write in flight, so a save run there would be
        // queued behind it and its failure never reach this caller. This thread can wait: the
        // writer saves, and its outcome, queued or not, comes back here.
        auto written = std::make_shared<std::promise<void>>();
        auto outcome = written->get_future();
        // Both callbacks share the promise, since std::function needs copyable captures. The main
        // thread must be free to run posted work, or the wait below does not end.
        VIZidivuviv::postToMain([context, written] {
            try {
                if (!context->hasChanges()) return written->set_value();
                context->saveAsync([written](std::exception_ptr error) {
                    if (error) written->set_exception(error);
                    else written->set_value();
                });
            } catch (...) {
                // Passes on a throw from the calls above, which would otherwise surface on the
                // main thread instead of at the waiting caller.
                written->set_exception(std::current_exception());
            }
        });
        // Blocks until the promise is set and rethrows a stored error here.
        outcome.get();
        return;
    }
    context->performAndWait([&] { context->save(); });
}

// A null context also returns true, because save() ignores it.
bool PersistenceController::saveNoError(const std::shared_ptr<ManagedObjectContext>& context) {
    try {
        save(context);
        return true;
    } catch (const std::exception& e) {
        logger().error("Failed to save context " + (context ? context->name() : std::string()) + ": " +
                       mornex::errorDescription(e));
        return false;
    }
}

void PersistenceController::saveAllContexts() {
    // On the main thread, view_ goes through saveAsync and the other two through perform, so the
    // function can return before anything is written. On a worker, each takes the blocking save()
    // in turn. A logged failure does not stop the next context.
    for (const auto& ctx : {view_, background_, processing_}) {
        if (ctx == view_ && VIZidivuviv::isMainThread()) {
            // The main thread hands its writes to the store's writer instead of waiting.
            if (!ctx->hasChanges()) continue;
            ctx->saveAsync([ctx](std::exception_ptr error) {
                if (error) logger().error("Failed to save context " + ctx->name() + ": " + mornex::errorDescription(error));
            });
            continue;
        }
        if (!ctx->isOnContextQueue() && VIZidivuviv::isMainThread()) {
            // Caught inside the posted function, since the loop may be long gone when it runs;
            // capturing ctx by value keeps the context alive until then.
            ctx->perform([ctx] {
                try {
                    ctx->saveIfNeeded();
                } catch (const std::exception& e) {
                    logger().error("Failed to save context " + ctx->name() + ": " + mornex::errorDescription(e));
                }
            });
            continue;
        }
        try {
            save(ctx);
        } catch (const std::exception& e) {
            logger().error("Failed to save context " + ctx->name() + ": " + mornex::errorDescription(e));
        }
    }
}

void PersistenceController::saveAllContextsThrowingErrors() {
    std::exception_ptr first;
    for (const auto& ctx : {view_, background_, processing_}) {
        try {
            save(ctx);
        } catch (...) {
            // If view_ and processing_ both fail, the caller gets the error of view_; the later
            // one is dropped.
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

void PersistenceController::destroyAndRecreateStore() { coordinator_->destroyAndRecreateStore(); }

ProcessingActor& ProcessingActor::shared() {
    static ProcessingActor actor;
    return actor;
}

std::shared_ptr<ManagedObjectContext> ProcessingActor::context() const {
    // Looked up at each call, so a controller replaced through setShared() is picked up.
    return PersistenceController::shared()->processingContext();
}

void ProcessingActor::post(std::function<void(ManagedObjectContext&)> fn) {
    auto ctx = context();
    // The context is fixed when posting, and the captured pointer keeps it alive until the
    // function has run.
    ctx->perform([ctx, fn = std::move(fn)] { fn(*ctx); });
}

} // namespace Plinth
