#pragma once

namespace Plinth {

// Whether SQLite uses the store's page cache layer (installed before main, when SQLite has not
// been used yet). Store code calls this so that the layer is linked in.
bool pageCacheInstalled();

// Bytes of freed page buffers held for the next cache that grows (at most 32 MB).
long long keptPageBufferBytes();
// Frees the kept page buffers.
void releaseKeptPageBuffers();
// Gives the heap's free memory back to the system. Under AddressSanitizer the heap is not the C
// library's, whose trim then races its own late set-up, so it does nothing there.
void trimHeap();

} // namespace Plinth
