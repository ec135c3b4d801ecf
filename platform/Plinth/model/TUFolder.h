#pragma once

#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/ChangeAnnouncer.h"
#include "platform/Plinth/model/HVManagedObject.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Plinth {

// A plain copy of a folder. Made with the plain constructor it is a new folder with no
// stored record. Observers hear of title changes made through setTitle.
class TUFolder : public HVManagedObject, public ChangeAnnouncer {
public:
    static ValueCache<TUFolder>& cache();
    static std::shared_ptr<TUFolder> with(const FolderMO& folder);

    std::int64_t folderID = 0;
    std::string title;
    std::vector<std::int64_t> feedIDs;

    void setTitle(std::string t) {
        if (t == title) return;
        title = std::move(t);
        objectWillChange();
    }

    void load(const FolderMO& folder) { load(folder, false); }
    // Copies the record; for editing the value keeps the record's id so the edit can be
    // written back to it.
    void load(const FolderMO& folder, bool forEditing);
};

} // namespace Plinth
