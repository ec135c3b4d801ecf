/*
 * Wraps SQLite's default file layer so that small consecutive writes to a write-ahead log gather
 * in memory and reach the file in larger pieces. Opening a log builds a LogFile in front of the
 * default layer's own file object, and its method table routes calls through the functions here;
 * other files are opened by the default layer in place and bypass them. The buffer holds one
 * contiguous run of bytes, from start to start + length. Operations that depend on the file's
 * contents or size flush that run first, and a commit frame flushes it once its page has arrived.
 */
#include "platform/Plinth/LogWriteBuffer.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace Plinth {

namespace {

constexpr const char* kName = "mornex-log-buffer";
// Enough for a transaction of a few sync pages; a larger one is written in pieces.
constexpr sqlite3_int64 kCapacity = 2 * 1024 * 1024;
// A log starts with a 32-byte header; each frame has a 24-byte header and then one page.
constexpr sqlite3_int64 kLogHeader = 32;
constexpr int kFrameHeader = 24;
// The default layer takes at most 128 kB in one write.
constexpr sqlite3_int64 kLargestWrite = 124 * 1024;

// Must not return the layer defined here, or the forwarding calls would recurse; registerVfs
// therefore registers without becoming the default.
sqlite3_vfs* base() { return static_cast<sqlite3_vfs*>(sqlite3_vfs_find(nullptr)); }

// A log file: the default layer's file object follows this one in the same allocation.
struct LogFile {
    // Has to stay the first member: SQLite holds a pointer to it, and logFile casts that pointer
    // back to the whole struct.
    sqlite3_file file;
    // Points into the same allocation, so it is closed but not freed separately.
    sqlite3_file* real;
    // Null until the first buffered write; owned here and freed in logClose.
    char* buffer;
    sqlite3_int64 start;  // file offset of buffer[0]
    sqlite3_int64 length;
    bool commitPending;   // a commit frame's header is buffered; its page comes next
};

LogFile* logFile(sqlite3_file* f) { return reinterpret_cast<LogFile*>(f); }

// Writes the run in pieces of at most 124 KiB, stopping at the first error: 300 KiB goes out as
// 124, 124 and 52. With nothing buffered it does no write and answers SQLITE_OK, so callers need
// not check first.
int flush(LogFile* f) {
    int rc = SQLITE_OK;
    for (sqlite3_int64 done = 0; done < f->length && rc == SQLITE_OK; done += kLargestWrite)
        rc = f->real->pMethods->xWrite(f->real, f->buffer + done, static_cast<int>(std::min(kLargestWrite, f->length - done)),
                                       f->start + done);
    f->length = 0;
    return rc;
}

// The log format stores its frame header fields most significant byte first: 00 00 01 2C reads as
// 300.
std::uint32_t bigEndian32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// Subtracting one flips the lowest set bit and those below it, so the AND is zero when just one
// bit was set: 4096 & 4095 is 0.
bool isPowerOfTwo(sqlite3_int64 n) { return n > 0 && (n & (n - 1)) == 0; }

// Flushes while the real file is still open, then closes it and frees the buffer even if the flush
// failed. A flush error takes precedence over a close error.
int logClose(sqlite3_file* f) {
    LogFile* log = logFile(f);
    int rc = flush(log);
    const int closed = log->real->pMethods ? log->real->pMethods->xClose(log->real) : SQLITE_OK;
    std::free(log->buffer);
    log->buffer = nullptr;
    return rc != SQLITE_OK ? rc : closed;
}

// Flushing first lets the read come from the file alone, with no merging of buffered bytes.
int logRead(sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
    LogFile* log = logFile(f);
    if (int rc = flush(log); rc != SQLITE_OK) return rc;
    return log->real->pMethods->xRead(log->real, out, amount, offset);
}

int logWrite(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
    LogFile* log = logFile(f);
    const auto* bytes = static_cast<const unsigned char*>(data);
    // A frame header (alone, or with its page) whose "database size" field is set ends a
    // transaction: once its page is written, everything goes to the file.
    const bool header = offset >= kLogHeader && amount == kFrameHeader;
    // A frame written in one call is 24 bytes plus a page, and page sizes are powers of two from
    // 512 up: 4120 - 24 = 4096 qualifies.
    const bool wholeFrame = offset >= kLogHeader && amount > kFrameHeader && isPowerOfTwo(amount - kFrameHeader) &&
                            amount - kFrameHeader >= 512;
    // The size test comes first, so bytes 4 to 7 are read just when a full frame header is
    // present.
    const bool commits = (header || wholeFrame) && bigEndian32(bytes + 4) != 0;

    // The buffer can only grow at its end. With start 32 and length 4120 the next write must begin
    // at 4152; a jump back to rewrite an earlier frame flushes first, so the newer bytes land
    // last.
    if (log->length > 0 && (offset != log->start + log->length || log->length + amount > kCapacity))
        if (int rc = flush(log); rc != SQLITE_OK) return rc;
    if (amount > kLargestWrite) return log->real->pMethods->xWrite(log->real, data, amount, offset);
    if (!log->buffer) {
        log->buffer = static_cast<char*>(std::malloc(kCapacity));
        // Without memory the layer still works, just unbuffered. Nothing can be waiting here,
        // because length is zero while buffer is null.
        if (!log->buffer) return log->real->pMethods->xWrite(log->real, data, amount, offset);
    }
    if (log->length == 0) log->start = offset;
    // Fits without a further check: a run that would overflow was flushed above, and a single
    // write this far is at most 124 KiB.
    std::memcpy(log->buffer + log->length, data, static_cast<std::size_t>(amount));
    log->length += amount;

    // The header stays in memory so that it goes out together with the page that follows.
    if (header && commits) {
        log->commitPending = true;
        return SQLITE_OK;
    }
    if (wholeFrame && commits) return flush(log);
    if (log->commitPending) {
        log->commitPending = false;
        return flush(log);
    }
    return SQLITE_OK;
}

// Bytes flushed after the truncation could make the file grow again, so they go first.
int logTruncate(sqlite3_file* f, sqlite3_int64 size) {
    LogFile* log = logFile(f);
    if (int rc = flush(log); rc != SQLITE_OK) return rc;
    return log->real->pMethods->xTruncate(log->real, size);
}

// A sync covers only what the file has received.
int logSync(sqlite3_file* f, int flags) {
    LogFile* log = logFile(f);
    if (int rc = flush(log); rc != SQLITE_OK) return rc;
    return log->real->pMethods->xSync(log->real, flags);
}

// Buffered bytes count towards the size SQLite expects to see.
int logFileSize(sqlite3_file* f, sqlite3_int64* size) {
    LogFile* log = logFile(f);
    if (int rc = flush(log); rc != SQLITE_OK) return rc;
    return log->real->pMethods->xFileSize(log->real, size);
}

// Lock calls do not look at file contents, so the buffer can stay as it is.
int logLock(sqlite3_file* f, int level) { return logFile(f)->real->pMethods->xLock(logFile(f)->real, level); }
int logUnlock(sqlite3_file* f, int level) { return logFile(f)->real->pMethods->xUnlock(logFile(f)->real, level); }
int logCheckReservedLock(sqlite3_file* f, int* out) {
    return logFile(f)->real->pMethods->xCheckReservedLock(logFile(f)->real, out);
}

int logFileControl(sqlite3_file* f, int op, void* arg) {
    LogFile* log = logFile(f);
    if (int rc = flush(log); rc != SQLITE_OK) return rc;
    return log->real->pMethods->xFileControl(log->real, op, arg);
}

int logSectorSize(sqlite3_file* f) { return logFile(f)->real->pMethods->xSectorSize(logFile(f)->real); }
int logDeviceCharacteristics(sqlite3_file* f) {
    return logFile(f)->real->pMethods->xDeviceCharacteristics(logFile(f)->real);
}

// A log file has no shared memory and is never mapped; these only keep the method table whole.
int logShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
    return logFile(f)->real->pMethods->xShmMap(logFile(f)->real, page, size, extend, out);
}
int logShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return logFile(f)->real->pMethods->xShmLock(logFile(f)->real, offset, n, flags);
}
void logShmBarrier(sqlite3_file* f) { logFile(f)->real->pMethods->xShmBarrier(logFile(f)->real); }
int logShmUnmap(sqlite3_file* f, int deleteFlag) {
    return logFile(f)->real->pMethods->xShmUnmap(logFile(f)->real, deleteFlag);
}
int logFetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
    LogFile* log = logFile(f);
    if (int rc = flush(log); rc != SQLITE_OK) return rc;
    return log->real->pMethods->xFetch(log->real, offset, amount, out);
}
int logUnfetch(sqlite3_file* f, sqlite3_int64 offset, void* p) {
    return logFile(f)->real->pMethods->xUnfetch(logFile(f)->real, offset, p);
}

// Version 3 tells SQLite that the shared-memory and fetch entries are present; the order is that
// of sqlite3_io_methods.
const sqlite3_io_methods kLogMethods = {
    3,           logClose,         logRead,          logWrite,       logTruncate,  logSync,
    logFileSize, logLock,          logUnlock,        logCheckReservedLock,         logFileControl,
    logSectorSize, logDeviceCharacteristics, logShmMap, logShmLock, logShmBarrier, logShmUnmap,
    logFetch,    logUnfetch,
};

// Rounds up to a multiple of 8 so the file object placed behind is aligned: 41 becomes 48, and 48
// stays 48.
std::size_t logFileHeaderSize() { return (sizeof(LogFile) + 7) & ~std::size_t(7); }

int bufferOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    sqlite3_vfs* real = base();
    // Every file but the log is the default layer's own object, in place.
    if (!(flags & SQLITE_OPEN_WAL)) return real->xOpen(real, name, file, flags, outFlags);
    LogFile* log = logFile(file);
    log->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + logFileHeaderSize());
    log->buffer = nullptr;
    log->start = 0;
    log->length = 0;
    log->commitPending = false;
    log->file.pMethods = nullptr;
    // Zeroed so that a null pMethods after xOpen reliably means the default layer set none.
    std::memset(log->real, 0, static_cast<std::size_t>(real->szOsFile));
    const int rc = real->xOpen(real, name, log->real, flags, outFlags);
    // SQLite calls xClose whenever pMethods is set, even after a failed open, so the outer object
    // mirrors the inner one.
    if (log->real->pMethods) log->file.pMethods = &kLogMethods;
    return rc;
}

// The forwarders pass base() as the first argument, since the default layer's functions expect
// their own sqlite3_vfs.
int bufferDelete(sqlite3_vfs*, const char* name, int syncDir) { return base()->xDelete(base(), name, syncDir); }
int bufferAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
    return base()->xAccess(base(), name, flags, out);
}
int bufferFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
    return base()->xFullPathname(base(), name, size, out);
}
void* bufferDlOpen(sqlite3_vfs*, const char* name) { return base()->xDlOpen(base(), name); }
void bufferDlError(sqlite3_vfs*, int size, char* out) { base()->xDlError(base(), size, out); }
void (*bufferDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
    return base()->xDlSym(base(), handle, symbol);
}
void bufferDlClose(sqlite3_vfs*, void* handle) { base()->xDlClose(base(), handle); }
int bufferRandomness(sqlite3_vfs*, int size, char* out) { return base()->xRandomness(base(), size, out); }
int bufferSleep(sqlite3_vfs*, int micros) { return base()->xSleep(base(), micros); }
int bufferCurrentTime(sqlite3_vfs*, double* out) { return base()->xCurrentTime(base(), out); }
int bufferGetLastError(sqlite3_vfs*, int size, char* out) { return base()->xGetLastError(base(), size, out); }
int bufferCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return base()->xCurrentTimeInt64(base(), out); }

sqlite3_vfs* registerVfs() {
    // Static because SQLite keeps the pointer after registration.
    static sqlite3_vfs vfs{};
    sqlite3_vfs* real = base();
    vfs.iVersion = 2;
    // SQLite allocates this many bytes per file, enough for a LogFile with the real object behind
    // it.
    vfs.szOsFile = static_cast<int>(logFileHeaderSize()) + real->szOsFile;
    vfs.mxPathname = real->mxPathname;
    vfs.zName = kName;
    vfs.xOpen = bufferOpen;
    vfs.xDelete = bufferDelete;
    vfs.xAccess = bufferAccess;
    vfs.xFullPathname = bufferFullPathname;
    vfs.xDlOpen = bufferDlOpen;
    vfs.xDlError = bufferDlError;
    vfs.xDlSym = bufferDlSym;
    vfs.xDlClose = bufferDlClose;
    vfs.xRandomness = bufferRandomness;
    vfs.xSleep = bufferSleep;
    vfs.xCurrentTime = bufferCurrentTime;
    vfs.xGetLastError = bufferGetLastError;
    vfs.xCurrentTimeInt64 = bufferCurrentTimeInt64;
    sqlite3_vfs_register(&vfs, 0);
    return &vfs;
}

} // namespace

const char* logWriteBufferVfs() {
    // A local static is initialised once, even when several threads open connections together.
    static sqlite3_vfs* vfs = registerVfs();
    return vfs->zName;
}

} // namespace Plinth
