#pragma once

namespace Plinth {

// Whether SQLite uses the store's page cache layer (installed before main, when SQLite has not
// been used yet). Store code calls this so that the layer is linked in.
bool pageCacheInstalled();

// Bytes of freed page buffers held for the next cache that grows (at most 32 MB).
long long keptPageBufferBytes();
// Frees the kept page buffers.
void releaseKeptPageBuffers();

} // namespace Plinth
