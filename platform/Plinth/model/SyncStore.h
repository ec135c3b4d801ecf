#pragma once

#include "platform/Plinth/ManagedObjectContext.h"
#include "platform/Plinth/value/Value.h"

#include <memory>
#include <optional>
#include <string>

namespace Plinth {

class SyncMO;

// ISO 8601 date text in UTC ("2024-04-01T00:00:00Z"), for sync tokens.
class SyncDateFormatter {
public:
    std::string string(Date date) const;
    std::optional<Date> date(const std::string& text) const;
};

// The platform's earliest representable date (0001-01-01 00:00:00 UTC).
Date distantPast();

// The sync record. Call on the context's executor.
class SyncStore {
public:
    static SyncStore& shared();
    static const SyncDateFormatter& dateFormatter();

    // The context's sync record, inserted (unsaved) when there is none.
    std::shared_ptr<SyncMO> getSyncItem(ManagedObjectContext& context) const;
    // Writes the change token, when given, and `lastSynced` to the stored sync record (made
    // when there is none), in one store write that joins an open inWriteTransaction; every
    // context learns of it after the commit.
    struct Token {
        std::string token;
        std::string tokenID;
    };
    void recordToken(const std::optional<Token>& token, Date lastSynced, ManagedObjectContext& context) const;
    void removeAll(ManagedObjectContext& context) const;
};

} // namespace Plinth
