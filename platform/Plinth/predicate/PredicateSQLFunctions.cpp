/*
 * Supplies the SQL functions that compiled predicates call, the time budget for regular
 * expressions, and the binding of Values to statement parameters. registerPredicateFunctions has
 * to run on a connection before a statement using these functions is prepared there. Folding keeps
 * its last result per thread. The budget settings are shared by all threads behind a mutex, and
 * the regex function takes a snapshot of them on the first row it tests, then checks its deadline
 * on later rows. Running out of time becomes an SQL error whose text isEvaluationBudgetExceeded
 * recognizes later.
 */
#include "platform/Plinth/predicate/EvaluationBudget.h"
#include "platform/Plinth/predicate/Predicate.h"
#include "platform/Plinth/predicate/PredicateNode.h"

#include <sqlite3.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace Plinth {

using namespace predicate_detail;

// SQL functions the compiled WHERE fragments call, and value binding.

namespace {

std::string_view textArg(sqlite3_value* v)
{
    // The text is fetched before the size because sqlite3_value_text may convert the value, and
    // sqlite3_value_bytes then gives the length of the converted form. The view points into
    // SQLite's memory, so it must not outlive the function call.
    const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(v));
    int size = sqlite3_value_bytes(v);
    return data ? std::string_view(data, size_t(size)) : std::string_view();
}

void foldFunction(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    // Numbers, NULL and blobs pass through with their type intact, so later comparisons still see
    // a number as a number.
    if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
        sqlite3_result_value(ctx, argv[0]);
        return;
    }
    int f = sqlite3_value_int(argv[1]);
    const PredicateOptions options{(f & 1) != 0, (f & 2) != 0};
    const std::string_view text = textArg(argv[0]);
    // Counting several smart folders in one pass folds each title once per folder: the last
    // fold of this thread is kept and handed out again for the same text.
    thread_local std::string lastText, lastFolded;
    thread_local int lastFlags = -1;
    if (f == lastFlags && text == lastText) {
        sqlite3_result_text64(ctx, lastFolded.data(), lastFolded.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        return;
    }
    lastFlags = -1;  // until both are in place
    lastText.assign(text);
    // Most titles are plain ASCII: folded in one pass. SQLite copies the result into the row's
    // own buffer, which it keeps between rows.
    bool done = false;
    if (options.caseInsensitive) {
        lastFolded.resize(text.size());
        // Collects the bits of all bytes: a single byte of 0x80 or more, as in any non-ASCII
        // character, leaves it at 0x80 or above, and the loop's result is then replaced by
        // foldPredicateText.
        unsigned char seen = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            seen |= c;
            // One unsigned comparison covers both ends of A to Z: 'Q' is 81 - 65 = 16, below 26,
            // and becomes 'q'; '0' is 48 - 65 = -17, which wraps to a huge number and stays as it
            // is.
            lastFolded[i] = static_cast<char>(static_cast<unsigned>(c - 'A') < 26u ? c + ('a' - 'A') : c);
        }
        done = seen < 0x80;
    }
    if (!done)
        lastFolded = foldPredicateText(text, options);
    lastFlags = f;
    sqlite3_result_text64(ctx, lastFolded.data(), lastFolded.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// CONTAINS: whether the second text occurs in the first (instr's test, without counting
// characters up to the match).
void containsFunction(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    // NULL on either side gives NULL, as instr does. Numbers are searched as their text, and an
    // empty needle is found in every text.
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const std::string_view needle = textArg(argv[1]);
    const std::string_view haystack = textArg(argv[0]);
    sqlite3_result_int(ctx, haystack.find(needle) != std::string_view::npos ? 1 : 0);
}

template <bool (*Match)(std::string_view, std::string_view)>
void matchFunction(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    // Non-text operands give 0 and not NULL, which matters under negation: NOT 0 is true in SQL,
    // while NOT NULL stays NULL and would drop the row.
    if (sqlite3_value_type(argv[0]) != SQLITE_TEXT || sqlite3_value_type(argv[1]) != SQLITE_TEXT) {
        sqlite3_result_int(ctx, 0);
        return;
    }
    std::string a(textArg(argv[0]));
    std::string b(textArg(argv[1]));
    sqlite3_result_int(ctx, Match(a, b) ? 1 : 0);
}

// Also the marker by which isEvaluationBudgetExceeded knows the error, so both uses must share
// this constant.
constexpr const char* kBudgetExceeded = "The smart folder took too long to evaluate.";

struct BudgetSettings {
    std::chrono::milliseconds budget = kDefaultEvaluationBudget;
    // Empty means the steady clock.
    EvaluationClock clock;
};

// Guards the pointer only. The settings behind it are const and get replaced as a whole, so a
// reader can go on using its copy of the pointer without the lock.
std::mutex budgetMutex;
std::shared_ptr<const BudgetSettings> budgetSettings = std::make_shared<BudgetSettings>();

// Kept with the statement's pattern argument for as long as the statement runs.
struct StatementBudget {
    std::shared_ptr<const BudgetSettings> settings;
    std::chrono::steady_clock::time_point deadline;
    std::chrono::steady_clock::time_point now() const
    {
        return settings->clock ? settings->clock() : std::chrono::steady_clock::now();
    }
};

// The first call for a pattern starts the clock and always passes; later calls find the stored
// deadline. With a budget of 200 ms first used at t = 1000, rows pass up to and including t =
// 1200.
bool withinBudget(sqlite3_context* ctx)
{
    auto* budget = static_cast<StatementBudget*>(sqlite3_get_auxdata(ctx, 1));
    if (!budget) {
        auto fresh = std::make_unique<StatementBudget>();
        {
            std::lock_guard lock(budgetMutex);
            fresh->settings = budgetSettings;
        }
        fresh->deadline = fresh->now() + fresh->settings->budget;
        budget = fresh.release();
        // Ownership moves to SQLite, which may run the deleter at once, so budget must not be
        // touched after this line.
        sqlite3_set_auxdata(ctx, 1, budget, [](void* p) { delete static_cast<StatementBudget*>(p); });
        // SQLite may drop the data of an argument that is not constant; then each row is its own start.
        return true;
    }
    return budget->now() <= budget->deadline;
}

void matchesFunction(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    // Rows without text are settled before the budget is looked at, so they neither start the
    // clock nor fail on it.
    if (sqlite3_value_type(argv[0]) != SQLITE_TEXT || sqlite3_value_type(argv[1]) != SQLITE_TEXT) {
        sqlite3_result_int(ctx, 0);
        return;
    }
    if (!withinBudget(ctx)) {
        sqlite3_result_error(ctx, kBudgetExceeded, -1);
        return;
    }
    int f = sqlite3_value_int(argv[2]);
    bool match = regexMatch(textArg(argv[0]), textArg(argv[1]), PredicateOptions{(f & 1) != 0, (f & 2) != 0});
    sqlite3_result_int(ctx, match ? 1 : 0);
}

} // namespace

void setEvaluationBudget(std::chrono::milliseconds budget, EvaluationClock clock)
{
    auto settings = std::make_shared<BudgetSettings>();
    settings->budget = budget;
    settings->clock = std::move(clock);
    // The new settings are complete before the lock is taken. Statements already under way keep
    // the snapshot they hold, deadline included.
    std::lock_guard lock(budgetMutex);
    budgetSettings = std::move(settings);
}

bool isEvaluationBudgetExceeded(const std::exception& error)
{
    // Searches within the message, since a database layer may put its own words around SQLite's
    // text.
    return std::string_view(error.what()).find(kBudgetExceeded) != std::string_view::npos;
}

bool isEvaluationBudgetExceeded(std::exception_ptr error)
{
    // Rethrowing is the way to look inside an exception_ptr; a null one must be turned away first,
    // as it cannot be rethrown.
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return isEvaluationBudgetExceeded(e);
    } catch (...) {
        return false;
    }
}

int registerPredicateFunctions(sqlite3* db)
{
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    // Registration stops at the first failure and returns that code; functions registered before
    // it remain on the connection.
    int rc = sqlite3_create_function(db, "mornex_fold", 2, flags, nullptr, foldFunction, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function(db, "mornex_contains", 2, flags, nullptr, containsFunction, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function(db, "mornex_like", 2, flags, nullptr, matchFunction<likeMatch>, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function(db, "mornex_endswith", 2, flags, nullptr, matchFunction<endsWith>, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function(db, "mornex_matches", 3, flags, nullptr, matchesFunction, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = predicate_detail::registerBitwiseFunction(db);
    return rc;
}

int bindSqlValue(sqlite3_stmt* statement, int index, const Value& value)
{
    // The last branch takes the date type, bound as seconds since 1970 in a double. Text is bound
    // with its length, so embedded zero bytes are kept, and SQLite copies it, so value may go away
    // before the statement runs.
    return std::visit([&](const auto& x) -> int {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>)
            return sqlite3_bind_null(statement, index);
        else if constexpr (std::is_same_v<T, bool>)
            return sqlite3_bind_int(statement, index, x ? 1 : 0);
        else if constexpr (std::is_same_v<T, std::int64_t>)
            return sqlite3_bind_int64(statement, index, x);
        else if constexpr (std::is_same_v<T, double>)
            return sqlite3_bind_double(statement, index, x);
        else if constexpr (std::is_same_v<T, std::string>)
            return sqlite3_bind_text64(statement, index, x.data(), x.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        else
            return sqlite3_bind_double(statement, index, x.secondsSince1970);
    }, value);
}

} // namespace Plinth
