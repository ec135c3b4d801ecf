#include "platform/Plinth/PageCache.h"

#include <sqlite3.h>

#include <algorithm>
#include <new>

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
    unsigned largest = 0;  // no page above this is held (it may be lower)
};

Cache* cacheOf(sqlite3_pcache* p) { return reinterpret_cast<Cache*>(p); }

int init(void* arg) { return inner.xInit ? inner.xInit(arg) : SQLITE_OK; }
void shutdown(void* arg) {
    if (inner.xShutdown) inner.xShutdown(arg);
}

sqlite3_pcache* create(int pageSize, int extra, int purgeable) {
    sqlite3_pcache* pages = inner.xCreate(pageSize, extra, purgeable);
    if (!pages) return nullptr;
    auto* cache = new (std::nothrow) Cache{pages, static_cast<unsigned>(0x40000000 / pageSize) + 1};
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
    sqlite3_pcache_page* page = inner.xFetch(cache->pages, key, create);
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

bool install() {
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

} // namespace Plinth
