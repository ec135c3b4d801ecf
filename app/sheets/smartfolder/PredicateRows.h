#pragma once

// The smart-folder editor's rows and the predicate they stand for. The editor shows a
// predicate as rows only when the rows print back to exactly the same text; anything else
// (other keys, operators or options, nesting, folders that are not listed) is kept as it is.
// A title row ignores case; it ignores accents too unless the stored text said otherwise
// (CONTAINS[c]), which the row then keeps.

#include "platform/Plinth/predicate/Predicate.h"

#include <optional>
#include <string>
#include <vector>

namespace mornex {

struct PredicateRow {
    enum class Kind { titleContains, folderIs, folderIsNot };
    Kind kind = Kind::titleContains;
    // The text a title contains, or a folder's id in decimal.
    std::string value;
    // A title row that tells accents apart (CONTAINS[c], not [cd]).
    bool accentSensitive = false;
    bool operator==(const PredicateRow&) const = default;
};

struct PredicateRows {
    enum class Match { any, all };
    Match match = Match::all;
    std::vector<PredicateRow> rows;
    bool operator==(const PredicateRows&) const = default;
};

// The rows of `predicate`, or none when they would not print as it does. `folderIDs` are
// the folders a folder row may name.
std::optional<PredicateRows> rowsFromPredicate(const Plinth::Predicate& predicate,
                                               const std::vector<std::string>& folderIDs);

// The predicate the rows stand for; none without rows. One row is its comparison alone.
std::optional<Plinth::Predicate> predicateFromRows(const PredicateRows& rows);

// The editor's first predicate: the title contains "apple".
Plinth::Predicate defaultSmartFolderPredicate();

} // namespace mornex
