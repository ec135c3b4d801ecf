// Read marks not yet sent that a damaged store alone holds: the launch reads what it can of
// them, asks what to do, and keeps them when it starts over.

#include "app/shell/StoreStartup.h"
#include "app/tasks/ReadTask.h"
#include "platform/Plinth/StoreHealth.h"
#include "tests/shell/app/StoreStartupTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/StoreDamage.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <tuple>

using namespace mornex;
using namespace mornex::shell;
using namespace store_startup_test;
namespace fs = std::filesystem;

// Read marks not yet sent that only the damaged store holds (the read task had not written its
// queue yet) go into the queue before the file is set aside, a mark there replacing an older
// opposite one; the question promises them only as far as they could be read.
TEST(StoreStartup, StartingOverKeepsTheReadMarksNotYetSent) {
    constexpr int kMarks = 2000;
    const auto idOf = [](int row) { return std::to_string(8070450532247928832LL + row); };  // 19 digits
    const auto queueFolder = ReadTask::rootFolder();
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
        const char* promise;  // in the question's advice
        std::size_t fewest;   // marks kept
        std::size_t most;
    };
    const std::vector<Case> cases = {
        {"damaged index",
         [](const fs::path& f) {
             mornex::test::overwriteStorePage(f, mornex::test::storePages(f, "Article_identifier_unique", false).at(0));
         },
         "Read marks not yet sent to your account are kept.", kMarks, kMarks},
        {"damaged marks",
         [](const fs::path& f) {
             const auto pages = mornex::test::storePages(f, "PendingMark");
             mornex::test::overwriteStorePage(f, pages.at(pages.size() / 2));
         },
         "Some read marks not yet sent to your account could not be read from the damaged file and may be lost; the "
         "others are kept.",
         kMarks / 2, kMarks - 1},
        {"not a database", [](const fs::path& f) { mornex::test::overwriteStorePage(f, 1); },
         "Read marks not yet sent to your account could not be read from the damaged file and may be lost.", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = makeStore(std::string("unsent-") + c.name);
        // Marked read here, every hundredth then unread again, and none of it sent.
        sql(file, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kMarks) +
                      ") INSERT INTO Article (Z_PK, identifier, feedID, title) SELECT i, CAST(8070450532247928832 + i AS TEXT), "
                      "7, 'Überschrift' FROM n; "
                      "INSERT INTO ArticleLocalMeta (Z_PK, articleID, feedID) SELECT Z_PK, identifier, feedID FROM Article; "
                      "INSERT INTO PendingMark (Z_PK, isRead) SELECT Z_PK, Z_PK % 100 != 0 FROM Article; "
                      "PRAGMA wal_checkpoint(TRUNCATE)");
        // The queue as an earlier run left it: article 1 marked unread then, read since.
        fs::remove_all(queueFolder);
        fs::create_directories(queueFolder);
        writeAll(queueFolder / "todo-reads.json", "null");
        writeAll(queueFolder / "todo-unreads.json", "[\"" + idOf(1) + "\",\"9223372036854775807\"]");
        c.damage(file);
        writeAll(Plinth::damageMarker(file), "while reading articles: database disk image is malformed\n");

        std::vector<StoreTrouble> asked;
        auto store = openStoreOrStartOver(file, [&](const StoreTrouble& trouble) {
            asked.push_back(trouble);
            return DamagedStoreChoice::startOver;
        });
        ASSERT_NE(store, nullptr);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_NE(describe(asked[0]).advice.find(c.promise), std::string::npos) << describe(asked[0]).advice;
        EXPECT_EQ(setAside(file.parent_path()).size(), 1u);

        const auto reads = nlohmann::json::parse(readAll(queueFolder / "todo-reads.json"));
        const auto unreads = nlohmann::json::parse(readAll(queueFolder / "todo-unreads.json"), nullptr, false);
        std::set<std::string> readIDs, unreadIDs;
        for (const auto& id : reads) readIDs.insert(id.get<std::string>());
        for (const auto& id : unreads) unreadIDs.insert(id.get<std::string>());
        EXPECT_TRUE(unreadIDs.count("9223372036854775807"));
        if (c.most == 0) {
            EXPECT_TRUE(readIDs.empty());
            EXPECT_EQ(unreadIDs.size(), 2u);
            continue;
        }
        EXPECT_TRUE(readIDs.count(idOf(1)));
        EXPECT_FALSE(unreadIDs.count(idOf(1)));
        EXPECT_TRUE(unreadIDs.count(idOf(kMarks)));
        const auto kept = readIDs.size() + unreadIDs.size() - 1;
        EXPECT_GE(kept, c.fewest);
        EXPECT_LE(kept, c.most);
        // Each in the direction it was last marked.
        const auto row = [](const std::string& id) { return std::stoll(id) - 8070450532247928832LL; };
        for (const auto& id : readIDs) EXPECT_NE(row(id) % 100, 0) << id;
        for (const auto& id : unreadIDs)
            EXPECT_TRUE(id == "9223372036854775807" || row(id) % 100 == 0) << id;
    }
    fs::remove_all(queueFolder);
}

namespace {

constexpr const char* kSalvageStore = "MORNEX_SALVAGE_STORE";
constexpr const char* kSalvageMarks = "MORNEX_SALVAGE_MARKS";

// What a launch on a damaged store of a hundred thousand unsent marks may take before it asks:
// CPU seconds, counted by the kernel, which ends the process past them (a loaded machine
// stretches the wall clock, not these), and resident memory at its peak. A spawned child's
// peak as the kernel reports it includes its parent's at the spawn: under the sanitizers the
// parent alone takes about a gigabyte.
#if defined(__SANITIZE_ADDRESS__)
constexpr rlim_t kSalvageCpuSeconds = 60;
constexpr long kSalvagePeakMB = 2000;
#else
constexpr rlim_t kSalvageCpuSeconds = 10;
constexpr long kSalvagePeakMB = 200;
#endif

std::string salvageNoise(unsigned seed, std::size_t size) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

} // namespace

// Run only as the child of the test below: launches on the damaged store its environment names
// and writes the marks the question offers to keep, "identifier read" a line.
TEST(StoreStartup, DISABLED_AsksAboutTheDamagedStore) {
    const char* store = std::getenv(kSalvageStore);
    if (!store) GTEST_SKIP();
    const rlimit cpu{kSalvageCpuSeconds, kSalvageCpuSeconds + 1}, noCore{0, 0};
    ASSERT_EQ(::setrlimit(RLIMIT_CPU, &cpu), 0);
    ::setrlimit(RLIMIT_CORE, &noCore);
    int asked = 0;
    EXPECT_EQ(openStoreOrStartOver(store, [&](const StoreTrouble& trouble) {
        ++asked;
        std::ofstream out(std::getenv(kSalvageMarks), std::ios::trunc);
        for (const auto& [identifier, read] : trouble.unsentMarks) out << identifier << ' ' << read << '\n';
        out.close();
        std::cout << "asked: " << describe(trouble).advice << std::endl;
        return DamagedStoreChoice::quit;
    }), nullptr);
    EXPECT_EQ(asked, 1);
}

// Whatever damage hits the pages of the unsent marks, the launch asks soon, within bounded CPU
// time and memory, and offers to keep every mark that a plain read by key still gives, but for
// the rows of a damaged leaf itself, and only marks the store held, each once. Where it knows
// how many it could not read, the question says so.
TEST(StoreStartup, AnyDamageOfTheUnsentMarksStillBringsTheQuestion) {
    constexpr int kMarks = 100'000;
    const auto idOf = [](int row) { return std::to_string(8070450532247928832LL + row); };  // 19 digits
    // All of them marked read by Mark All as Read, every hundredth unread again since, none sent.
    const auto sound = makeStore("salvage-template");
    sql(sound, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kMarks) +
                   ") INSERT INTO Article (Z_PK, identifier, feedID, title) SELECT i, CAST(8070450532247928832 + i AS TEXT), "
                   "7, 'Überschrift „" + std::string("\xF0\x9F\x93\xB0") + "“' FROM n; "
                   "INSERT INTO ArticleLocalMeta (Z_PK, articleID, feedID) SELECT Z_PK, identifier, feedID FROM Article; "
                   "INSERT INTO PendingMark (Z_PK, isRead) SELECT Z_PK, Z_PK % 100 != 0 FROM Article; "
                   "PRAGMA wal_checkpoint(TRUNCATE)");
    std::set<std::pair<std::string, bool>> stored;
    for (int row = 1; row <= kMarks; ++row) stored.emplace(idOf(row), row % 100 != 0);
    const auto leaves = mornex::test::storePages(sound, "PendingMark");
    ASSERT_GT(leaves.size(), 10u);
    // The keys each leaf holds: the rows are numbered 1 on, in the leaves' order.
    std::map<std::int64_t, std::pair<int, int>> keysOfLeaf;
    {
        const auto cells = mornex::test::storeLeafCells(sound, "PendingMark");
        ASSERT_EQ(cells.size(), leaves.size());
        int first = 1;
        for (std::size_t i = 0; i < leaves.size(); first += static_cast<int>(cells[i]), ++i)
            keysOfLeaf[leaves[i]] = {first, first + static_cast<int>(cells[i]) - 1};
        ASSERT_EQ(first, kMarks + 1);
    }
    const auto root = mornex::test::storePages(sound, "PendingMark", false).at(0);
    const auto middle = leaves[leaves.size() / 2];
    const auto page = static_cast<std::size_t>(mornex::test::storePageSize(sound));
    auto overwrite = [](std::int64_t at, std::size_t offset, std::string bytes) {
        return [=](const fs::path& f) { mornex::test::overwriteStoreBytes(f, at, offset, bytes); };
    };
    auto flip = [](std::int64_t at, unsigned seed) {
        return [=](const fs::path& f) { mornex::test::flipStoreBytes(f, at, 8, seed); };
    };
    // Where the cells of a page of the sound store begin.
    auto cellStart = [&](std::int64_t at) {
        std::ifstream in(sound, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(at - 1) * static_cast<std::streamoff>(page) + 5);
        unsigned char start[2] = {};
        in.read(reinterpret_cast<char*>(start), 2);
        return static_cast<std::size_t>(start[0] << 8 | start[1]);
    };

    struct Case {
        std::string name;
        std::int64_t page;  // the page damaged
        std::function<void(const fs::path&)> damage;
        std::size_t fewest = 0;  // marks kept
    };
    // Cell offsets that land anywhere among the page's cells, where a cell may not begin.
    auto strayOffsets = [&](unsigned seed, std::int64_t at) {
        std::mt19937 generator(seed);
        std::uniform_int_distribution<std::size_t> offset(cellStart(at), page - 1);
        std::string bytes;
        for (int i = 0; i < 100; ++i) {
            const auto o = offset(generator);
            bytes += static_cast<char>(o >> 8);
            bytes += static_cast<char>(o & 0xFF);
        }
        return bytes;
    };
    // A damaged leaf costs its own marks and, through a misread row key, at most as many more.
    const std::size_t allButALeaf = kMarks - 2 * kMarks / leaves.size();
    std::vector<Case> cases = {
        {"the first leaf", leaves.front(), overwrite(leaves.front(), 0, salvageNoise(1, page)), allButALeaf},
        {"the last leaf", leaves.back(), overwrite(leaves.back(), 0, salvageNoise(2, page)), allButALeaf},
        {"a leaf of zeros", middle, overwrite(middle, 0, std::string(page, '\0')), allButALeaf},
        {"random bytes over the cells of a leaf", middle,
         overwrite(middle, cellStart(middle), salvageNoise(7, page - cellStart(middle))), allButALeaf},
        {"the root", root, overwrite(root, 0, salvageNoise(3, page))},
        {"stray cell offsets in the root", root, overwrite(root, 100, strayOffsets(4, root))},
        // Past its last key the scan is led into the root again, and again.
        {"the root's last child is the root", root,
         overwrite(root, 8,
                   std::string{static_cast<char>(root >> 24), static_cast<char>(root >> 16), static_cast<char>(root >> 8),
                               static_cast<char>(root)}),
         allButALeaf},
    };
    // A few flipped bits the page's checks let pass: a row key misread as too large, or one
    // row's cell read from the middle of another.
    for (const auto& [where, leaf, seeds] : {std::tuple{"the first", leaves.front(), std::vector<unsigned>{1, 2, 3}},
                                              std::tuple{"a middle", middle, std::vector<unsigned>{4, 5, 6}},
                                              std::tuple{"the last", leaves.back(), std::vector<unsigned>{7, 8}}})
        for (const unsigned seed : seeds)
            cases.push_back({std::string("8 flipped bytes in ") + where + " leaf, seed " + std::to_string(seed), leaf,
                             flip(leaf, seed), allButALeaf});
    // 200 bytes at 100 of a leaf are cell offsets: a cell read from the middle of another gives
    // a row key below the last one read.
    for (const unsigned seed : {1u, 2u, 6u, 8u})
        cases.push_back({"stray cell offsets in a leaf in the middle, seed " + std::to_string(seed), middle,
                         overwrite(middle, 100, strayOffsets(seed, middle)), allButALeaf});
    for (const unsigned seed : {4u, 5u, 6u}) {
        const auto leaf = leaves[leaves.size() * seed / 8];
        cases.push_back({"a leaf of random bytes, seed " + std::to_string(seed), leaf, overwrite(leaf, 0, salvageNoise(seed, page)),
                         allButALeaf});
    }

    int counts = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = sound.parent_path().parent_path() / ("salvage-" + std::to_string(&c - cases.data()));
        fs::create_directories(folder);
        const auto file = folder / "Mornex.sqlite";
        fs::copy_file(sound, file, fs::copy_options::overwrite_existing);
        c.damage(file);
        // What the damaged file still gives, looked up key by key; a leaf's own rows may go with it.
        const auto readable = mornex::test::pendingMarksReadableByKey(file, kMarks);
        std::set<std::string> mayGo;
        if (const auto leaf = keysOfLeaf.find(c.page); leaf != keysOfLeaf.end())
            for (int row = leaf->second.first; row <= leaf->second.second; ++row) mayGo.insert(idOf(row));
        writeAll(Plinth::damageMarker(file), "while reading articles: database disk image is malformed\n");
        const auto marksFile = file.parent_path() / "marks.txt";

        std::vector<std::string> environment = {std::string(kSalvageStore) + "=" + file.string(),
                                                std::string(kSalvageMarks) + "=" + marksFile.string()};
#if defined(__SANITIZE_ADDRESS__)
        // Its allocator ends the child past the memory bound; elsewhere the CPU bound ends a
        // runaway before it grows far past it.
        const char* options = std::getenv("ASAN_OPTIONS");
        environment.push_back("ASAN_OPTIONS=" + std::string(options ? options : "") + ":hard_rss_limit_mb=" +
                              std::to_string(kSalvagePeakMB));
#endif
        auto child = mornex::test::spawnTestChild("StoreStartup.DISABLED_AsksAboutTheDamagedStore", environment);
        ASSERT_GT(child.pid, 0);
        ::close(child.input);
        std::string output;
        char buffer[4096];
        for (ssize_t n; (n = ::read(child.output, buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            output.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(child.output);
        int status = 0;
        rusage usage{};
        while (::wait4(child.pid, &status, 0, &usage) < 0 && errno == EINTR) {}
        const long peakMB = usage.ru_maxrss / 1024;
        const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        const std::string spent = std::to_string(cpu) + " s of CPU, " + std::to_string(peakMB) + " MB at the peak";
        std::cout << c.name << ": " << spent << std::endl;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || output.find("asked: ") == std::string::npos) {
            ADD_FAILURE() << "the launch " << mornex::test::describeEnd(status) << " after " << spent << " without asking:\n"
                          << output;
            continue;
        }
        EXPECT_LE(peakMB, kSalvagePeakMB) << spent;

        std::ifstream in(marksFile);
        std::set<std::pair<std::string, bool>> kept;
        std::size_t marks = 0;
        std::vector<std::string> strangers, twice, dropped;
        for (std::string identifier; in >> identifier;) {
            int read = -1;
            in >> read;
            ++marks;
            if (!stored.count({identifier, read == 1})) strangers.push_back(identifier + " " + std::to_string(read));
            if (!kept.emplace(identifier, read == 1).second) twice.push_back(identifier);
        }
        for (const auto& mark : readable)
            if (!kept.count(mark) && !mayGo.count(mark.first)) dropped.push_back(mark.first);
        std::cout << c.name << ": " << marks << " of " << kMarks << " marks kept, " << readable.size()
                  << " readable by key" << std::endl;
        EXPECT_TRUE(strangers.empty()) << strangers.size() << " marks the store never held, the first " << strangers.front();
        EXPECT_TRUE(twice.empty()) << twice.size() << " marks offered twice, the first " << twice.front();
        EXPECT_TRUE(dropped.empty()) << dropped.size() << " marks dropped that a read by key gives, of " << readable.size()
                                     << " (" << marks << " kept), the first " << dropped.front();
        EXPECT_GE(marks, c.fewest);
        if (marks < kMarks) {
            EXPECT_NE(output.find("may be lost"), std::string::npos) << output;
        }
        // A count of the marks not read, where the question gives one, is of those not kept.
        const std::regex counted("Of the read marks not yet sent to your account, ([0-9]+) could not be read");
        if (std::smatch m; std::regex_search(output, m, counted)) {
            ++counts;
            EXPECT_EQ(std::stoul(m[1].str()) + marks, static_cast<unsigned long>(kMarks)) << output;
        }
    }
    // Flipped bytes that leave every row of the table where a scan meets it.
    EXPECT_GT(counts, 0) << "no question said how many marks were lost";
}
