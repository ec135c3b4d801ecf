#pragma once

namespace Plinth {

// The name of an SQLite file layer that gathers a connection's writes to its write-ahead log
// in memory and hands them to the file in large pieces. SQLite writes every logged page as two
// small writes (frame header, page), and each write is a system call: a transaction of a few
// hundred pages spent more time entering the kernel than storing. Everything else goes straight
// to the default layer.
//
// A transaction's frames reach the file as soon as its commit frame is written, before SQLite
// publishes the commit to other connections, and before any read, sync, size query or
// truncation of the log. Frames still in memory when the process dies belong to a transaction
// that never committed, which SQLite ignores anyway.
//
// Registered on first use; connections pass the name to sqlite3_open_v2. Connections that use
// the default layer on the same file stay compatible.
const char* logWriteBufferVfs();

} // namespace Plinth
