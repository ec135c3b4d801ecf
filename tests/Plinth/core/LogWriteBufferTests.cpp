#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <sqlite3.h>

#include "platform/Plinth/LogWriteBuffer.h"
#include "SqliteFile.h"

using namespace Plinth;
using plinthtest::SqliteFile;

namespace {

// Inserts `rows` rows of `size` bytes each, in one transaction.
std::string insertRows(int rows, int size) {
    return "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " + std::to_string(rows) +
           ") INSERT INTO t (payload) SELECT randomblob(" + std::to_string(size) + ") FROM k";
}

} // namespace

// Small and large transactions (a large one is written in pieces, and a tiny page cache makes
// the writer spill pages to the log before it commits), a rolled-back one between them: each
// commit is whole in the file as soon as COMMIT returns, for a connection on the default layer.
TEST(PlinthLogWriteBuffer, EveryCommitIsInTheFileWhenCommitReturns) {
    auto path = plinthtest::freshSqliteFile("buffered.sqlite");
    SqliteFile writer(path, logWriteBufferVfs());
    ASSERT_EQ(writer.exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA cache_size = 50; "
                          "CREATE TABLE t (n INTEGER PRIMARY KEY, payload BLOB)"),
              SQLITE_OK);
    SqliteFile reader(path);
    ASSERT_EQ(reader.exec("PRAGMA journal_mode = WAL"), SQLITE_OK);
    int expected = 0;
    for (int rows : {1, 40, 900, 3}) {  // 900 rows of 4 kB: more than the buffer holds
        ASSERT_EQ(writer.exec("BEGIN; " + insertRows(rows, 4000) + "; COMMIT"), SQLITE_OK);
        expected += rows;
        EXPECT_EQ(reader.text("SELECT count(*) FROM t"), std::to_string(expected));
        ASSERT_EQ(writer.exec("BEGIN; " + insertRows(300, 4000) + "; ROLLBACK"), SQLITE_OK);
        EXPECT_EQ(reader.text("SELECT count(*) FROM t"), std::to_string(expected));
    }
    ASSERT_EQ(writer.exec("UPDATE t SET payload = zeroblob(10) WHERE n % 2 = 0"), SQLITE_OK);
    EXPECT_EQ(reader.text("SELECT count(*) FROM t WHERE length(payload) = 10"), std::to_string(expected / 2));
    EXPECT_EQ(reader.text("PRAGMA integrity_check"), "ok");
}

// A process that dies in the middle of a transaction leaves its earlier commits, and no part
// of the unfinished one.
TEST(PlinthLogWriteBuffer, ADeathMidTransactionKeepsEveryCommit) {
    auto path = plinthtest::freshSqliteFile("died.sqlite");
    {
        SqliteFile setup(path);
        ASSERT_EQ(setup.exec("PRAGMA journal_mode = WAL; CREATE TABLE t (n INTEGER PRIMARY KEY, payload BLOB)"),
                  SQLITE_OK);
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, logWriteBufferVfs());
        sqlite3_exec(db, "PRAGMA synchronous = NORMAL; PRAGMA cache_size = 50", nullptr, nullptr, nullptr);
        bool ok = true;
        for (int i = 0; i < 5; ++i)
            ok = ok && sqlite3_exec(db, ("BEGIN; " + insertRows(20, 3000) + "; COMMIT").c_str(), nullptr, nullptr,
                                    nullptr) == SQLITE_OK;
        ok = ok && sqlite3_exec(db, ("BEGIN; " + insertRows(200, 3000)).c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        ::_exit(ok ? 0 : 1);  // no close, no commit
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    SqliteFile after(path);
    EXPECT_EQ(after.text("SELECT count(*) FROM t"), "100");
    EXPECT_EQ(after.text("PRAGMA integrity_check"), "ok");
}
