#include "platform/Plinth/PageCache.h"

#include <malloc.h>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace Plinth {

namespace {

// SQLite's default page cache, which does the caching; this layer only keeps it from
// scanning itself needlessly.
sqlite3_pcache_methods2 inner{};

// Splitting a B-tree page moves a page through the number of the file's lock page for a
// moment. The default cache then believes it holds a page that far out, and the truncation at
// the end of every write transaction walks its whole table (with a 64 MB cache, a tenth of the
// time of an intake). Here the largest page number really held is tracked, leaving the lock
// page out, and a truncation above it is skipped.
struct Cache {
    sqlite3_pcache* pages;
    unsigned lockPage;
    int pageSize;
    unsigned largest = 0;  // no page above this is held (it may be lower)
};

Cache* cacheOf(sqlite3_pcache* p) { return reinterpret_cast<Cache*>(p); }

// Page buffers freed by one cache are kept for the next one instead of going back to malloc.
// A cache drops all its pages whenever another connection commits, and a closed connection
// drops its cache; malloc then hands the memory back to the system, and every page the next
// cache grows into costs a page fault again (on virtual machines, more than reading the page).
// The buffers of one page size are told apart by their requested size, learnt from the
// allocations the default cache makes while it fetches a new page.
namespace pool {

sqlite3_mem_methods base{};

constexpr std::size_t kClasses = 4;
constexpr std::int64_t kKeepBytes = 32 * 1024 * 1024;

struct Class {
    std::atomic<int> request{0};  // 0: unused
    int blockSize = 0;            // base.xSize of its blocks
    std::vector<void*> free;
};
struct State {
    std::array<Class, kClasses> classes;
    std::mutex mutex;
    std::int64_t keptBytes = 0;
};
// Never destroyed: SQLite may free memory while other static objects are torn down.
State& state = *new State;
auto& classes = state.classes;

// The page size of the cache fetching a new page on this thread (0 outside such a fetch).
thread_local int fetchingPageSize = 0;

Class* classFor(int request) {
    for (auto& c : classes) {
        const int r = c.request.load(std::memory_order_acquire);
        if (r == request) return &c;
        if (r == 0) return nullptr;
    }
    return nullptr;
}

void* allocate(int n) {
    if (Class* c = classFor(n)) {
        std::lock_guard lock(state.mutex);
        if (!c->free.empty()) {
            void* p = c->free.back();
            c->free.pop_back();
            state.keptBytes -= c->blockSize;
            return p;
        }
    }
    void* p = base.xMalloc(n);
    // A page buffer is its page plus a header of a few hundred bytes.
    if (p && fetchingPageSize > 0 && n > fetchingPageSize && n <= fetchingPageSize + 2048 && !classFor(n)) {
        std::lock_guard lock(state.mutex);
        for (auto& c : classes) {
            const int r = c.request.load(std::memory_order_relaxed);
            if (r == n) break;
            if (r == 0) {
                c.blockSize = base.xSize(p);
                c.free.reserve(static_cast<std::size_t>(kKeepBytes / c.blockSize));
                c.request.store(n, std::memory_order_release);
                break;
            }
        }
    }
    return p;
}

void release(void* p) {
    if (!p) return;
    if (classes[0].request.load(std::memory_order_acquire) != 0) {
        const int size = base.xSize(p);
        for (auto& c : classes) {
            if (c.request.load(std::memory_order_acquire) == 0) break;
            if (c.blockSize != size) continue;
            std::lock_guard lock(state.mutex);
            if (state.keptBytes + size > kKeepBytes || c.free.size() == c.free.capacity()) break;
            c.free.push_back(p);
            state.keptBytes += size;
            return;
        }
    }
    base.xFree(p);
}

bool install() {
    if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &base) != SQLITE_OK || !base.xMalloc || !base.xSize) return false;
    static sqlite3_mem_methods methods{};
    methods = base;
    methods.xMalloc = allocate;
    methods.xFree = release;
    return sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) == SQLITE_OK;
}

} // namespace pool

int init(void* arg) { return inner.xInit ? inner.xInit(arg) : SQLITE_OK; }
void shutdown(void* arg) {
    if (inner.xShutdown) inner.xShutdown(arg);
}

sqlite3_pcache* create(int pageSize, int extra, int purgeable) {
    sqlite3_pcache* pages = inner.xCreate(pageSize, extra, purgeable);
    if (!pages) return nullptr;
    auto* cache = new (std::nothrow) Cache{pages, static_cast<unsigned>(0x40000000 / pageSize) + 1, pageSize};
    if (!cache) {
        inner.xDestroy(pages);
        return nullptr;
    }
    return reinterpret_cast<sqlite3_pcache*>(cache);
}

void cachesize(sqlite3_pcache* p, int pages) { inner.xCachesize(cacheOf(p)->pages, pages); }
int pagecount(sqlite3_pcache* p) { return inner.xPagecount(cacheOf(p)->pages); }

sqlite3_pcache_page* fetch(sqlite3_pcache* p, unsigned key, int create) {
    Cache* cache = cacheOf(p);
    if (create) pool::fetchingPageSize = cache->pageSize;
    sqlite3_pcache_page* page = inner.xFetch(cache->pages, key, create);
    pool::fetchingPageSize = 0;
    if (page && key != cache->lockPage) cache->largest = std::max(cache->largest, key);
    return page;
}

void unpin(sqlite3_pcache* p, sqlite3_pcache_page* page, int discard) { inner.xUnpin(cacheOf(p)->pages, page, discard); }

void rekey(sqlite3_pcache* p, sqlite3_pcache_page* page, unsigned oldKey, unsigned newKey) {
    Cache* cache = cacheOf(p);
    inner.xRekey(cache->pages, page, oldKey, newKey);
    if (newKey != cache->lockPage) cache->largest = std::max(cache->largest, newKey);
}

void truncate(sqlite3_pcache* p, unsigned limit) {
    Cache* cache = cacheOf(p);
    if (limit > cache->largest) return;  // nothing at or above `limit` is held
    inner.xTruncate(cache->pages, limit);
    cache->largest = limit > 0 ? limit - 1 : 0;
}

void destroy(sqlite3_pcache* p) {
    Cache* cache = cacheOf(p);
    inner.xDestroy(cache->pages);
    delete cache;
}

void shrink(sqlite3_pcache* p) {
    if (inner.xShrink) inner.xShrink(cacheOf(p)->pages);
}

// The C library's heap hands memory back only from the top of each thread's arena, and only
// past a threshold that by default grows with the largest block ever freed: after a sync whose
// reply was tens of megabytes, each arena may keep up to 64 MB it no longer uses. Fixed
// thresholds keep that bound without the growth: blocks up to 32 MB (the most the threshold
// would grow to) still come from the arenas, so large buffers are reused, not mapped and
// faulted in afresh each time. The top of an arena goes back past 4 MB, except while the store
// works: then it stays up to 64 MB (a mark of a hundred thousand articles frees and takes again
// megabytes of buffers each time), and the store gives it back once it is idle (heapIdle).
constexpr int kHeapTrimThreshold = 4 * 1024 * 1024;
constexpr int kBusyHeapTrimThreshold = 64 * 1024 * 1024;
constexpr int kHeapMapThreshold = 32 * 1024 * 1024;

// Whether the user chose a heap setting, by its variable or as a tunable ("name=value" items
// joined by ':'): the C library has taken it already, and it is theirs to keep.
bool userChose(const char* variable, std::string_view tunable) {
    if (std::getenv(variable)) return true;
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    if (!tunables) return false;
    std::string_view rest(tunables);
    while (!rest.empty()) {
        const auto end = rest.find(':');
        const auto item = rest.substr(0, end);
        if (item.substr(0, item.find('=')) == tunable) return true;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

HeapSettings settled;

void settleHeap() {
    settled.mapThresholdKept = userChose("MALLOC_MMAP_THRESHOLD_", "glibc.malloc.mmap_threshold");
    settled.trimThresholdKept = userChose("MALLOC_TRIM_THRESHOLD_", "glibc.malloc.trim_threshold");
#ifndef __SANITIZE_ADDRESS__
    if (!settled.mapThresholdKept) mallopt(M_MMAP_THRESHOLD, kHeapMapThreshold);
    if (!settled.trimThresholdKept) mallopt(M_TRIM_THRESHOLD, kHeapTrimThreshold);
#endif
}

bool install() {
    settleHeap();
    // Nothing reads SQLite's memory statistics; keeping them takes one process-wide mutex for
    // every allocation, which readers counting side by side then queue on.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    pool::install();
    if (sqlite3_config(SQLITE_CONFIG_GETPCACHE2, &inner) != SQLITE_OK || !inner.xCreate) return false;
    static sqlite3_pcache_methods2 methods{};
    methods.iVersion = inner.iVersion;
    methods.pArg = inner.pArg;
    methods.xInit = init;
    methods.xShutdown = shutdown;
    methods.xCreate = create;
    methods.xCachesize = cachesize;
    methods.xPagecount = pagecount;
    methods.xFetch = fetch;
    methods.xUnpin = unpin;
    methods.xRekey = rekey;
    methods.xTruncate = truncate;
    methods.xDestroy = destroy;
    methods.xShrink = shrink;
    return sqlite3_config(SQLITE_CONFIG_PCACHE2, &methods) == SQLITE_OK;
}

// Before main: SQLite takes a page cache only before its first use.
const bool installed = install();

} // namespace

bool pageCacheInstalled() { return installed; }

#ifndef __SANITIZE_ADDRESS__
namespace {
std::mutex heapStateMutex;
bool heapBusyNow = false;
} // namespace
#endif

void heapBusy() {
#ifndef __SANITIZE_ADDRESS__
    if (settled.trimThresholdKept) return;
    std::lock_guard lock(heapStateMutex);
    if (!heapBusyNow) mallopt(M_TRIM_THRESHOLD, kBusyHeapTrimThreshold);
    heapBusyNow = true;
#endif
}

void heapIdle() {
#ifndef __SANITIZE_ADDRESS__
    if (!settled.trimThresholdKept) {
        std::lock_guard lock(heapStateMutex);
        if (heapBusyNow) mallopt(M_TRIM_THRESHOLD, kHeapTrimThreshold);
        heapBusyNow = false;
    }
#endif
    trimHeap();
}

HeapSettings heapSettings() { return settled; }

void trimHeap() {
#ifndef __SANITIZE_ADDRESS__
    malloc_trim(0);
#endif
}

void releaseKeptPageBuffers() {
    std::vector<void*> buffers;
    {
        std::lock_guard lock(pool::state.mutex);
        for (auto& c : pool::classes) {
            buffers.insert(buffers.end(), c.free.begin(), c.free.end());
            c.free.clear();
        }
        pool::state.keptBytes = 0;
    }
    for (void* p : buffers) pool::base.xFree(p);
}

namespace {

long long cacheSize(sqlite3* db) {
    sqlite3_stmt* s = nullptr;
    long long size = 0;
    if (sqlite3_prepare_v2(db, "PRAGMA cache_size", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        size = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    return size;
}

void setCacheSize(sqlite3* db, long long size) {
    sqlite3_exec(db, ("PRAGMA cache_size = " + std::to_string(size)).c_str(), nullptr, nullptr, nullptr);
}

} // namespace

SmallPageCache::SmallPageCache(sqlite3* db, int kibibytes) : db_(db), previous_(db ? cacheSize(db) : 0) {
    if (previous_ != 0) setCacheSize(db_, -static_cast<long long>(kibibytes));
}

SmallPageCache::~SmallPageCache() {
    if (previous_ != 0) setCacheSize(db_, previous_);
}

long long keptPageBufferBytes() {
    std::lock_guard lock(pool::state.mutex);
    return pool::state.keptBytes;
}

} // namespace Plinth
