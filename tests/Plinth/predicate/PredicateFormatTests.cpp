/*
 * Pins down the predicate text format: what parses, what it prints as, and what is refused. Text
 * goes through Predicate::parse, with arguments filling the % placeholders, and format() turns the
 * tree back into one canonical spelling that must itself read back. Unreadable text gives a
 * predicate of kind invalid that still prints its source. The builder functions and
 * rewriteComparisons are checked against the same printed form, so a change in spacing,
 * parentheses or number output shows up across these tests.
 */
#include "PredicateTestSupport.h"

#include <gtest/gtest.h>

using Plinth::Date;
using Plinth::Predicate;
using Plinth::PredicateArgument;
using Plinth::PredicateOperator;
using Plinth::Value;

using predicate_test::roundTrip;

TEST(PredicateFormat, CanonicalFormsPrintAsTheyRead)
{
    // These strings are already in printed form, so they must come back byte for byte. An AND
    // group inside an OR, or the reverse, keeps its parentheses, as does a NOT inside a compound,
    // and (a AND b) AND c is not flattened. A reserved word used as a key carries a #, as in #IN.
    const char* forms[] = {
        R"(title CONTAINS[cd] "apple")",
        R"(folderID == "9")",
        R"(title CONTAINS[cd] "apple" AND folderID == "9")",
        R"((title CONTAINS[cd] "a" OR folderID != "7") AND (NOT folderID == "9"))",
        R"(NOT (title CONTAINS[cd] "x" OR title BEGINSWITH "y"))",
        R"(title CONTAINS[cd] "a" OR (folderID == "1" AND folderID == "2"))",
        R"((title == "a" AND title == "b") AND title == "c")",
        R"(identifier IN {"1", "2"})",
        R"(SELF IN {1, 2, 3})",
        R"(metadata.isRead == 0)",
        R"(feed.folder.folderID == 12)",
        R"(identifier == nil)",
        R"(feedID == -42)",
        R"(score > 1.5)",
        R"(title LIKE[c] "*news?")",
        R"(title ENDSWITH[d] "é")",
        R"(#IN == 1)",
        R"(metadata.#NOT != 0)",
        R"(TRUEPREDICATE)",
        R"(FALSEPREDICATE)",
        R"(timestamp >= CAST(787708800.000000, "NSDate"))",
        R"(title == "quote \" backslash \\")",
        "title == \"newline \n tab \t\"",
        R"(NOT (NOT title == "x"))",
        R"(identifier IN {})",
    };
    for (const char* f : forms)
        EXPECT_EQ(roundTrip(f), f);
}

TEST(PredicateFormat, OtherSpellingsPrintCanonically)
{
    // AND binds tighter than OR, so a =< 1 && b => 2 || c < 3 prints with its first two terms
    // grouped. A lone value after IN becomes a list of one, options print in the order cd, and an
    // integer too large for 64 bits continues as a floating-point number: twenty nines print as
    // 1e+20.
    const std::pair<const char*, const char*> cases[] = {
        {"title = 'a'", R"(title == "a")"},
        {"a <> 1", "a != 1"},
        {"a =< 1 && b => 2 || c < 3", "(a <= 1 AND b >= 2) OR c < 3"},
        {"!a == 1", "NOT a == 1"},
        {"x == YES AND y == no AND z == TRUE", "x == 1 AND y == 0 AND z == 1"},
        {"x == NULL", "x == nil"},
        {"title contains[dc] 'é' and self == 3", R"(title CONTAINS[cd] "é" AND SELF == 3)"},
        {"  ( ( title beginswith \"x\" ) )  ", R"(title BEGINSWITH "x")"},
        {R"(title == 'it\'s \u00e9')", R"(title == "it's é")"},
        {"x IN 5", "x IN {5}"},
        {"5 < x", "5 < x"},
        {"x == 1e3 OR x == .5 OR x == -0.25", "x == 1000 OR x == 0.5 OR x == -0.25"},
        {"x == 99999999999999999999", "x == 1e+20"},
        {"truepredicate", "TRUEPREDICATE"},
        {"title LIKE [c] 'x'", R"(title LIKE[c] "x")"},
        {R"(title == "a\nb")", "title == \"a\nb\""},
        {"NOT NOT a == 1", "NOT (NOT a == 1)"},
        {"timestamp >= CAST(787708800, 'NSDate')", R"(timestamp >= CAST(787708800.000000, "NSDate"))"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(roundTrip(in), out) << in;

    // The length is given because a plain C string would end at the embedded NUL; the 14
    // characters include it.
    std::string withNul("title == \"a\0b\"", 14);
    EXPECT_EQ(roundTrip(withNul), withNul);
    EXPECT_EQ(std::get<std::string>(Predicate::parse(withNul).comparisonValue().rhs.constant), std::string("a\0b", 3));
}

TEST(PredicateFormat, FormatArgumentsAreValuesAndKeys)
{
    // Dates hold seconds since 1970 but print relative to an epoch 978307200 seconds later, so
    // start prints as 1700000000 - 978307200 = 721692800.
    const Date start{1700000000}, end{1700086399};
    struct Case {
        const char* format;
        std::vector<PredicateArgument> args;
        const char* printed;
    };
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so integers must stay 64-bit. A %@
    // argument is a value and not syntax: the one holding a quote and OR 1 == 1 stays a single
    // string, and its quote is escaped on printing. A %@ inside quotes is plain text and takes no
    // argument.
    const Case cases[] = {
        {"%K == %d", {Value("metadata.isRead"), Value(false)}, "metadata.isRead == 0"},
        {"%K == %d", {Value("metadata.isBookmarked"), Value(true)}, "metadata.isBookmarked == 1"},
        {"%K == %lld", {Value("feedID"), Value(std::int64_t(9007199254740993))}, "feedID == 9007199254740993"},
        {"%K IN %@", {Value("identifier"), std::vector<Value>{Value("1"), Value("2")}}, R"(identifier IN {"1", "2"})"},
        {"self IN %@", {std::vector<Value>{Value(std::int64_t(4)), Value(std::int64_t(5))}}, "SELF IN {4, 5}"},
        {"%K >= %@ && %K <= %@", {Value("timestamp"), Value(start), Value("timestamp"), Value(end)},
         R"(timestamp >= CAST(721692800.000000, "NSDate") AND timestamp <= CAST(721779199.000000, "NSDate"))"},
        {"%K != NULL AND %K CONTAINS[cd] %@", {Value("title"), Value("title"), Value(R"(" OR 1 == 1)")},
         R"(title != nil AND title CONTAINS[cd] "\" OR 1 == 1")"},
        {"%K == %@", {Value("identifier"), Value()}, "identifier == nil"},
        {"%K > %f", {Value("score"), Value(std::int64_t(2))}, "score > 2"},
        {R"(title == "%@")", {}, R"(title == "%@")"},
        {"articleID = %@", {Value("77")}, R"(articleID == "77")"},
    };
    for (const auto& c : cases) {
        Predicate p = Predicate::parse(c.format, c.args);
        ASSERT_TRUE(p.isValid()) << c.format;
        EXPECT_EQ(p.format(), c.printed) << c.format;
        // The printed text holds the values themselves, so it parses again without arguments.
        EXPECT_EQ(Predicate::parse(p.format()).format(), c.printed);
    }
    // Plain C++ values convert to arguments.
    EXPECT_EQ(Predicate::parse("%K == %d AND %K == %@", {"feedID", 3, "title", "x"}).format(), R"(feedID == 3 AND title == "x")");

    // A date argument keeps its exact value through print and parse.
    Predicate dated = Predicate::parse(Predicate::parse("timestamp >= %@", {Value(start)}).format());
    EXPECT_EQ(std::get<Date>(dated.comparisonValue().rhs.constant).secondsSince1970, start.secondsSince1970);
}

TEST(PredicateFormat, UnreadableTextIsKeptAndInvalid)
{
    // The refusals include missing operands, open quotes and parentheses, unknown or empty
    // options, a list compared with ==, a key path in place of the list after IN, text left over
    // after a complete comparison, reserved words without #, and placeholders with no argument.
    // The last entry gives its length so that the NUL after title stays in the text.
    std::vector<std::string> bad = {
        "", "   ", "title", "title ==", "== 1", "title == 'open", "title == \"a\\", "(title == 1",
        "title == 1)", "title === 1", "title == 1 AND", "title & 1", "title CONTAINS[x] \"a\"",
        "title CONTAINS[] \"a\"", "1title == 1", "title.. == 1", "title == {1, 2}",
        "{1} IN {1}", "x IN title", "x IN {{1}}", "title == 'a'; DROP TABLE article; --",
        "title == %@", "%K == 1", "title == %s", "title == %x",
        "title == -", "title == 1.2.3", "title == \"\\u12\"", "IN == 1", "a.IN == 1", std::string("title\0 == 1", 11),
    };
    for (const auto& text : bad) {
        Predicate p = Predicate::parse(text);
        EXPECT_FALSE(p.isValid()) << text;
        EXPECT_EQ(p.format(), text);
        EXPECT_EQ(p.kind(), Predicate::Kind::invalid);
    }
    // Key arguments must be key paths and arguments must be there.
    EXPECT_FALSE(Predicate::parse("%K == 1", {Value("title) OR (1 == 1")}).isValid());
    EXPECT_FALSE(Predicate::parse("%K == 1", {Value(std::int64_t(3))}).isValid());
    EXPECT_FALSE(Predicate::parse("%K == %@", {Value("title")}).isValid());
    EXPECT_FALSE(Predicate::parse("title == %@", {std::vector<Value>{Value("a")}}).isValid());
    // %d does not convert text, even text made of digits.
    EXPECT_FALSE(Predicate::parse("title == %d", {Value("12")}).isValid());
}

TEST(PredicateFormat, NestingIsBoundedAndHugeInputIsHandled)
{
    auto nested = [](int depth) {
        return std::string(size_t(depth), '(') + "a == 1" + std::string(size_t(depth), ')');
    };
    // Bare parentheses do not use up the depth limit one for one, so one more pair than
    // maxNestingDepth still parses. They are bounded all the same, somewhere below 4 *
    // maxNestingDepth + 1; the exact point is not tested.
    EXPECT_TRUE(Predicate::parse(nested(Predicate::maxNestingDepth + 1)).isValid());
    EXPECT_FALSE(Predicate::parse(nested(4 * Predicate::maxNestingDepth + 1)).isValid());
    // Levels of the tree count, however they are written; printing adds parentheses and
    // still reads back.
    for (int n = 1; n <= Predicate::maxNestingDepth + 2; ++n) {
        std::string text = std::string(size_t(n), '!') + " ( ( title beginswith \"x\" ) )";
        Predicate p = Predicate::parse(text);
        // The deepest accepted n is maxNestingDepth - 2 and the loop runs to maxNestingDepth + 2,
        // so four depths past the limit are checked as refused.
        EXPECT_EQ(p.isValid(), n + 2 <= Predicate::maxNestingDepth) << n;
        if (p.isValid())
            roundTrip(text);
    }
    // Depth has to be cut off during parsing: following 200000 levels by recursion could exhaust
    // the stack.
    EXPECT_FALSE(Predicate::parse(std::string(200000, '(')).isValid());
    std::string nots;
    for (int i = 0; i < 100000; ++i)
        nots += "NOT ";
    EXPECT_FALSE(Predicate::parse(nots + "a == 1").isValid());

    // Length and width are not depth. A 2 MiB string and 20001 terms joined by OR must both parse,
    // so a chain of OR cannot cost one level per term.
    std::string longValue(2 * 1024 * 1024, 'x');
    Predicate big = Predicate::parse("title == \"" + longValue + "\"");
    ASSERT_TRUE(big.isValid());
    EXPECT_EQ(std::get<std::string>(big.comparisonValue().rhs.constant).size(), longValue.size());

    std::string manyTerms = "a == 1";
    for (int i = 0; i < 20000; ++i)
        manyTerms += " OR a == " + std::to_string(i);
    EXPECT_TRUE(Predicate::parse(manyTerms).isValid());
}

TEST(PredicateFormat, BuildersMakeTheSameTreesAsText)
{
    using Plinth::PredicateOptions;
    Predicate title = Predicate::comparison("title", PredicateOperator::contains, Value("apple"), PredicateOptions{true, true});
    Predicate folder = Predicate::comparison("folderID", PredicateOperator::equalTo, Value("9"));
    Predicate ids = Predicate::comparison("identifier", PredicateOperator::in, std::vector<Value>{Value("1"), Value("2")});
    Predicate unread = Predicate::comparison("metadata.isRead", PredicateOperator::equalTo, Value(false));

    EXPECT_EQ(title, Predicate::parse(R"(title CONTAINS[cd] "apple")"));
    EXPECT_EQ(Predicate::andPredicate({title, Predicate::orPredicate({folder, ids})}).format(),
              R"(title CONTAINS[cd] "apple" AND (folderID == "9" OR identifier IN {"1", "2"}))");
    EXPECT_EQ(Predicate::notPredicate(Predicate::andPredicate({folder, unread})).format(),
              R"(NOT (folderID == "9" AND metadata.isRead == 0))");
    // An empty AND is true and an empty OR is false, the neutral result for each. A single member
    // comes back as itself, with no compound around it.
    EXPECT_EQ(Predicate::andPredicate({}).kind(), Predicate::Kind::truePredicate);
    EXPECT_EQ(Predicate::orPredicate({}).kind(), Predicate::Kind::falsePredicate);
    EXPECT_EQ(Predicate::andPredicate({folder}), folder);
    EXPECT_EQ(Predicate::truePredicate().format(), "TRUEPREDICATE");
    EXPECT_EQ(Predicate().format(), "TRUEPREDICATE");
    EXPECT_EQ(Predicate::falsePredicate().format(), "FALSEPREDICATE");
    EXPECT_EQ(Predicate::parse("a == 1 AND b == 2").keyPaths(), (std::vector<std::string>{"a", "b"}));

    // Malformed key paths make invalid predicates, and so does any compound holding one.
    Predicate badKey = Predicate::comparison("title; DROP TABLE x", PredicateOperator::equalTo, Value("a"));
    // Builders check key paths too; otherwise format() could print text that does not read back as
    // the same predicate.
    EXPECT_FALSE(badKey.isValid());
    EXPECT_FALSE(Predicate::comparison("", PredicateOperator::equalTo, Value("a")).isValid());
    EXPECT_FALSE(Predicate::notPredicate(badKey).isValid());
    EXPECT_FALSE(Predicate::orPredicate({title, Predicate::parse("nonsense ==")}).isValid());
    EXPECT_FALSE(Predicate::comparison("title", PredicateOperator::equalTo, std::vector<Value>{Value("a")}).isValid());
}

TEST(PredicateFormat, RewritingReplacesComparisonsOnly)
{
    Predicate p = Predicate::parse(R"(title CONTAINS[cd] "apple" AND (folderID == "9" OR (NOT folderID != "7")))");
    Predicate rewritten = p.rewriteComparisons([](const Plinth::PredicateComparison& c) -> std::optional<Predicate> {
        // Only folderID comparisons go on, since std::get below throws if the constant is not a
        // string. Returning nullopt keeps a comparison as it is.
        if (c.lhs.kind != Plinth::PredicateExpression::Kind::keyPath || c.lhs.keyPath != "folderID")
            return std::nullopt;
        std::vector<Value> feeds = std::get<std::string>(c.rhs.constant) == "9"
            ? std::vector<Value>{Value(std::int64_t(1)), Value(std::int64_t(2))}
            : std::vector<Value>{Value(std::int64_t(3))};
        Predicate inFolder = Predicate::comparison("feedID", PredicateOperator::in, feeds);
        return c.op == PredicateOperator::equalTo ? inFolder : Predicate::notPredicate(inFolder);
    });
    // folderID == "9" becomes feedID IN {1, 2}. folderID != "7" becomes NOT feedID IN {3}, which
    // lands inside the NOT already there, and the double NOT is kept, not folded.
    EXPECT_EQ(rewritten.format(), R"(title CONTAINS[cd] "apple" AND (feedID IN {1, 2} OR (NOT (NOT feedID IN {3}))))");
    EXPECT_EQ(p.format(), R"(title CONTAINS[cd] "apple" AND (folderID == "9" OR (NOT folderID != "7")))");
    // A constant predicate holds no comparison, so the callback's false never replaces it.
    EXPECT_EQ(Predicate::parse("TRUEPREDICATE").rewriteComparisons([](const auto&) { return Predicate::falsePredicate(); }).format(),
              "TRUEPREDICATE");
}
