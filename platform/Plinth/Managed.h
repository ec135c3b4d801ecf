#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "platform/Plinth/FetchRequest.h"
#include "platform/Plinth/ManagedObject.h"
#include "platform/Plinth/ManagedObjectContext.h"

namespace Plinth {

// Runs `fn` on the context's executor and answers its value or rethrows its error. Blocks:
// call from a worker thread (or from the main thread for a main-queue context).
template <class F>
auto hv_perform(ManagedObjectContext& context, F&& fn) -> std::invoke_result_t<F> {
    return context.performAndWait(std::forward<F>(fn));
}
template <class F>
auto hv_performNonSendable(ManagedObjectContext& context, F&& fn) -> std::invoke_result_t<F> {
    return context.performAndWait(std::forward<F>(fn));
}

// Queues `fn` on the context's executor without waiting. An error it throws is logged.
void perform_safe(ManagedObjectContext& context, std::function<void()> fn);

// Makes a new record of T in the context.
template <class T>
std::shared_ptr<T> newEntity(ManagedObjectContext& context) {
    return context.insertNew<T>();
}

namespace Managed {

// The record with `id` in `context`, when it exists and is a T (call on context's executor).
template <class T>
std::shared_ptr<T> object(const ObjectID& id, ManagedObjectContext& context) {
    if (id.isNull()) return nullptr;
    return std::dynamic_pointer_cast<T>(context.object(id));
}

// The same record as `record` in another context, or null (a record never saved has no
// counterpart elsewhere; the same context answers the record itself).
template <class T>
std::shared_ptr<T> object(const std::shared_ptr<T>& record, ManagedObjectContext& context) {
    if (!record) return nullptr;
    if (record->managedObjectContext() == &context) return record;
    ObjectID id = record->objectID();
    if (id.isTemporaryID()) return nullptr;
    return object<T>(id, context);
}

// Fetches T records, letting `configure` adjust the request first.
template <class T>
std::vector<std::shared_ptr<T>> fetch(ManagedObjectContext& context,
                                      const std::function<void(FetchRequest<T>&)>& configure = {}) {
    FetchRequest<T> request;
    if (configure) configure(request);
    return context.fetch(request);
}

// Reads a value from the record on its context's executor.
template <class T, class F>
auto getValueOnContextQueue(const std::shared_ptr<T>& record, F&& fn) -> std::invoke_result_t<F, T&> {
    auto* context = record->managedObjectContext();
    if (!context) return fn(*record);
    return context->performAndWait([&] { return fn(*record); });
}

} // namespace Managed

} // namespace Plinth
