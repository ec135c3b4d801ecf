#pragma once

struct sqlite3;

namespace Plinth {

// Whether SQLite uses the store's page cache layer (installed before main, when SQLite has not
// been used yet). Store code calls this so that the layer is linked in.
bool pageCacheInstalled();

// Which heap thresholds the user set (MALLOC_MMAP_THRESHOLD_, MALLOC_TRIM_THRESHOLD_ or the
// same in GLIBC_TUNABLES) and the layer therefore left as they were; the others it fixed
// before main.
struct HeapSettings {
    bool mapThresholdKept = false;
    bool trimThresholdKept = false;
};
HeapSettings heapSettings();

// Bytes of freed page buffers held for the next cache that grows (at most 32 MB).
long long keptPageBufferBytes();
// Frees the kept page buffers.
void releaseKeptPageBuffers();
// Gives the heap's free memory back to the system. Under AddressSanitizer the heap is not the
// C library's, whose trim then races its own late set-up, so it does nothing there.
void trimHeap();
// The top of each heap arena goes back to the system by itself once it passes 4 MB (the layer
// fixes the C library's thresholds before main). While the store works (heapBusy, at every
// save) it stays up to 64 MB instead, so that work freeing and taking again megabytes does not
// fault them in each time; heapIdle, once the store is quiet, sets the 4 MB back and trims.
// A trim threshold the user set is left alone.
void heapBusy();
void heapIdle();

// Holds `db`'s page cache to `kibibytes` while it lives, then gives back the size it had. For
// one pass over many pages on a connection whose cache is still empty: every page a large cache
// keeps is new memory, and a page fault costs more than reading the page again. Pages beyond
// the small size are let go as it starts: for a cache that holds little yet.
class SmallPageCache {
public:
    SmallPageCache(sqlite3* db, int kibibytes);
    ~SmallPageCache();
    SmallPageCache(const SmallPageCache&) = delete;
    SmallPageCache& operator=(const SmallPageCache&) = delete;

private:
    sqlite3* db_;
    long long previous_ = 0;  // PRAGMA cache_size as it was (0: not read, left alone)
};

} // namespace Plinth
