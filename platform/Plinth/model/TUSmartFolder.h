/*
 * Holds a smart folder's fields as a value apart from its record: load() overwrites them all, and
 * a later change to the record shows only after another load().
 */
#pragma once

#include "platform/Plinth/model/HVManagedObject.h"
#include "platform/Plinth/model/SmartFolderMO.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Plinth {

// A plain copy of a smart folder.
class TUSmartFolder : public HVManagedObject {
public:
    static ValueCache<TUSmartFolder>& cache();
    static std::shared_ptr<TUSmartFolder> with(const SmartFolderMO& folder);

    std::uint64_t id = 0;
    std::string title;
    bool notifyNewArticles = false;
    std::optional<Predicate> predicate;
    std::optional<std::string> uuid;

    void load(const SmartFolderMO& folder);
};

} // namespace Plinth
