/*
 * Translates between a smart folder's predicate and the rows that can show it, in both directions.
 * predicateFromRows builds one comparison per row and joins them with AND or OR; rowsFromPredicate
 * takes a predicate apart, reads each member with rowOf, and then builds the result again to prove
 * that nothing was lost. A predicate the rows cannot express exactly is refused as a whole, not
 * shown in part.
 */
#include "app/sheets/smartfolder/PredicateRows.h"

#include <algorithm>

namespace mornex {

using Plinth::Predicate;
using Plinth::PredicateComparison;
using Plinth::PredicateExpression;
using Plinth::PredicateOperator;

namespace {

// Used both to build and to recognise title rows, so the two cannot drift apart.
Plinth::PredicateOptions titleOptions(bool accentSensitive) { return {true, !accentSensitive}; }

Predicate rowPredicate(const PredicateRow& row) {
    switch (row.kind) {
    case PredicateRow::Kind::titleContains:
        return Predicate::comparison("title", PredicateOperator::contains, Plinth::Value(row.value),
                                     titleOptions(row.accentSensitive));
    case PredicateRow::Kind::folderIs:
        return Predicate::comparison("folderID", PredicateOperator::equalTo, Plinth::Value(row.value));
    case PredicateRow::Kind::folderIsNot:
        return Predicate::comparison("folderID", PredicateOperator::notEqualTo, Plinth::Value(row.value));
    }
    // Reached only by a kind outside the enumerators; such a row matches nothing.
    return Predicate::falsePredicate();
}

std::optional<PredicateRow> rowOf(const Predicate& p, const std::vector<std::string>& folderIDs) {
    if (p.kind() != Predicate::Kind::comparison) return std::nullopt;
    const auto& c = p.comparisonValue();
    if (c.lhs.kind != PredicateExpression::Kind::keyPath || !c.lhs.operands.empty() ||
        c.rhs.kind != PredicateExpression::Kind::constant || c.modifier != Plinth::PredicateModifier::direct)
        return std::nullopt;
    const auto* text = std::get_if<std::string>(&c.rhs.constant);
    if (!text) return std::nullopt;
    if (c.lhs.keyPath == "title" && c.op == PredicateOperator::contains)
        for (bool accentSensitive : {false, true})
            if (c.options == titleOptions(accentSensitive))
                return PredicateRow{PredicateRow::Kind::titleContains, *text, accentSensitive};
    // Title comparisons with other options end here too, as their key path is not folderID. Folder
    // comparisons must carry no options, because rowPredicate writes none.
    if (c.lhs.keyPath != "folderID" || c.options.any()) return std::nullopt;
    if (std::find(folderIDs.begin(), folderIDs.end(), *text) == folderIDs.end()) return std::nullopt;
    if (c.op == PredicateOperator::equalTo) return PredicateRow{PredicateRow::Kind::folderIs, *text};
    if (c.op == PredicateOperator::notEqualTo) return PredicateRow{PredicateRow::Kind::folderIsNot, *text};
    return std::nullopt;
}

} // namespace

std::optional<PredicateRows> rowsFromPredicate(const Predicate& predicate, const std::vector<std::string>& folderIDs) {
    PredicateRows rows;
    std::vector<Predicate> members;
    switch (predicate.kind()) {
    case Predicate::Kind::comparison: members = {predicate}; break;
    case Predicate::Kind::andCompound: members = predicate.subpredicates(); break;
    case Predicate::Kind::orCompound:
        rows.match = PredicateRows::Match::any;
        members = predicate.subpredicates();
        break;
    default: return std::nullopt;
    }
    // One unreadable member refuses the predicate, and a nested AND or OR is such a member, since
    // rowOf takes only comparisons.
    for (const auto& member : members) {
        auto row = rowOf(member, folderIDs);
        if (!row) return std::nullopt;
        rows.rows.push_back(*row);
    }
    // Shown only when it goes back unchanged, to the letter.
    auto back = predicateFromRows(rows);
    // back is tested first because a compound without members gives no rows and so no predicate.
    if (!back || !(*back == predicate) || back->format() != predicate.format()) return std::nullopt;
    return rows;
}

std::optional<Predicate> predicateFromRows(const PredicateRows& rows) {
    if (rows.rows.empty()) return std::nullopt;
    std::vector<Predicate> members;
    for (const auto& row : rows.rows) members.push_back(rowPredicate(row));
    return rows.match == PredicateRows::Match::any ? Predicate::orPredicate(std::move(members))
                                                   : Predicate::andPredicate(std::move(members));
}

// One title comparison with a text constant, the shape rowOf looks for; an author comparison, for
// example, would make rowsFromPredicate return nothing.
Predicate defaultSmartFolderPredicate() { return Predicate::parse("title CONTAINS[cd] \"apple\""); }

} // namespace mornex
