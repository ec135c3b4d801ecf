#pragma once

#include <chrono>

namespace Plinth {

// Writers of this process waiting to begin a write transaction. SQLite lets a waiting writer
// retry only now and then, so a long low-priority writer (the clean-up) that commits and
// begins again at once would keep it out; it waits here between its short transactions.
class WriteWaiters {
public:
    // Held around beginning a write transaction.
    class Scope {
    public:
        Scope();
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };
    // Waits until no writer waits, at most `limit`; answers whether none does.
    static bool waitUntilNone(std::chrono::milliseconds limit);
};

} // namespace Plinth
