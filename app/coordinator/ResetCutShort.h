#pragma once

// A reset of the local data that the process's end cut short (a kill, a crash, a power cut)
// is finished by the next launch: a note in the data folder says a reset is under way from
// before the wipe until everything of the account is forgotten.

#include <filesystem>

namespace mornex {

// Whether the data folder holds the note of a reset under way.
bool resetCutShort();

// Before anything opens the store at `storeFile` (the launch, holding the data folder): removes
// the store's files, which gives their space back, and everything else of the account the
// reset forgets (its log, search index, queued marks, settings naming it, files), then the
// note. The launch then finds no account and shows the launch screen.
void finishResetCutShort(const std::filesystem::path& storeFile);

} // namespace mornex
