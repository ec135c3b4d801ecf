#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Plinth/Entity.h"
#include "platform/Plinth/ManagedObjectContext.h"
#include "platform/Plinth/StoreCoordinator.h"

namespace Plinth {

// Owns the store and the long-lived contexts of the application.
//  - viewContext: main thread; merges other contexts' saves.
//  - backgroundContext, processingContext: their own executors; merge other saves too.
//  - task and temporary contexts: made on demand.
class PersistenceController {
public:
    // The store file is mornex::dataDirectory()/"Mornex.sqlite" (0600). `inMemory` keeps it in
    // a private temporary folder removed with the controller (for tests and previews).
    // Throws MornexError when the store cannot be opened (see StoreCoordinator).
    explicit PersistenceController(std::shared_ptr<const Model> model, bool inMemory = false);
    PersistenceController(std::shared_ptr<const Model> model, std::filesystem::path storeFile);
    ~PersistenceController();

    // The application's controller. Made on first use by the factory (set by the data model
    // library at start-up); fatal when neither a factory nor a controller was set.
    static std::shared_ptr<PersistenceController> shared();
    static void setShared(std::shared_ptr<PersistenceController> controller);
    static void setSharedFactory(std::function<std::shared_ptr<PersistenceController>()> factory);

    const std::shared_ptr<ManagedObjectContext>& viewContext() const { return view_; }
    const std::shared_ptr<ManagedObjectContext>& backgroundContext() const { return background_; }
    const std::shared_ptr<ManagedObjectContext>& processingContext() const { return processing_; }
    const std::shared_ptr<ManagedObjectContext>& processing() const { return processing_; }
    // The store coordinator ("container"): turns URI text back into object ids.
    StoreCoordinator& container() const { return *coordinator_; }
    const std::shared_ptr<StoreCoordinator>& persistentStoreCoordinator() const { return coordinator_; }

    // A private-queue context for one background task; merges other saves.
    std::shared_ptr<ManagedObjectContext> newTaskContext(const std::string& name);
    // A named context whose saves reach the other contexts; on the main thread when mainQueue.
    std::shared_ptr<ManagedObjectContext> temporaryContext(const std::string& name, bool mainQueue);

    // Saves `context` on its executor (waits). Throws MornexError. From a worker, a main-queue
    // context is saved through the store's writer and waited for here, so a save queued behind
    // one of its writes in flight still throws when it fails.
    void save(const std::shared_ptr<ManagedObjectContext>& context);
    // Same, logging a failure instead of throwing; answers whether it saved.
    bool saveNoError(const std::shared_ptr<ManagedObjectContext>& context);
    // Saves view, background and processing contexts that have changes; failures are logged.
    // Private contexts are saved on their executors and the view context on the main thread;
    // call from a worker thread (from the main thread, private saves are queued and the view
    // context is saved through the store's writer, neither awaited).
    void saveAllContexts();
    // Same, but throws the first failure after trying every context.
    void saveAllContextsThrowingErrors();

    // Empties the store (schema rebuilt by the model's steps) and resets every context.
    void destroyAndRecreateStore();

    const std::filesystem::path& storeFile() const { return coordinator_->path(); }

private:
    void makeContexts();

    std::filesystem::path temporaryDir_;
    std::shared_ptr<StoreCoordinator> coordinator_;
    std::shared_ptr<ManagedObjectContext> view_;
    std::shared_ptr<ManagedObjectContext> background_;
    std::shared_ptr<ManagedObjectContext> processing_;
};

// The executor of content work: runs on the processing context's executor.
class ProcessingActor {
public:
    static ProcessingActor& shared();

    std::shared_ptr<ManagedObjectContext> context() const;
    // Runs `fn` with the processing context on its executor and waits (not from the main thread).
    template <class F>
    auto run(F&& fn) {
        auto ctx = context();
        return ctx->performAndWait([&] { return fn(*ctx); });
    }
    // Queues `fn` with the processing context.
    void post(std::function<void(ManagedObjectContext&)> fn);
};

} // namespace Plinth
