#pragma once

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>
#include <thread>

#include "tests/support/TestSupport.h"

namespace plinthtest {

// The process's default SQLite file layer while it lives, over the system's own. The first
// connection that recovers a log's index (takes the recovery's locks) is stopped right there,
// holding them, until `letGo()`: what a slow machine does to the read-ahead for a while. Each
// connection that found the recovery held meanwhile is noted. One at a time per process.
class HeldRecovery {
public:
    HeldRecovery() {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        s.held = s.released = false;
        s.recoveries = 0;
        s.turnedAway.clear();
        s.real = sqlite3_vfs_find("unix");
        s.vfs = *s.real;
        s.vfs.zName = "held-recovery";
        s.vfs.szOsFile = static_cast<int>(sizeof(File)) + s.real->szOsFile;
        s.vfs.xOpen = &open;
        s.vfs.pNext = nullptr;
        sqlite3_vfs_register(&s.vfs, 1);
    }
    // The system's layer is the default again; connections still open through this one go on
    // working (its methods and state stay).
    ~HeldRecovery() {
        letGo();
        sqlite3_vfs_unregister(&state().vfs);
        sqlite3_vfs_register(state().real, 1);
    }
    HeldRecovery(const HeldRecovery&) = delete;
    HeldRecovery& operator=(const HeldRecovery&) = delete;

    // Whether a connection is held in the recovery, waited for up to ten (scaled) seconds.
    bool waitUntilHeld() {
        return mornex::test::waitUntil([] {
            std::lock_guard lock(state().mutex);
            return state().held;
        });
    }
    // Whether `threads` different threads found the recovery held, waited for so.
    bool waitUntilTurnedAway(std::size_t threads) {
        return mornex::test::waitUntil([threads] {
            std::lock_guard lock(state().mutex);
            return state().turnedAway.size() >= threads;
        });
    }
    void letGo() {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        s.released = true;
        s.changed.notify_all();
    }
    // How many times a log's index was recovered since construction.
    int recoveries() const {
        std::lock_guard lock(state().mutex);
        return state().recoveries;
    }

private:
    // The recovery locks every slot from the checkpointer's up to the readers'; a connection
    // that finds the log's index unusable asks for the recovery's slot to tell whether one runs.
    static constexpr int kRecoverSlot = 2;

    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false;
        bool released = false;
        int recoveries = 0;
        std::set<std::thread::id> turnedAway;
        sqlite3_vfs* real = nullptr;
        sqlite3_vfs vfs{};
    };
    static State& state() {
        static State s;  // never destroyed: connections may outlive the layer's registration
        return s;
    }

    struct File {
        sqlite3_file base;
        sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
    };
    static sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real(); }

    static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
        auto* file = reinterpret_cast<File*>(f);
        file->base.pMethods = nullptr;
        const int rc = state().real->xOpen(state().real, name, file->real(), flags, outFlags);
        if (file->real()->pMethods) file->base.pMethods = &methods();
        return rc;
    }

    static int shmLock(sqlite3_file* f, int offset, int n, int flags) {
        const int rc = real(f)->pMethods->xShmLock(real(f), offset, n, flags);
        if (!(flags & SQLITE_SHM_LOCK) || offset > kRecoverSlot || offset + n <= kRecoverSlot) return rc;
        auto& s = state();
        std::unique_lock lock(s.mutex);
        if ((flags & SQLITE_SHM_EXCLUSIVE) && rc == SQLITE_OK && ++s.recoveries == 1) {
            s.held = true;
            s.changed.notify_all();
            // Bounded, so that a test that fails never hangs the program.
            s.changed.wait_for(lock, mornex::test::scaled(std::chrono::seconds(60)), [&] { return s.released; });
        } else if ((flags & SQLITE_SHM_SHARED) && rc == SQLITE_BUSY) {
            s.turnedAway.insert(std::this_thread::get_id());
        }
        return rc;
    }

    static const sqlite3_io_methods& methods() {
        static const sqlite3_io_methods m = {
            3,
            [](sqlite3_file* f) {
                const int rc = real(f)->pMethods->xClose(real(f));
                f->pMethods = nullptr;
                return rc;
            },
            [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return real(f)->pMethods->xRead(real(f), b, n, o); },
            [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
                return real(f)->pMethods->xWrite(real(f), b, n, o);
            },
            [](sqlite3_file* f, sqlite3_int64 size) { return real(f)->pMethods->xTruncate(real(f), size); },
            [](sqlite3_file* f, int flags) { return real(f)->pMethods->xSync(real(f), flags); },
            [](sqlite3_file* f, sqlite3_int64* size) { return real(f)->pMethods->xFileSize(real(f), size); },
            [](sqlite3_file* f, int level) { return real(f)->pMethods->xLock(real(f), level); },
            [](sqlite3_file* f, int level) { return real(f)->pMethods->xUnlock(real(f), level); },
            [](sqlite3_file* f, int* out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); },
            [](sqlite3_file* f, int op, void* arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); },
            [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); },
            [](sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); },
            [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
                return real(f)->pMethods->xShmMap(real(f), page, size, extend, out);
            },
            &shmLock,
            [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); },
            [](sqlite3_file* f, int remove) { return real(f)->pMethods->xShmUnmap(real(f), remove); },
            [](sqlite3_file* f, sqlite3_int64 o, int n, void** out) {
                return real(f)->pMethods->xFetch(real(f), o, n, out);
            },
            [](sqlite3_file* f, sqlite3_int64 o, void* p) { return real(f)->pMethods->xUnfetch(real(f), o, p); },
        };
        return m;
    }
};

} // namespace plinthtest
