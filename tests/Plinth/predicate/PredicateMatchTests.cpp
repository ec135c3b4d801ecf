/*
 * Checks that a predicate selects the same rows whether it is evaluated in memory or compiled to
 * SQL and run by SQLite. Format text and arguments go through Predicate::parse, and the result
 * then goes to matchInMemory and matchInSQL, whose row ids are compared with each other or with a
 * list written by hand. Tests that need rows or a database connection build their own Fixture, so
 * nothing carries over between them. Text that can't be read, or that names a key the resolver
 * refuses, must compile to a condition that selects nothing. Fixed tables cover the known rules,
 * and seeded random edits cover text nobody wrote down.
 */
#include "PredicateTestSupport.h"

#include <gtest/gtest.h>

#include <random>

using Plinth::Predicate;
using Plinth::PredicateArgument;
using Plinth::PredicateOptions;
using Plinth::Value;
using predicate_test::Fixture;
using predicate_test::TestResolver;

using predicate_test::all;
using predicate_test::Ids;

// Fixture rows (see PredicateTestSupport.cpp):
// 1 "Café au lait" / "Morning", feed 1, t 100, "a1", read no, bookmarked yes
// 2 "cafe crème" / nil, feed 2, t 200, "a2", read yes
// 3 "Ärger im Büro" / "ärger", feed 1, t 300, "a3", no metadata
// 4 nil / "Straße", feed 3, t nil, identifier nil, read no
// 5 "İstanbul news" / "50% off_now", feed 2, t 500, "a5", read yes, bookmarked yes
// 6 "A*B?C" / "x\0y", feed 7, t 600, "5", read no
TEST(PredicateMatch, MemoryAndSQLAgreeOnTheFixture)
{
    Fixture f;
    struct Case {
        std::string format;
        // Fills the placeholders from left to right; empty when the format has none.
        std::vector<PredicateArgument> args;
        Ids expected;
    };
    // Nil follows two-valued logic here, unlike plain SQL. Row 2 has a nil summary, so summary !=
    // "Morning" selects it, where SQL's NULL != 'Morning' would yield NULL and drop it. Two nils
    // are equal, which is why identifier == title finds row 4, yet a nil inside an IN list matches
    // no row and ordering against nil is false. NOT is then an exact complement: timestamp < 250
    // gives 1 and 2, and its negation gives 3, 4, 5 and 6, including row 4 with no timestamp.
    const std::vector<Case> cases = {
        // text operators, case and diacritic folding on non-ASCII text
        {R"(title CONTAINS[cd] "cafe")", {}, {1, 2}},
        {R"(title CONTAINS "Caf")", {}, {1}},
        {R"(title CONTAINS[c] "CAFE")", {}, {2}},
        {R"(title CONTAINS[d] "Cafe")", {}, {1}},
        {R"(title BEGINSWITH[cd] "arger")", {}, {3}},
        {R"(title BEGINSWITH "Ärger")", {}, {3}},
        {R"(title ENDSWITH[cd] "BURO")", {}, {3}},
        {R"(title ENDSWITH "news")", {}, {5}},
        {R"(title BEGINSWITH[cd] "istanbul")", {}, {5}},
        {R"(title ==[cd] "CAFE AU LAIT")", {}, {1}},
        {R"(summary ==[cd] "STRAßE")", {}, {4}},
        {R"(summary ==[c] "ÄRGER")", {}, {3}},
        {R"(title CONTAINS "")", {}, {1, 2, 3, 5, 6}},
        {R"(title ENDSWITH "")", {}, {1, 2, 3, 5, 6}},
        // LIKE wildcards; SQL wildcards in values are plain characters
        {R"(title LIKE[cd] "caf* *")", {}, {1, 2}},
        {R"(title LIKE "A\\*B?C")", {}, {6}},
        {R"(title LIKE "A*")", {}, {6}},
        {R"(title LIKE "?")", {}, {}},
        {R"(summary CONTAINS "%")", {}, {5}},
        {R"(summary CONTAINS "_")", {}, {5}},
        {R"(summary LIKE "*%*")", {}, {5}},
        {"summary CONTAINS %@", {Value(std::string("\0y", 2))}, {6}},
        {"summary ENDSWITH %@", {Value(std::string("x\0y", 3))}, {6}},
        // NULL semantics
        {"title == nil", {}, {4}},
        {"title != nil", {}, {1, 2, 3, 5, 6}},
        {R"(summary != "Morning")", {}, {2, 3, 4, 5, 6}},
        {R"(NOT summary == "Morning")", {}, {2, 3, 4, 5, 6}},
        {R"(NOT title CONTAINS "a")", {}, {3, 4, 6}},
        {"metadata == nil", {}, {3}},
        {"metadata.isRead == 0", {}, {1, 4, 6}},
        {"metadata.isRead == NO", {}, {1, 4, 6}},
        {"metadata.isRead != 1", {}, {1, 3, 4, 6}},
        {"NOT metadata.isRead == 1", {}, {1, 3, 4, 6}},
        {"metadata != nil AND metadata.isBookmarked == 1", {}, {1, 5}},
        {"identifier == title", {}, {4}},
        {"summary == title", {}, {}},
        {"feedID == feedID", {}, all},
        // IN with lists, mixed types never match across text and numbers
        {"feedID IN {1, 3}", {}, {1, 3, 4}},
        {R"(feedID IN {"1", 2})", {}, {2, 5}},
        {R"(feedID IN {"1"})", {}, {}},
        {"NOT feedID IN {1}", {}, {2, 4, 5, 6}},
        {R"(identifier IN {"a1", nil, "5"})", {}, {1, 6}},
        {R"(NOT identifier IN {"a1"})", {}, {2, 3, 4, 5, 6}},
        {R"(identifier IN[c] {"A1", "A5"})", {}, {1, 5}},
        {"identifier IN {nil}", {}, {}},
        {"identifier == 5", {}, {}},
        {"identifier != 5", {}, all},
        {R"(feedID == "1")", {}, {}},
        {R"(feedID < "9")", {}, {}},
        {R"(identifier == "5")", {}, {6}},
        // ordering, dates as numbers, NULL never ordered
        {"timestamp >= 200 AND timestamp <= 500", {}, {2, 3, 5}},
        {"timestamp < 250", {}, {1, 2}},
        {"NOT timestamp < 250", {}, {3, 4, 5, 6}},
        {"timestamp > 1.5", {}, {1, 2, 3, 5, 6}},
        {"timestamp > nil", {}, {}},
        {R"(title < "b")", {}, {1, 6}},
        {R"(title >[c] "c")", {}, {1, 2, 3, 5}},
        {"SELF IN {2, 4}", {}, {2, 4}},
        {"SELF == 3 OR SELF == 5", {}, {3, 5}},
        // constants only
        {"TRUEPREDICATE", {}, all},
        {"FALSEPREDICATE", {}, {}},
        {"NOT FALSEPREDICATE", {}, all},
        {"1 == 1", {}, all},
        {R"("a" IN {"b"})", {}, {}},
        // format arguments
        {"%K CONTAINS[cd] %@", {Value("title"), Value("CAFÉ")}, {1, 2}},
        {"%K IN %@", {Value("feedID"), std::vector<Value>{Value(std::int64_t(2)), Value(std::int64_t(7))}}, {2, 5, 6}},
        {"%K == %d", {Value("metadata.isBookmarked"), Value(true)}, {1, 5}},
        {"%K >= %@ && %K <= %@", {Value("timestamp"), Value(Plinth::Date{150}), Value("timestamp"), Value(Plinth::Date{350})}, {2, 3}},
        {"(title != nil AND title CONTAINS[cd] %@) OR (summary != nil AND summary CONTAINS[cd] %@)",
         {Value("ARGER"), Value("ARGER")}, {3}},
        {"%K != nil AND %K == %d", {Value("metadata"), Value("metadata.isRead"), Value(false)}, {1, 4, 6}},
    };
    // Both evaluators are held to the handwritten ids and not just to each other, so a mistake
    // they share still shows up. The last check parses the printed text without arguments, which
    // works only if format() writes the argument values into the text.
    for (const auto& c : cases) {
        Predicate p = Predicate::parse(c.format, c.args);
        // An assertion, because the comparisons below mean nothing for an invalid predicate; it
        // ends the test at the first format that fails to parse.
        ASSERT_TRUE(p.isValid()) << c.format;
        std::string sql;
        EXPECT_EQ(f.matchInMemory(p), c.expected) << c.format;
        EXPECT_EQ(f.matchInSQL(p, &sql), c.expected) << c.format << "\n" << sql;
        // The printed text means the same.
        EXPECT_EQ(f.matchInMemory(Predicate::parse(p.format())), c.expected) << p.format();
    }
}

TEST(PredicateMatch, FoldingIsTheSameInMemoryAndInSQL)
{
    Fixture f;
    // Mixes precomposed and decomposed accents, a titlecase digraph, letters whose case mapping is
    // irregular, a script without case, and bytes that are not valid UTF-8, which both sides must
    // still fold alike.
    const char* samples[] = {"Café", "CAFÉ", "Ärger", "Straße", "İstanbul", "ǅ", "Ωμέγα", "naïve",
                             "e\u0301", "\xff\xfe broken", "日本語"};
    // Bit 1 turns on case folding and bit 2 diacritic folding, so 3 means both. Zero is left out
    // because it would request no folding.
    for (int flags = 1; flags <= 3; ++flags) {
        PredicateOptions o{(flags & 1) != 0, (flags & 2) != 0};
        for (const char* s : samples) {
            sqlite3_stmt* st = nullptr;
            ASSERT_EQ(sqlite3_prepare_v2(f.db(), "SELECT mornex_fold(?, ?)", -1, &st, nullptr), SQLITE_OK);
            Plinth::bindSqlValue(st, 1, Value(std::string(s)));
            sqlite3_bind_int(st, 2, flags);
            ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
            // SQLite owns the returned text and frees it with the statement, so it is copied
            // before sqlite3_finalize. The byte count sets the length, not the first NUL.
            std::string fromSQL(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), size_t(sqlite3_column_bytes(st, 0)));
            EXPECT_EQ(fromSQL, Plinth::foldPredicateText(s, o)) << s << " flags " << flags;
            sqlite3_finalize(st);
        }
    }
    EXPECT_EQ(Plinth::foldPredicateText("Café", {true, true}), "cafe");
    EXPECT_EQ(Plinth::foldPredicateText("Café", {true, false}), "café");
    // Diacritic folding alone must leave the capital A as it is.
    EXPECT_EQ(Plinth::foldPredicateText("Ärger", {false, true}), "Arger");
    EXPECT_EQ(Plinth::foldPredicateText("e\u0301", {true, false}), "é"); // composed and decomposed agree
    EXPECT_EQ(Plinth::foldPredicateText("İstanbul", {true, true}), "istanbul");
}

TEST(PredicateMatch, InjectionNeverChangesTheQueryShape)
{
    Fixture f;
    // Holds quotes, comment marks, SQL parameter syntax, wildcards and a very long run of quotes.
    // The entry with a NUL gives its length of 10 explicitly, since otherwise the string would end
    // after the "a".
    const std::string payloads[] = {
        "'; DROP TABLE article; --", "\" OR 1 == 1 --", ") OR (1=1", "x') OR ('1'='1", "%", "_", "*",
        "\\", "?1", ":name", "@x", "$x", std::string("a\0' OR 1=1", 10), "mornex_fold(title, 1)",
        "SUBQUERY(x)", std::string(100000, '\''),
    };
    for (const auto& payload : payloads) {
        // As a value through %@ and %K forms: the statement holds only placeholders.
        for (const char* format : {"title == %@", "title CONTAINS[cd] %@", "%K LIKE %@", "identifier IN %@"}) {
            std::vector<PredicateArgument> args;
            // The key has to come first, because %K stands before %@ in that format.
            if (std::string(format).starts_with("%K"))
                args.push_back(Value("summary"));
            // IN takes a list. Adding "a1" to it guarantees one known hit, row 1, whatever the
            // payload is.
            if (std::string(format).ends_with("IN %@"))
                args.push_back(std::vector<Value>{Value(payload), Value("a1")});
            else
                args.push_back(Value(payload));
            Predicate p = Predicate::parse(format, args);
            ASSERT_TRUE(p.isValid()) << format;
            auto where = p.compileToSQL("Article", TestResolver());
            // Very short payloads such as "%" or "?1" could occur in a legitimate clause, and so
            // could the name of the mornex_fold SQL function, so those are not searched for.
            if (payload.size() >= 4 && !payload.starts_with("mornex")) {
                EXPECT_EQ(where.whereClause.find(payload.substr(0, 6)), std::string::npos) << where.whereClause;
            }
            // No quote of either kind may appear, which means no text literal is written into the
            // clause at all; values travel as bindings.
            for (const char* bad : {"DROP", "--", ";", "'", "1=1", "\""})
                EXPECT_EQ(where.whereClause.find(bad), std::string::npos) << bad << " in " << where.whereClause;
            std::string sql;
            Ids found = f.matchInSQL(p, &sql);
            // For three of the formats the right rows depend on the payload, so agreement between
            // the two evaluators is the check.
            EXPECT_EQ(found, f.matchInMemory(p)) << sql;
            if (std::string(format).ends_with("IN %@")) {
                EXPECT_EQ(found, Ids{1});
            }
        }
        // As a key: unreadable, or refused by the whitelist.
        EXPECT_FALSE(Predicate::parse("%K == 1", {Value(payload)}).compileToSQL("Article", TestResolver()).ok);
        // Spliced into the text: either unreadable, or a predicate whose SQL holds no trace of it.
        Predicate spliced = Predicate::parse("title == '" + payload + "'");
        // The outcome of parsing is deliberately not asserted: some payloads close the quote and
        // break the text, others stay inside it as an ordinary string. The clause must be free of
        // these fragments either way.
        auto where = spliced.compileToSQL("Article", TestResolver());
        for (const char* bad : {"DROP", "--", ";", "1=1"})
            EXPECT_EQ(where.whereClause.find(bad), std::string::npos) << where.whereClause;
        // Run for its side effects only; the row count after the loop would reveal a statement
        // that altered the table.
        f.matchInSQL(spliced);
    }
    // One Fixture serves every payload, so a single count at the end covers all the statements run
    // above.
    EXPECT_EQ(f.articleCount(), 6);
}

TEST(PredicateMatch, UnknownKeysAndUnreadableTextMatchNothing)
{
    Fixture f;
    // Mixes well-formed predicates on refused keys with unreadable text. The negated ones matter
    // most: if a refusal merely counted as false, NOT would turn it into a match for every row. In
    // the OR case the left side alone would select rows 1, 2 and 5, so the whole predicate has to
    // be refused, not just one branch. The last entry is a plain comparison made unacceptable by
    // its 5000 levels of parentheses.
    const std::vector<Predicate> refused = {
        Predicate::parse(R"(password == "x")"),
        Predicate::parse(R"(title CONTAINS "a" OR password == "x")"),
        Predicate::parse(R"(NOT password == "x")"),
        Predicate::parse("sqlite_master.name != nil"),
        Predicate::parse("metadata.isRead.x == 1"),
        Predicate::parse("NOT (title ==)"),
        Predicate::notPredicate(Predicate::parse("title == 'a'; DROP TABLE article")),
        Predicate::parse(std::string(5000, '(') + "title == 1" + std::string(5000, ')')),
    };
    for (const auto& p : refused) {
        auto where = p.compileToSQL("Article", TestResolver());
        EXPECT_FALSE(where.ok) << p.format();
        // "0" is false in SQL, so a caller that uses the clause without looking at ok still
        // selects nothing.
        EXPECT_EQ(where.whereClause, "0");
        EXPECT_TRUE(where.bindings.empty());
        EXPECT_TRUE(where.joins.empty());
        EXPECT_EQ(f.matchInSQL(p), Ids{}) << p.format();
        bool anyInMemory = false;
        // Evaluates record by record, stopping the calls once one matches, since a single hit is
        // enough to fail.
        for (const auto& r : f.records())
            anyInMemory = anyInMemory || p.evaluate(r, "Article", TestResolver());
        EXPECT_FALSE(anyInMemory) << p.format();
    }
    // Checking keys up front keeps the text and makes it invalid.
    Predicate unknown = Predicate::parse(R"(title CONTAINS "a" AND password == "x")");
    Predicate checked = unknown.restrictedTo("Article", TestResolver());
    EXPECT_FALSE(checked.isValid());
    EXPECT_EQ(checked.format(), unknown.format());
    Predicate known = Predicate::parse("metadata.isRead == 0");
    // When the keys are known, restrictedTo gives back an equal predicate.
    EXPECT_EQ(known.restrictedTo("Article", TestResolver()), known);

    // A known key on another entity is refused too.
    EXPECT_FALSE(Predicate::parse("title == 'a'").compileToSQL("Feed", TestResolver()).ok);
    EXPECT_EQ(f.articleCount(), 6);
}

TEST(PredicateMatch, JoinsAreListedOnceInOrder)
{
    auto where = Predicate::parse("metadata.isRead == 0 AND metadata.isBookmarked == 1 AND title != nil")
                     .compileToSQL("Article", TestResolver());
    ASSERT_TRUE(where.ok);
    // Two metadata keys share one join. It is a LEFT JOIN so that articles without a metadata row
    // stay in the result.
    EXPECT_EQ(where.joins, std::vector<std::string>{"LEFT JOIN meta m ON m.articleID = t0.id"});
    // The 0 and the 1 are bound; the comparison with nil needs no parameter.
    EXPECT_EQ(where.bindings.size(), 2u);
}

// Random edits of real forms: whatever parses prints to a fixed point, compiles to a
// statement that runs, and selects the same rows in memory and in SQL.
TEST(PredicateMatch, RandomTextNeverBreaksParserPrinterOrSQL)
{
    Fixture f;
    // Each seed is valid before editing, so a few small changes often leave something that still
    // parses.
    const std::vector<std::string> seeds = {
        R"(title CONTAINS[cd] "café" AND (feedID IN {1, 2} OR NOT metadata.isRead == 0))",
        R"(summary != nil && summary LIKE[c] '*a?' || timestamp >= 200)",
        R"(identifier == title OR SELF IN {3, 4} AND NOT title ENDSWITH[d] "buro")",
        R"(metadata.isBookmarked == YES AND title BEGINSWITH "Ä" OR feedID > 1.5)",
    };
    static const char symbols[] = "()[]{}\"'\\!=<>&|,.%@K*?cd 0123456789-ANDORNOTIN#\0\xc3\xa9";
    // The length comes from sizeof because the symbols include a NUL, where a C string would end.
    // The two bytes of "é" are picked separately, so edits can also produce broken UTF-8.
    const std::string alphabet(symbols, sizeof symbols - 1);
    // The fixed seed makes each run produce the same texts, so a failure can be repeated.
    std::mt19937 rng(20261214);
    int parsed = 0;
    for (int i = 0; i < 6000; ++i) {
        std::string text = seeds[size_t(i) % seeds.size()];
        int edits = 1 + int(rng() % 4);
        // Erasing can empty the text, and the modulo by its size would then divide by zero.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            size_t at = rng() % text.size();
            char c = alphabet[rng() % alphabet.size()];
            switch (rng() % 3) {
            case 0: text.insert(text.begin() + long(at), c); break;
            // Removes one to three bytes; erase stops at the end of the text if fewer remain.
            case 1: text.erase(at, 1 + rng() % 3); break;
            default: text[at] = c; break;
            }
        }
        Predicate p = Predicate::parse(text);
        if (!p.isValid()) {
            // An invalid predicate must keep its source text unchanged.
            EXPECT_EQ(p.format(), text);
            continue;
        }
        ++parsed;
        std::string printed = p.format();
        Predicate again = Predicate::parse(printed);
        ASSERT_TRUE(again.isValid()) << text << " -> " << printed;
        // The first print may differ from the edited text, for instance in spacing, so the fixed
        // point is tested between the first and second print.
        ASSERT_EQ(again.format(), printed) << text;
        auto where = p.compileToSQL("Article", TestResolver());
        // Text can parse and still name a key the resolver refuses, leaving no rows worth
        // comparing.
        if (!where.ok)
            continue;
        std::string sql;
        ASSERT_EQ(f.matchInMemory(p), f.matchInSQL(p, &sql)) << text << "\n" << sql;
    }
    // Guards against an empty success: if nearly every edit broke the text, the comparisons above
    // would hardly run.
    EXPECT_GT(parsed, 500);

    // Pure noise of 0 to 63 bytes, including the empty string. There is no expected result beyond
    // preserved text or a statement that can be run.
    for (int i = 0; i < 3000; ++i) {
        std::string bytes(rng() % 64, '\0');
        for (auto& b : bytes)
            b = char(rng() % 256);
        Predicate p = Predicate::parse(bytes);
        if (!p.isValid()) {
            EXPECT_EQ(p.format(), bytes);
        } else {
            f.matchInSQL(p);
        }
    }
}

TEST(PredicateMatch, LongInListsWorkBeyondTheParameterLimit)
{
    Fixture f;
    std::vector<Value> ids;
    // These 40,000 ids lie outside the fixture's 1 to 6, so only the two values added afterwards
    // can match.
    for (std::int64_t i = 100; i < 40100; ++i)
        ids.push_back(i);
    ids.push_back(std::int64_t(4));
    // A floating-point 2.0 must match the integer id 2.
    ids.push_back(2.0);
    Predicate numbers = Predicate::parse("SELF IN %@", {ids});
    EXPECT_EQ(f.matchInSQL(numbers), (Ids{2, 4}));
    EXPECT_EQ(f.matchInMemory(numbers), (Ids{2, 4}));
    // All 40,002 numbers travel in one binding, so the list length doesn't count against SQLite's
    // limit on parameters per statement.
    EXPECT_EQ(numbers.compileToSQL("Article", TestResolver()).bindings.size(), 1u);

    std::vector<Value> names;
    // The quote, backslash and accented letter in each name need correct handling when the list is
    // encoded as JSON.
    for (int i = 0; i < 500; ++i)
        names.push_back(Value("n\"\\é" + std::to_string(i)));
    names.push_back(Value("A5"));
    Predicate texts = Predicate::parse("identifier IN[c] %@", {names});
    EXPECT_EQ(f.matchInSQL(texts), Ids{5});
    EXPECT_EQ(f.matchInMemory(texts), Ids{5});

    // Text JSON can't carry unchanged falls back to one parameter per element.
    names.push_back(Value(std::string("x\0y", 3)));
    // A lone 0xFF byte is not valid UTF-8, so JSON text can't represent it.
    names.push_back(Value("\xff"));
    names.push_back(Value("a1"));
    // Without [c], "A5" no longer matches "a5", which leaves "a1" and row 1 as the only hit.
    Predicate odd = Predicate::parse("identifier IN %@", {names});
    // 500 generated names plus "A5" and the three odd additions make 504 bindings.
    EXPECT_EQ(odd.compileToSQL("Article", TestResolver()).bindings.size(), names.size());
    EXPECT_EQ(f.matchInSQL(odd), Ids{1});
}
