#pragma once

#include "platform/Plinth/Entity.h"

#include <memory>

namespace Plinth {

// The application's data model: every record's entity description and the schema's
// migration steps (PRAGMA user_version counts the steps applied).
std::shared_ptr<const Model> mornexModel();

// Makes PersistenceController::shared() open the application's store with mornexModel().
void installMornexModel();

} // namespace Plinth
