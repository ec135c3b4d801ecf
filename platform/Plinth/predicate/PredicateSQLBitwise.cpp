/*
 * Gives SQL statements the bit operations of bitwise(). SQLite values become Values, bitwise()
 * does the work, and an integer result goes back as it is; anything else becomes NULL.
 */
#include "platform/Plinth/predicate/PredicateNode.h"

#include <sqlite3.h>

namespace Plinth {

using namespace predicate_detail;

namespace {

Value argument(sqlite3_value* v)
{
    // Text must not be converted here: SQLite itself would read '12' as a number, whereas the
    // empty string stands for an operand that is none.
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: return Value(std::int64_t(sqlite3_value_int64(v)));
    case SQLITE_FLOAT: return Value(sqlite3_value_double(v));
    case SQLITE_NULL: return Value();
    default: return Value(std::string()); // text and blobs: not a number
    }
}

// mornex_bitwise(code, a, b): code 0 "&", 1 "|", 2 "^", 3 "<<", 4 ">>", 5 "~" (b unused).
void bitwiseFunction(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    static const char* const names[] = {"&", "|", "^", "<<", ">>", "~"};
    int code = sqlite3_value_int(argv[0]);
    // The code indexes names, so it has to be within 0 to 5.
    if (code < 0 || code > 5) {
        sqlite3_result_null(ctx);
        return;
    }
    Value r = bitwise(names[code], argument(argv[1]), argument(argv[2]));
    if (auto i = std::get_if<std::int64_t>(&r))
        sqlite3_result_int64(ctx, *i);
    else
        sqlite3_result_null(ctx);
}

} // namespace

int predicate_detail::registerBitwiseFunction(sqlite3* db)
{
    return sqlite3_create_function(db, "mornex_bitwise", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                   bitwiseFunction, nullptr, nullptr);
}

} // namespace Plinth
