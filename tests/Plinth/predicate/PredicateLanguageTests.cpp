/*
 * Runs the wider predicate language two ways and requires the same answer from both. A parsed
 * format string is evaluated over the fixture's records in memory and compiled to SQL for the
 * fixture's database, and the matched ids must equal the expected list, also after printing and
 * parsing again. Constructs that parse but cannot run must match no row and compile to a false
 * clause, whatever surrounds them. The last tests push nesting, length and regular expressions far
 * beyond normal use. Expected ids depend on the fixture's rows, so a change there changes these
 * tables.
 */
#include "PredicateTestSupport.h"

#include <gtest/gtest.h>

using Plinth::Predicate;
using Plinth::PredicateArgument;
using Plinth::Value;
using predicate_test::Fixture;
using predicate_test::all;
using predicate_test::Ids;
using predicate_test::roundTrip;
using predicate_test::TestResolver;

namespace {

std::string repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// Each predicate matches the expected rows in memory and in SQL, and so does its printed text.
void expectMemoryAndSQLAgree(const Fixture& f, const std::vector<std::pair<std::string, Ids>>& cases)
{
    for (const auto& [format, expected] : cases) {
        Predicate p = Predicate::parse(format);
        // ASSERT in this void helper returns from the helper only: a case that does not parse ends
        // its table, while the calling test carries on.
        ASSERT_TRUE(p.isValid()) << format;
        std::string sql;
        auto where = p.compileToSQL("Article", TestResolver());
        EXPECT_TRUE(where.ok) << format;
        EXPECT_EQ(f.matchInMemory(p), expected) << format;
        EXPECT_EQ(f.matchInSQL(p, &sql), expected) << format << "\n" << sql;
        EXPECT_EQ(f.matchInSQL(Predicate::parse(p.format())), expected) << p.format();
        // Nothing from the text reaches the SQL: the values travel as bindings.
        EXPECT_EQ(sql.find('\''), std::string::npos) << sql;
    }
}

} // namespace

TEST(PredicateLanguage, EveryConstructPrintsAsTheFormatPrints)
{
    // Minus is left-associative, so ((1 - 2)) - 3 loses its parentheses and 1 - (2 - 3) keeps
    // them; ** is the reverse, so only (2 ** 3) ** 2 needs them. 0xFFFFFFFFFFFFFFFF is above the
    // signed 64-bit range and becomes a double, which rounds 2^64 - 1 up to 18446744073709551616.
    // Negative zero prints as 0, and the leading SELF is dropped from SELF.title.
    const std::pair<std::string, std::string> cases[] = {
        // BETWEEN and MATCHES
        {"x between {1,5}", "x BETWEEN {1, 5}"},
        {"timestamp BETWEEN {now() - 86400, now()}", "timestamp BETWEEN {now() - 86400, now()}"},
        {R"(title MATCHES "a.*")", R"(title MATCHES "a.*")"},
        {"title matches[dc] '^x\\\\d'", R"(title MATCHES[cd] "^x\\d")"},
        // aggregate modifiers; NONE reads as NOT ANY
        {R"(ANY enclosures.mimeType == "audio/mpeg")", R"(ANY enclosures.mimeType == "audio/mpeg")"},
        {"some tags == 1", "ANY tags == 1"},
        {"ALL tags > 1", "ALL tags > 1"},
        {"NONE tags == 1", "NOT ANY tags == 1"},
        {"a == 1 AND NONE tags == 1", "a == 1 AND (NOT ANY tags == 1)"},
        // variables, SUBQUERY, collection operators
        {"title == $TITLE", "title == $TITLE"},
        {"SUBQUERY(enclosures, $e, $e.length > 100 AND $e.mimeType BEGINSWITH 'a').@count > 0",
         R"(SUBQUERY(enclosures, $e, $e.length > 100 AND $e.mimeType BEGINSWITH "a").@count > 0)"},
        {"enclosures.@count > 0", "enclosures.@count > 0"},
        {"items.@sum.length == 10 OR items.@avg.length < 2 OR items.@min.length == 1 OR items.@max.#size == 9",
         "items.@sum.length == 10 OR items.@avg.length < 2 OR items.@min.length == 1 OR items.@max.#size == 9"},
        // FUNCTION and built-ins parse and print only
        {"FUNCTION(title, 'lowercase') == 'a'", R"(FUNCTION(title, "lowercase") == "a")"},
        {"FUNCTION(SELF, 'select:with:', 1, title) == 1", R"(FUNCTION(SELF, "select:with:" , 1, title) == 1)"},
        {"lowercase(title) == 'a'", R"(lowercase(title) == "a")"},
        {"timestamp < now()", "timestamp < now()"},
        // arithmetic keeps only the parentheses it needs
        {"x == 1 + 2 * 3", "x == 1 + 2 * 3"},
        {"x == (1 + 2) * 3", "x == (1 + 2) * 3"},
        {"x == ((1 - 2)) - 3", "x == 1 - 2 - 3"},
        {"x == 1 - (2 - 3)", "x == 1 - (2 - 3)"},
        {"x == 2 ** 3 ** 2", "x == 2 ** 3 ** 2"},
        {"x == (2 ** 3) ** 2", "x == (2 ** 3) ** 2"},
        {"x == -y", "x == -y"},
        {"x == -(a + b) / 2", "x == -(a + b) / 2"},
        {"x == - 0.r", "x == -(0.r)"},
        {"(a + b) * c > 1", "(a + b) * c > 1"},
        {"x == 1 -- y", "x == 1 - -y"},
        // CAST: numbers become date constants with six decimals; text and expressions stay
        {"timestamp > CAST(0, 'NSDate')", R"(timestamp > CAST(0.000000, "NSDate"))"},
        {"timestamp > CAST(-1.5, \"NSDate\")", R"(timestamp > CAST(-1.500000, "NSDate"))"},
        {"timestamp > CAST(1e3, \"NSDate\")", R"(timestamp > CAST(1000.000000, "NSDate"))"},
        {R"(timestamp > CAST("2024-01-01T00:00:00Z", "NSDate"))", R"(timestamp > CAST("2024-01-01T00:00:00Z", "NSDate"))"},
        {"timestamp > CAST(now() - 60, 'NSDate')", R"(timestamp > CAST(now() - 60, "NSDate"))"},
        {R"(x == CAST(1, "NSString"))", R"(x == CAST(1, "NSString"))"},
        // index access
        {"tags[0] == 'a'", R"(tags[0] == "a")"},
        {"tags[first] == 'a' AND tags[LAST] == 'b' AND tags[size] == 2",
         R"(tags[FIRST] == "a" AND tags[LAST] == "b" AND tags[SIZE] == 2)"},
        // number literals in other bases, negative zero
        {"x == 0x1F OR x == 0o17 OR x == 0b101 OR x == -0x10", "x == 31 OR x == 15 OR x == 5 OR x == -16"},
        {"x == 0xFFFFFFFFFFFFFFFF", "x == 18446744073709551616"},
        {"x == -0.0", "x == 0"},
        {"x == -0", "x == 0"},
        {"SELF.title == 'a'", R"(title == "a")"},
        // a NOT inside a compound is parenthesised
        {"a == 1 AND NOT b IN {1, 2}", "a == 1 AND (NOT b IN {1, 2})"},
        {"NOT a == 1 OR b == 2", "(NOT a == 1) OR b == 2"},
        {"NOT (a == 1 AND b == 2)", "NOT (a == 1 AND b == 2)"},
        // control characters print as themselves
        {"title == \"a\\tb\\u0001c\"", "title == \"a\tb\x01" "c\""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(roundTrip(in), out) << in;

    const Value feed("feed"), title("title");
    // A dot between two %K joins them into one key path.
    EXPECT_EQ(roundTrip("%K.%K == %@", {feed, title, Value("x")}), R"(feed.title == "x")");
    // %c takes a one-character string, where "A" gives 65, or a number, which is used as it is.
    EXPECT_EQ(roundTrip("a == %u AND b == %lu AND c == %llu AND d == %hu AND e == %c AND f == %c",
                      {1, 2, 3, 4, Value("A"), 233}),
              "a == 1 AND b == 2 AND c == 3 AND d == 4 AND e == 65 AND f == 233");
    // Unsigned formats refuse what they cannot hold: -1 has no unsigned value, and 70000 is above
    // 65535, the top of 16 bits.
    EXPECT_FALSE(Predicate::parse("a == %u", {-1}).isValid());
    EXPECT_FALSE(Predicate::parse("a == %hu", {70000}).isValid());
    EXPECT_FALSE(Predicate::parse("a == %c", {Value("AB")}).isValid());

    // A date argument prints with six decimals and keeps its value to the microsecond.
    Plinth::Date when{1700000000.25};
    std::string text = roundTrip("timestamp == %@", {Value(when)});
    EXPECT_EQ(text, R"(timestamp == CAST(721692800.250000, "NSDate"))");
    // Exact equality works because .25 has an exact binary form and survives printing with six
    // decimals.
    EXPECT_EQ(std::get<Plinth::Date>(Predicate::parse(text).comparisonValue().rhs.constant), when);
}

// Options c, d and n in any order and combination, the bitwise operators, SUBQUERY inside
// SUBQUERY: each prints as a fixed point, and memory and SQL agree on what it matches.
TEST(PredicateLanguage, OptionsBitwiseOperatorsAndNestedSubqueries)
{
    // Bitwise operators bind tighter than a comparison, unlike in C: x & 1 == 1 means (x & 1) ==
    // 1. & also binds tighter than |, so (x | y) & (z ^ 3) keeps its parentheses, while (x + 1) &
    // 2 can drop them. A single & or | is bitwise, a double one joins conditions. Options print in
    // the order c, d, n.
    const std::pair<std::string, std::string> printed[] = {
        {"title MATCHES[n] 'caf.*'", R"(title MATCHES[n] "caf.*")"},
        {"title ==[nc] 'x'", R"(title ==[cn] "x")"},
        {"title LIKE[ndc] 'x*'", R"(title LIKE[cdn] "x*")"},
        {"title BEGINSWITH[DN] 'x'", R"(title BEGINSWITH[dn] "x")"},
        {"x & 1 == 1", "x & 1 == 1"},
        {"x|y^z&1<<2+3 == 0", "x | y ^ z & 1 << 2 + 3 == 0"},
        {"(x | y) & (z ^ 3) == 3", "(x | y) & (z ^ 3) == 3"},
        {"x >> 2 << 1 == 4", "x >> 2 << 1 == 4"},
        {"x << (2 << 1) == 4", "x << (2 << 1) == 4"},
        {"(x + 1) & 2 == 2 AND ~x == -1", "x + 1 & 2 == 2 AND ~x == -1"},
        {"~(x + 1) == 0 OR ~-5 == 4 OR -~x == 1", "~(x + 1) == 0 OR ~(-5) == 4 OR -(~x) == 1"},
        {"a == 1 && b & 2 == 2 || c | 1 == 1", "(a == 1 AND b & 2 == 2) OR c | 1 == 1"},
        {"SUBQUERY(enclosures, $e, SUBQUERY($e.parts, $p, $p.bytes < $e.length).@count == 2).@count == 1",
         "SUBQUERY(enclosures, $e, SUBQUERY($e.parts, $p, $p.bytes < $e.length).@count == 2).@count == 1"},
    };
    for (const auto& [in, out] : printed)
        EXPECT_EQ(roundTrip(in), out) << in;
    EXPECT_FALSE(Predicate::parse("title ==[x] 'a'").isValid());
    EXPECT_FALSE(Predicate::parse("title ==[] 'a'").isValid());

    Fixture f;
    // CONTAINS[cn] "caf" finds row 2 but not row 1, whose title has a capital. Operands are cut to
    // integers before their bits are used: feedID / 2 gives 0.5, 1, 1.5 and 3.5 for feeds 1, 2, 3
    // and 7, that is 0, 1, 1 and 3, so & 1 leaves rows 2, 4, 5 and 6. timestamp & 255 finds row 3
    // because 300 - 256 = 44. An unqualified key inside a SUBQUERY, such as parts, is read from
    // the current element and not from the article.
    const std::vector<std::pair<std::string, Ids>> cases = {
        // n compares the texts as they are, whatever c and d say
        {R"(title CONTAINS[n] "Caf")", {1}},
        {R"(title CONTAINS[cn] "caf")", {2}},
        {R"(title MATCHES[n] "caf.*")", {2}},
        {R"(title MATCHES[cdn] "CAF.*")", {}},
        {R"(title ==[cdn] "cafe crème")", {2}},
        {R"(title BEGINSWITH[dn] "Ärger")", {3}},
        // bitwise on integers; reals and dates are truncated; text, NULL and wide shifts give NULL
        {"feedID & 1 == 1", {1, 3, 4, 6}},
        {"feedID | 4 == 6", {2, 5}},
        {"feedID ^ 3 == 1", {2, 5}},
        {"feedID << 2 == 28", {6}},
        {"feedID >> 1 == 1", {2, 4, 5}},
        {"~feedID == -2", {1, 3}},
        {"feedID / 2 & 1 == 1", {2, 4, 5, 6}},
        {"timestamp & 255 == 44", {3}},
        {"feedID & 1 == 1 AND feedID | 2 == 3", {1, 3, 4}},
        {"title & 1 == nil", all},
        {"feedID << 64 == nil AND feedID >> -1 == nil", all},
        {"timestamp | 0 == nil", {4}},
        {"6 & 3 == 2", all},
        // SUBQUERY inside SUBQUERY, the inner one reading the outer variable
        {"SUBQUERY(enclosures, $e, SUBQUERY($e.parts, $p, $p.bytes > 50).@count > 0).@count > 0", {1, 2}},
        {"SUBQUERY(enclosures, $e, SUBQUERY($e.parts, $p, $p.bytes < $e.length).@count == 2).@count == 1", {1}},
        {"SUBQUERY(enclosures, $e, SUBQUERY(parts, $p, $p.bytes == 7).@count > 0).@count > 0", {5}},
        {"SUBQUERY(enclosures, $e, SUBQUERY($e.parts, $p, $p.bytes > 0).@sum.bytes > 99).@count > 0", {1, 2}},
        {"SUBQUERY(enclosures, $e, SUBQUERY($e.parts, $p, $p.bytes & 1 == 1).@count > 0).@count > 0", {5}},
    };
    expectMemoryAndSQLAgree(f, cases);
}

TEST(PredicateLanguage, SubstitutionReplacesFreeVariablesOnly)
{
    // The subquery declares its own $T, which hides the outer one, so only the $T beside title is
    // free and becomes "x". $MIN is declared by no subquery and is replaced even inside this one.
    Predicate p = Predicate::parse("title == $T AND SUBQUERY(enclosures, $T, $T.length > $MIN).@count > 0");
    Predicate bound = p.withSubstitutionVariables({{"T", Value("x")}, {"MIN", Value(std::int64_t(5))}});
    EXPECT_EQ(bound.format(), R"(title == "x" AND SUBQUERY(enclosures, $T, $T.length > 5).@count > 0)");
    EXPECT_EQ(p.withSubstitutionVariables({}).format(), p.format());

    // Left unbound, a variable matches nothing and never reaches SQL.
    Fixture f;
    // If the unbound variable merely made its own comparison false, OR TRUEPREDICATE would match
    // every row. The whole predicate has to give nothing instead.
    Predicate unbound = Predicate::parse("feedID == $FEED OR TRUEPREDICATE");
    EXPECT_EQ(f.matchInMemory(unbound), Ids{});
    EXPECT_FALSE(unbound.compileToSQL("Article", TestResolver()).ok);
    Predicate substituted = unbound.withSubstitutionVariables({{"FEED", Value(std::int64_t(1))}});
    EXPECT_EQ(f.matchInSQL(substituted), all);
}

// Fixture rows (see PredicateTestSupport.cpp) and their enclosures (mimeType, length):
// 1 "Café au lait", feed 1, t 100: audio/mpeg 100, image/png 5
// 2 "cafe crème", feed 2, t 200: audio/mpeg 300
// 3 "Ärger im Büro", feed 1, t 300; 4 nil, feed 3, t nil; 6 "A*B?C", feed 7, t 600: none
// 5 "İstanbul news" / "50% off_now", feed 2, t 500: video/mp4 with no length
TEST(PredicateLanguage, MemoryAndSQLAgreeOnEveryConstructThatCompiles)
{
    // Row 4 has no title and no timestamp, and row 5 has an enclosure without a length, so these
    // two carry many of the nil cases.
    Fixture f;
    // NOT turns a non-match into a match, nil included: NOT timestamp BETWEEN {200, 500} returns
    // row 4, which SQL would leave out if NULL reached the NOT. Over an empty collection ALL
    // holds, ANY fails, @sum is 0 and @min is nil; row 5's missing length fails ALL
    // enclosures.length > 1. CAST numbers are offset by 978307200, so -978307100 means t 100 and
    // finds row 1. Text that is no date casts to nil, hence row 4 for that == test. Division is
    // real, and dividing by 0 gives nil.
    const std::vector<std::pair<std::string, Ids>> cases = {
        // MATCHES: whole text, [c]/[d], a bad pattern matches nothing
        {R"(title MATCHES "caf.*")", {2}},
        {R"(title MATCHES[c] "CAF.*")", {1, 2}},
        {R"(title MATCHES[cd] "cafe.*")", {1, 2}},
        {R"(title MATCHES "news")", {}},
        {R"(summary MATCHES "\\d+% .*")", {5}},
        {R"(title MATCHES "(")", {}},
        {R"(NOT title MATCHES "A.*")", {1, 2, 3, 4, 5}},
        {R"(feedID MATCHES "1")", {}},
        // BETWEEN
        {"timestamp BETWEEN {200, 500}", {2, 3, 5}},
        {"feedID BETWEEN {2, 3}", {2, 4, 5}},
        {R"(title BETWEEN {"A", "C"})", {6}},
        {R"(title BETWEEN[c] {"a", "cb"})", {1, 2, 6}},
        {"NOT timestamp BETWEEN {200, 500}", {1, 4, 6}},
        {"timestamp BETWEEN {nil, 500}", {}},
        {R"(feedID BETWEEN {"1", 3})", {}},
        {"feedID BETWEEN {feedID - 1, feedID}", all},
        // now() and date arithmetic
        {"timestamp < now()", {1, 2, 3, 5, 6}},
        {"timestamp > now() - 86400", {}},
        {"NOT timestamp > now()", all},
        {"timestamp BETWEEN {CAST(-978307200, 'NSDate'), now()}", {1, 2, 3, 5, 6}},
        {"timestamp + 100 == 200", {1}},
        {"timestamp - 50 > 400", {5, 6}},
        {"feedID * 2 == 4", {2, 5}},
        {"feedID / 2 == 0.5", {1, 3}},
        {"feedID / 0 == nil", all},
        {"-feedID == -7", {6}},
        {"2 * feedID - 1 > feedID", {2, 4, 5, 6}},
        {"title + 1 == nil", all},
        {"feedID + 9223372036854775807 > 0", all},
        // CAST of text and of an expression
        {R"(timestamp > CAST("1970-01-01T00:04:10Z", "NSDate"))", {3, 5, 6}},
        {R"(timestamp == CAST("-978307100", "NSDate"))", {1}},
        {"timestamp < CAST(-978306900, 'NSDate')", {1, 2}},
        {"timestamp < CAST(-978306900 + 0, 'NSDate')", {1, 2}},
        {R"(timestamp == CAST("not a date", "NSDate"))", {4}},
        // collection operators over the to-many enclosures
        {"enclosures.@count > 0", {1, 2, 5}},
        {"enclosures.@count == 0", {3, 4, 6}},
        {"enclosures.@sum.length == 105", {1}},
        {"enclosures.@sum.length == 0", {3, 4, 5, 6}},
        {"enclosures.@avg.length > 100", {2}},
        {"enclosures.@max.length == 100", {1}},
        {"enclosures.@min.length == 5 OR enclosures.@max.length == 300", {1, 2}},
        {"enclosures.@min.length == nil", {3, 4, 5, 6}},
        {"enclosures.@count == feedID + 1", {1}},
        // ANY / ALL / NONE
        {R"(ANY enclosures.mimeType BEGINSWITH "audio")", {1, 2}},
        {R"(ALL enclosures.mimeType BEGINSWITH "audio")", {2, 3, 4, 6}},
        {R"(NONE enclosures.mimeType == "video/mp4")", {1, 2, 3, 4, 6}},
        {"ANY enclosures.length > feedID * 50", {1, 2}},
        {"ALL enclosures.length > 1", {1, 2, 3, 4, 6}},
        {R"(SOME enclosures.mimeType MATCHES "image/.*")", {1}},
        {"ANY enclosures.length BETWEEN {50, 150}", {1}},
        {R"(ANY enclosures.mimeType IN {"video/mp4", "image/png"})", {1, 5}},
        // SUBQUERY
        {"SUBQUERY(enclosures, $e, $e.length >= 100).@count == 1", {1, 2}},
        {R"(SUBQUERY(enclosures, $e, $e.mimeType CONTAINS "audio" AND $e.length > 200).@count > 0)", {2}},
        {"SUBQUERY(enclosures, $e, length == nil).@count == 1", {5}},
        {"SUBQUERY(enclosures, $e, $e.length > 1).@sum.length > 200", {2}},
        // expressions in lists, other bases, double negation
        {"feedID IN {1 + 1, 7}", {2, 5, 6}},
        {"feedID == 0x7 OR feedID == 0b11", {4, 6}},
        {"NOT NOT feedID == 1", {1, 3}},
        {"NOT NOT NOT feedID == 1", {2, 4, 5, 6}},
    };
    // Both ways have to agree on the extremes too, such as feedID + 9223372036854775807 > 0, where
    // a wrapped 64-bit sum would turn negative and lose the row.
    expectMemoryAndSQLAgree(f, cases);
}

TEST(PredicateLanguage, ConstructsThatDoNotRunMatchNothingAndNeverReachSQL)
{
    Fixture f;
    // All of these parse, yet each holds something that cannot run, such as a FUNCTION call, an
    // index, **, a cast to NSString, a to-many key without ANY, ANY on a plain key, an unbound
    // variable or an unknown key. Several sit under NOT, OR TRUEPREDICATE or == 0, where a part
    // that simply counted as false or empty would let rows through.
    const char* texts[] = {
        "FUNCTION(title, 'lowercase') == 'a' OR TRUEPREDICATE",
        "NOT FUNCTION(SELF, 'deleteEverything:', 1) == 1",
        "lowercase(title) == 'a'",
        "tags[0] == 'a'",
        "enclosures[SIZE] == 1",
        "x == 2 ** 3",
        "CAST(feedID, 'NSString') == '1'",
        "NOT enclosures.mimeType == 'x'",
        "ANY title == 'x'",
        "ANY enclosures.@count > 0",
        "NOT $VAR == 1",
        "unknownKey BETWEEN {1, 2}",
        "NOT enclosures.@count.length == 1",
        "SUBQUERY(enclosures, $e, $e.nope == 1).@count == 0",
        "enclosures.@sum.mimeType == 0",
        "SUBQUERY(enclosures, $e, ANY $e.mimeType == 'x').@count == 0",
    };
    for (const char* text : texts) {
        Predicate p = Predicate::parse(text);
        ASSERT_TRUE(p.isValid()) << text;
        for (const auto& r : f.records())
            EXPECT_FALSE(p.evaluate(r, "Article", TestResolver())) << text;
        auto where = p.compileToSQL("Article", TestResolver());
        EXPECT_FALSE(where.ok) << text;
        // A bare 0 is false in SQL, so a caller that uses the clause without looking at ok still
        // selects nothing.
        EXPECT_EQ(where.whereClause, "0") << text;
        EXPECT_TRUE(where.bindings.empty()) << text;
        EXPECT_FALSE(p.restrictedTo("Article", TestResolver()).isValid()) << text;
    }
}

TEST(PredicateLanguage, WhateverParsesAlsoPrepares)
{
    Fixture f;
    // Chained NOTs fold away in SQL.
    Predicate nots = Predicate::parse(repeat("NOT ", 45) + "feedID == 1");
    ASSERT_TRUE(nots.isValid());
    // 45 is odd, so the chain comes down to a single NOT feedID == 1, which leaves the rows of the
    // other feeds.
    EXPECT_EQ(f.matchInSQL(nots), (Ids{2, 4, 5, 6}));

    // Each shape nests deeper until the parser refuses it; every depth it takes prepares.
    struct Shape {
        const char* name;
        // The text is head, open repeated depth times, leaf, close repeated depth times, then
        // tail. For arithmetic at depth 2 that is 1 + (1 + (feedID)) == 3.
        std::string open, leaf, close, tail, head;
    };
    const Shape shapes[] = {
        {"and", "feedID == 1 AND (", "feedID == 2", ")", "", ""},
        {"or-not", "feedID == 1 OR NOT (", "feedID == 2", ")", "", ""},
        {"not-and", "NOT (feedID == 1 AND ", "feedID == 2", ")", "", ""},
        {"arithmetic", "1 + (", "feedID", ")", " == 3", ""},
        {"left arithmetic", "(", "feedID", " + 1)", " == 3", ""},
        {"negation", "-(", "feedID", ")", " == -1", ""},
        {"any", "ANY enclosures.length > 1 OR (", "feedID == 2", ")", "", ""},
        {"count", "enclosures.@count > 0 AND (", "feedID == 2", ")", "", ""},
        {"subquery", "$e.length > 1 OR (", "$e.length == 2", ")", ").@count > 0", "SUBQUERY(enclosures, $e, "},
        {"subquery in", "SUBQUERY(enclosures, $e, $e.length > 1).@count > 0 AND (", "feedID == 2", ")", "", ""},
    };
    for (const auto& shape : shapes) {
        int depth = 1;
        for (; depth < 200; ++depth) {
            std::string text = shape.head;
            for (int i = 0; i < depth; ++i)
                text += shape.open;
            text += shape.leaf;
            for (int i = 0; i < depth; ++i)
                text += shape.close;
            text += shape.tail;
            Predicate p = Predicate::parse(text);
            if (!p.isValid())
                break;
            std::string sql;
            f.matchInSQL(p, &sql);
            // HasFailure() sees failures recorded inside matchInSQL, whose returned rows are
            // ignored here. It also sees earlier ones in this test, so a wrong result for the NOT
            // chain would stop the loop at its first step.
            ASSERT_FALSE(HasFailure()) << shape.name << " at depth " << depth;
        }
        // The loop leaves depth at the first one refused. These two lines say that depths 1 to 4
        // parsed and that a refusal came before 200; reaching 200 would mean the nesting was not
        // cut off.
        EXPECT_GE(depth, 5) << shape.name;
        EXPECT_LT(depth, 200) << shape.name;
    }
}

TEST(PredicateLanguage, HostileTextStaysBounded)
{
    Fixture f;
    // The loop does not say which of these texts parse. It asks that parsing, evaluating and
    // compiling each one comes to an end, and that an invalid predicate selects no row.
    const std::string hostile[] = {
        std::string(200000, '('),
        "x == " + std::string(100000, '-') + "1",
        "x == " + repeat("1 + ", 100000) + "1",
        "x == " + repeat("(", 100000) + "1" + repeat(")", 100000),
        "x IN " + repeat("{", 50000),
        repeat("SUBQUERY(a, $x, ", 10000),
        repeat("FUNCTION(", 10000),
        "x == " + repeat("y.", 10000) + "z",
        "x == " + repeat("-(", 50000) + "1" + repeat(")", 50000),
        "x == " + std::string(5000, '9'),
        "x == 1e400",
        "x == 0x" + std::string(100, 'F'),
        "x == " + repeat("tags[", 10000),
        repeat("(((((((((((((((((((((((((((((((a == 1", 2000),
        repeat("((a + b) * ", 5000) + "c > 1",
    };
    for (const auto& text : hostile) {
        Predicate p = Predicate::parse(text);
        f.matchInMemory(p);
        auto inSQL = f.matchInSQL(p);
        if (!p.isValid()) {
            // The text is cut to 60 characters so that a failure does not print hundreds of
            // thousands.
            EXPECT_EQ(inSQL, Ids{}) << text.substr(0, 60);
        }
    }
    // Backtracking patterns give up as no match, in memory and in SQL.
    predicate_test::Record manyAs;
    // Forty a's with no b let (a+)+b fail only after trying the ways to split the run, 2^39 of
    // them, so a matcher without a limit would seem to hang.
    manyAs.values["title"] = Value(std::string(40, 'a'));
    sqlite3_stmt* st = nullptr;
    // Calls the SQL matching function directly, text first and pattern second, so that both paths
    // meet the same patterns.
    ASSERT_EQ(sqlite3_prepare_v2(f.db(), "SELECT mornex_matches(?, ?, 0)", -1, &st, nullptr), SQLITE_OK);
    // The last pattern starts with PCRE's LIMIT_MATCH verb and asks for a very large limit; it
    // must still end as no match.
    for (const char* pattern : {"(a+)+b", "(a|a)*b", "(a*)*(b|c)", "((a+)+)+$b", "(*LIMIT_MATCH=99999999)(a+)+b"}) {
        EXPECT_FALSE(Predicate::parse("title MATCHES %@", {Value(pattern)}).evaluate(manyAs)) << pattern;
        Plinth::bindSqlValue(st, 1, manyAs.values["title"]);
        Plinth::bindSqlValue(st, 2, Value(pattern));
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        // sqlite3_column_int reads NULL as 0 too, so this accepts either form of no match.
        EXPECT_EQ(sqlite3_column_int(st, 0), 0) << pattern;
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
        // next pattern depends on this call.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    // Shows that the record itself can match, so the failures above come from the patterns.
    EXPECT_TRUE(Predicate::parse("title MATCHES 'a+'").evaluate(manyAs));
    // FUNCTION with any selector only parses and prints.
    Predicate call = Predicate::parse(R"(FUNCTION(SELF, "system:", "rm -rf /") == 0)");
    ASSERT_TRUE(call.isValid());
    // The printed form puts a space before the comma that follows the selector.
    EXPECT_EQ(call.format(), R"(FUNCTION(SELF, "system:" , "rm -rf /") == 0)");
    EXPECT_EQ(f.matchInMemory(call), Ids{});
    EXPECT_EQ(f.matchInSQL(call), Ids{});
}
