/*
 * Lists, fetches, creates, updates and deletes smart folders on the service and converts between
 * its JSON and SmartFolderMO records. Replies are checked for status, decoded with ISO 8601 dates
 * and, for the two fetches, screened by `unusable` before a record is inserted. In the other
 * direction a record is first copied into SmartFolderFields on its own context, and the network
 * call then works from that copy. The overloads taking a record delegate to those taking an id or
 * fields. Id 0 stands for a folder the service has not stored yet.
 */
#include "Networking/FeedsManager/FeedsManager+SmartFolders.h"

#include "Networking/FeedsManager/FeedsManagerRequestSupport.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/SmartFolderMO.h"

#include <QUuid>

namespace mornex {

using namespace requests;

SmartFolderResponse SmartFolderResponse::fromJSON(const nlohmann::json& j, DateStrategy dates) {
    return coding::decodeRoot<SmartFolderResponse>(j, dates);
}
nlohmann::ordered_json SmartFolderResponse::toJSON(DateStrategy dates) const { return coding::encodeValue(*this, dates); }

SmartFolderActionResponse SmartFolderActionResponse::fromJSON(const nlohmann::json& j, DateStrategy dates) {
    return coding::decodeRoot<SmartFolderActionResponse>(j, dates);
}
nlohmann::ordered_json SmartFolderActionResponse::toJSON(DateStrategy dates) const {
    return coding::encodeValue(*this, dates);
}

namespace {

const char* const kPath = "/2022.10/smartFolders";

// pathOf(42) gives "/2022.10/smartFolders/42".
std::string pathOf(std::uint64_t id) { return std::string(kPath) + "/" + std::to_string(id); }

const RARezeroridu::JSONDecoder& isoDecoder() {
    // Built on the first call and shared afterwards; C++ makes the initialization of a local
    // static thread-safe.
    static const RARezeroridu::JSONDecoder decoder{RARezeroridu::DateCodingStrategy::iso8601};
    return decoder;
}

// The decoded reply of a success status; an empty body is "Invalid response".
template <class T>
T requireReply(const RARezeroridu::RawReply& reply) {
    // The status is tested before the body, so an error reply with an empty body is reported by
    // its status and not as an invalid response.
    requireSuccessStatus(reply);
    if (reply.data.empty()) throw FeedsManager::invalidResponseError();
    return decodeReply<T>(reply.data, isoDecoder());
}

// The "status" of update and delete; a folder the service does not have is not changed.
bool actionStatus(const RARezeroridu::RawReply& reply) {
    // Must come before requireReply, which would throw on a 404 instead of letting the caller see
    // false.
    if (reply.response.statusCode == 404) return false;
    return requireReply<SmartFolderActionResponse>(reply).status;
}

// The service carries ids as signed integers; a negative one cannot name a stored folder.
std::uint64_t unsignedID(std::int64_t id) {
    // Without this test the cast would wrap: -1 would become 18446744073709551615 and pass for a
    // real id.
    if (id < 0) throw makeError("The service sent a smart folder id below zero.", 500);
    return static_cast<std::uint64_t>(id);
}

// Why a reply entry cannot become a stored smart folder, or nothing when it can. A predicate
// this client cannot read is kept as its text: the folder exists on the service all the same.
std::optional<std::string> unusable(const SmartFolderResponse& entry) {
    if (entry.id < 0) return "its id " + std::to_string(entry.id) + " is below zero";
    return std::nullopt;
}

void fill(Plinth::SmartFolderMO& record, const SmartFolderResponse& reply) {
    // Both fetches reject negative ids through `unusable` beforehand, so unsignedID does not throw
    // here and leave a half-filled record in the context.
    record.setID(unsignedID(reply.id));
    record.setTitle(reply.title);
    record.setNotifyNewArticles(reply.notifyNewArticles);
    // The service sends an empty text for a folder without a predicate.
    if (reply.predicate.empty())
        record.setPredicate(std::nullopt);
    else
        record.setPredicate(Plinth::Predicate::parse(reply.predicate));
}

template <class F>
auto onRecordContext(const Plinth::SmartFolderMO& record, F&& fn) {
    // A record without a context has no executor to go through, so `fn` runs on the calling
    // thread. Both returns must have the same type, because the return type is deduced.
    if (auto* context = record.managedObjectContext()) return context->performAndWait(std::forward<F>(fn));
    return fn();
}

nlohmann::json bodyOf(const SmartFolderFields& fields) {
    // The three keys are sent in every case. A folder without title and predicate, with
    // notifications off, goes out as title null, predicate "" and notifyNewArticles false.
    return nlohmann::json{{"title", fields.title ? nlohmann::json(*fields.title) : nlohmann::json()},
                          {"predicate", fields.predicate},
                          {"notifyNewArticles", fields.notifyNewArticles}};
}

SmartFolderFields fieldsOf(const Plinth::SmartFolderMO& record) {
    return onRecordContext(record, [&] { return SmartFolderFields::of(record); });
}

std::uint64_t idOf(const Plinth::SmartFolderMO& record) {
    return onRecordContext(record, [&] { return record.id(); });
}

} // namespace

std::vector<std::shared_ptr<Plinth::SmartFolderMO>> getSmartFolders(
    FeedsManager& client, const std::shared_ptr<Plinth::ManagedObjectContext>& context) {
    auto reply = exchange(client, kPath, "GET");
    requireSuccessStatus(reply);
    std::vector<SmartFolderResponse> list;
    // An empty body with a success status means no folders here, whereas requireReply treats it as
    // an error.
    if (!reply.data.empty()) {
        coding::Reader reader(DateStrategy::iso8601, SmartFolderResponse::recordName);
        const auto json = parseJSON(reply.data);
        list = coding::decodeValue<std::vector<SmartFolderResponse>>(json, reader);
    }
    // One entry the store cannot take is left out rather than costing the user the others.
    std::erase_if(list, [](const SmartFolderResponse& entry) {
        const auto reason = unusable(entry);
        if (reason)
            if (auto logger = clientLogger()) logger->error("Skipping the smart folder " + std::to_string(entry.id) + ": " + *reason);
        return reason.has_value();
    });
    // Tested before the context, so a null context is accepted when there is nothing to insert.
    if (list.empty()) return {};
    if (!context) throw makeError("No store context was given for the smart folders.", 500);
    // Inserting and filling happen in one block on the context's executor; the request and the
    // decoding are done by then and do not hold it up.
    return context->performAndWait([&] {
        std::vector<std::shared_ptr<Plinth::SmartFolderMO>> records;
        for (const auto& entry : list) {
            auto record = context->insertNew<Plinth::SmartFolderMO>();
            fill(*record, entry);
            // Qt writes the UUID in lower case and by default in braces; both are changed, leaving
            // 36 characters with upper-case hex digits.
            record->setUUID(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString());
            records.push_back(std::move(record));
        }
        return records;
    });
}

std::shared_ptr<Plinth::SmartFolderMO> getSmartFolder(FeedsManager& client, std::uint64_t id) {
    auto reply = exchange(client, pathOf(id), "GET");
    if (reply.response.statusCode == 404) throw notFound("smart folder " + std::to_string(id));
    const auto entry = requireReply<SmartFolderResponse>(reply);
    // Thrown before insertNew, so an unusable reply leaves no record behind in the view context.
    if (auto reason = unusable(entry)) throw makeError("The service sent a smart folder that cannot be used: " + *reason + ".", 500);
    auto context = Plinth::PersistenceController::shared()->viewContext();
    return context->performAndWait([&] {
        auto record = context->insertNew<Plinth::SmartFolderMO>();
        fill(*record, entry);
        return record;
    });
}

SmartFolderFields SmartFolderFields::of(const Plinth::SmartFolderMO& record) {
    auto predicate = record.predicate();
    // No predicate becomes an empty text, the same form that `fill` turns back into no predicate.
    return {record.title(), predicate ? predicate->format() : std::string(), record.notifyNewArticles()};
}

std::uint64_t createSmartFolder(FeedsManager& client, const SmartFolderFields& fields) {
    return unsignedID(requireReply<SmartFolderResponse>(exchange(client, kPath, "POST", {}, bodyOf(fields))).id);
}

bool updateSmartFolder(FeedsManager& client, std::uint64_t id, const SmartFolderFields& fields) {
    // Id 0 would otherwise be sent as the path ".../smartFolders/0".
    if (id == 0) throw makeError("Smart folder has not been saved", 500);
    return actionStatus(exchange(client, pathOf(id), "PUT", {}, bodyOf(fields)));
}

bool deleteSmartFolder(FeedsManager& client, std::uint64_t id) {
    // Nothing exists on the service for id 0, so the delete counts as done and no request is sent.
    if (id == 0) return true;
    return actionStatus(exchange(client, pathOf(id), "DELETE"));
}

void createSmartFolder(FeedsManager& client, const std::shared_ptr<Plinth::SmartFolderMO>& folder) {
    const auto id = createSmartFolder(client, fieldsOf(*folder));
    // The record's context is entered twice, once to copy the fields and once to store the id, and
    // is not held during the request. If the request throws, the record keeps its old id.
    onRecordContext(*folder, [&] { folder->setID(id); });
}

bool updateSmartFolder(FeedsManager& client, const std::shared_ptr<Plinth::SmartFolderMO>& folder) {
    const auto id = idOf(*folder);
    // Tested here as well as in the overload below, so an unsaved record fails before its fields
    // are read.
    if (id == 0) throw makeError("Smart folder has not been saved", 500);
    return updateSmartFolder(client, id, fieldsOf(*folder));
}

bool deleteSmartFolder(FeedsManager& client, const std::shared_ptr<Plinth::SmartFolderMO>& folder) {
    return deleteSmartFolder(client, idOf(*folder));
}

} // namespace mornex
