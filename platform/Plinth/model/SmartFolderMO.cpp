/*
 * Builds smart folder records from JSON and turns their stored predicate text into a predicate
 * that can select articles. The text is parsed again on each request, so the record holds no
 * parsed copy. Expansion looks up a folder's feeds at the time of the call and writes their ids
 * into the result, which therefore has to be built again once the folder's feeds change.
 */
#include "platform/Plinth/model/SmartFolderMO.h"

#include "platform/Plinth/FetchRequest.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/JSONReading.h"
#include "platform/Plinth/model/RecordSupport.h"

#include <set>

namespace Plinth {

std::shared_ptr<SmartFolderMO> SmartFolderMO::from(const nlohmann::json& d, ManagedObjectContext& context) {
    auto folder = context.insertNew<SmartFolderMO>();
    auto id = jsonread::int64(d, "id");
    // A missing, zero or negative id becomes 0; cast directly, -1 would turn into a huge unsigned
    // number.
    folder->setID(id && *id > 0 ? static_cast<std::uint64_t>(*id) : 0);
    folder->setTitle(jsonread::text(d, "title"));
    // The text is stored as received, without parsing, so a predicate that can't be read here is
    // still kept word for word.
    if (auto format = jsonread::text(d, "predicate")) folder->setValue("predicate", *format);
    folder->setNotifyNewArticles(jsonread::boolean(d, "notifyNewArticles").value_or(false));
    folder->setUUID(jsonread::text(d, "uuid"));
    return folder;
}

void SmartFolderMO::setTitle(const std::optional<std::string>& v) { setValue("title", optionalValue(v)); }
void SmartFolderMO::setUUID(const std::optional<std::string>& v) { setValue("uuid", optionalValue(v)); }

std::optional<Predicate> SmartFolderMO::predicate() const {
    auto format = predicateFormat();
    if (!format) return std::nullopt;
    return Predicate::parse(*format);
}

// Missing and empty text both count as readable; only non-empty text that fails to parse does not.
bool SmartFolderMO::isReadable() const {
    auto format = predicateFormat();
    return !format || format->empty() || Predicate::parse(*format).isValid();
}

void SmartFolderMO::setPredicate(const std::optional<Predicate>& p) {
    setValue("predicate", p ? Value(p->format()) : Value());
}

namespace {

// The folder id a folder row names: the service writes it as text ("9"); a number is taken too.
std::optional<std::int64_t> folderIDOf(const Value& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return jsonread::decimalInt64(*s);
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
    if (const auto* d = std::get_if<double>(&v)) {
        // Only whole numbers name a folder: 9.0 gives 9, while 9.5 is cut to 9, differs from the
        // original and gives no id.
        if (*d == static_cast<double>(static_cast<std::int64_t>(*d))) return static_cast<std::int64_t>(*d);
    }
    return std::nullopt;
}

} // namespace

Predicate expandFolderRows(const Predicate& predicate, ManagedObjectContext& context) {
    if (!predicate.isValid()) return Predicate::falsePredicate();
    return predicate.rewriteComparisons([&](const PredicateComparison& c) -> std::optional<Predicate> {
        bool folderOnLeft = c.lhs.kind == PredicateExpression::Kind::keyPath && c.lhs.keyPath == "folderID" &&
                            c.rhs.kind == PredicateExpression::Kind::constant;
        bool folderOnRight = c.rhs.kind == PredicateExpression::Kind::keyPath && c.rhs.keyPath == "folderID" &&
                             c.lhs.kind == PredicateExpression::Kind::constant;
        if (!folderOnLeft && !folderOnRight) return std::nullopt;
        // Only equality and its negation can be put as a feed list, so a folder row with another
        // operator matches nothing.
        if (c.op != PredicateOperator::equalTo && c.op != PredicateOperator::notEqualTo)
            return Predicate::falsePredicate();
        auto folderID = folderIDOf(folderOnLeft ? c.rhs.constant : c.lhs.constant);
        std::vector<Value> ids;
        if (folderID)
            for (auto id : feedIDsOfFolder(*folderID, context)) ids.emplace_back(id);
        // With feeds 3 and 4 in folder 9, folderID == "9" becomes feedID IN {3, 4}. A folder
        // without feeds, or a constant that names no folder, gives the false predicate, so its
        // notEqualTo form is the negation of false.
        Predicate inFolder = ids.empty() ? Predicate::falsePredicate()
                                         : Predicate::comparison("feedID", PredicateOperator::in, std::move(ids));
        if (c.op == PredicateOperator::equalTo) return inFolder;
        return Predicate::notPredicate(std::move(inFolder));
    });
}

Predicate SmartFolderMO::expandedPredicate(ManagedObjectContext& context) const {
    auto p = predicate();
    if (!p) return Predicate::falsePredicate();
    return expandFolderRows(*p, context);
}

// Titles that tie in the localized comparison, such as "News" and "news", are ordered by their raw
// bytes, which puts "News" first. The id decides only between identical titles or two untitled
// folders.
bool operator<(const SmartFolderMO& a, const SmartFolderMO& b) {
    auto ta = a.title(), tb = b.title();
    if (!ta || !tb) {
        if (ta.has_value() != tb.has_value()) return ta.has_value();
    } else if (int c = localizedStandardCompare(*ta, *tb); c != 0) {
        return c < 0;
    } else if (*ta != *tb) {
        return *ta < *tb;
    }
    return a.id() < b.id();
}

} // namespace Plinth
