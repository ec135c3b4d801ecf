#pragma once

#include <cstdint>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace Plinth {

// A list of row ids handed to SQL without text: `SELECT value FROM mornex_row_ids(?)` with the
// list bound by bindRowIDs. Marking a hundred thousand articles then parses nothing.
void registerRowIDList(sqlite3* db);

// Binds `ids` (which must outlive the statement's use) to parameter `index`.
int bindRowIDs(sqlite3_stmt* statement, int index, const std::vector<std::int64_t>* ids);

} // namespace Plinth
