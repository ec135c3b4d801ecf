#include "app/shell/AppStop.h"

#include "app/coordinator/UserEdit.h"
#include "app/shell/QuitSignals.h"
#include "app/tasks/ReadTask.h"
#include "platform/Plinth/Connection.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/RARezeroridu/HVURLSession.h"
#include "platform/VIZidivuviv/Clock.h"
#include "platform/VIZidivuviv/Executors.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/VIZidivuviv/OperationsManager.h"
#include "platform/system/Constants.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

namespace mornex::shell {

namespace {

// Jobs queued behind everything the executors were given; each marks itself done.
struct Markers {
    std::mutex mutex;
    std::condition_variable done;
    int pending = 0;

    std::function<void()> marker() {
        std::lock_guard lock(mutex);
        ++pending;
        return [this] {
            std::lock_guard lock(mutex);
            --pending;
            done.notify_all();
        };
    }
    bool allRan() {
        std::lock_guard lock(mutex);
        return pending == 0;
    }
    // Waits a few milliseconds at most; true once every marker has run.
    bool waitBriefly() {
        std::unique_lock lock(mutex);
        if (pending == 0) done.wait_for(lock, std::chrono::milliseconds(5));
        else done.wait_for(lock, std::chrono::milliseconds(5), [this] { return pending == 0; });
        return pending == 0;
    }
};

// Changes the user made before quitting hold the stop past its budget for as long as they
// move: it gives up on them once they stood still this many budgets (and lets the rest end a
// quarter budget more once they are stored). A mark of a hundred thousand articles that takes
// longer than that on a starved machine is kept; changes that hang do not hang the quit.
constexpr int kUserChangesBudgets = 4;

// Whether the user's changes moved since the last look: the statements and commits of the
// background context while the jobs queued there before the stop remain, and of the store's
// writer while it holds the user's saves; a save or an edit ending. Nothing else counts: not
// the read task's hand-off of a stored mark on its own context, not a task's reads.
class UserProgress {
public:
    bool moved(sqlite3* background, bool backgroundHoldsThem, sqlite3* writer, int saves, int edits) {
        bool moved = false;
        auto look = [&moved](auto& last, auto now, bool counts) {
            if (counts && now != last) moved = true;
            last = now;
        };
        look(background_, Plinth::connectionProgress(background), backgroundHoldsThem);
        look(writer_, Plinth::connectionProgress(writer), saves > 0);
        look(saves_, saves, true);
        look(edits_, edits, true);
        return moved;
    }

private:
    std::uint64_t background_ = 0, writer_ = 0;
    int saves_ = 0, edits_ = 0;
};

const VIZidivuviv::HVLogger& stopLogger() {
    static const VIZidivuviv::HVLogger log("Mornex", "AppDelegate");
    return log;
}

} // namespace

bool stopBackgroundWork(std::chrono::milliseconds budget) {
    auto clock = VIZidivuviv::Clock::shared();
    const auto started = clock->now();
    const auto deadline = started + budget;
    auto userDeadline = started + budget * kUserChangesBudgets;
    const bool onMain = VIZidivuviv::isMainThread();
    // Work under way may hop to the main thread; the event loop is over, so serve it here.
    auto serveMain = [onMain] {
        if (onMain && QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };

    auto& manager = VIZidivuviv::OperationsManager::shared();
    manager.suspendTasks();
    // A task waiting on the network ends its run now, and none starts another transfer. The
    // user's edits keep theirs: what the service made of them is stored here too.
    RARezeroridu::cancelAllTransfers();
    auto controller = Plinth::PersistenceController::shared();
    auto& store = controller->container();
    // Changes the user made before quitting are stored whole, never interrupted: those queued
    // on the background context before this (a mark of every unread article, a folder edit),
    // the saves handed to the store's writer (a rename, a smart folder, a keyword filter, the
    // reader's), chained ones included, and the edits still queued for a worker or waiting for
    // the service's answer.
    auto background = controller->backgroundContext();
    auto userChanges = std::make_shared<Markers>();
    background->perform([userChanges, mark = userChanges->marker()] { mark(); });
    auto userChangesStored = [&] {
        return userChanges->allRan() && store.savesUnderWay() == 0 && UserEdit::underWay() == 0;
    };
    UserProgress userProgress;
    auto userChangesMoved = [&] {
        return userProgress.moved(background->openedConnection(), !userChanges->allRan(), store.writerConnection(),
                                  store.savesUnderWay(), UserEdit::underWay());
    };
    userChangesMoved();

    auto running = [&] {
        for (const auto& task : manager.allTasks())
            if (task->isTaskRunning()) return true;
        return false;
    };
    // The markers live as long as a marker job can still run.
    auto markers = std::make_shared<Markers>();
    bool drainQueued = false;
    bool rest = false;
    bool waitingForUser = false;
    std::optional<decltype(clock->now())> settleBy;
    // Near the end of the budget, store work still under way is interrupted: its transaction
    // rolls back whole, and the tasks see the error and end, before the process does.
    const auto interruptAt = deadline - budget / 4;
    bool interrupted = false;
    bool endedAtOnce = false;
    // Whether the user's changes were stored when the stop ended, and whether it found some
    // still under way after its first turns (the marker needs a moment to run at all).
    bool stored = false;
    bool userChangesUnderWay = false;
    int turns = 0;
    while (true) {
        if (askedToEndAtOnce()) {
            endedAtOnce = true;
            stopLogger().warning("Quitting at once on a second signal: changes still under way are not waited for");
            break;
        }
        const bool userStored = userChangesStored();
        if (!userStored && ++turns > 2) userChangesUnderWay = true;
        const auto now = clock->now();
        if (userChangesMoved()) userDeadline = std::max(userDeadline, now + budget * kUserChangesBudgets);
        // Changes stored past the budget leave the rest the time interrupted work always has
        // to end: what queued behind them (the drain's markers, a task's store read) is let run.
        if (userStored && waitingForUser && !settleBy) settleBy = now + budget / 4;
        if (now >= (userStored ? settleBy.value_or(deadline) : userDeadline)) {
            rest = userStored && drainQueued && markers->waitBriefly();
            stored = userStored;
            break;
        }
        if (now >= deadline && !waitingForUser) {
            waitingForUser = true;
            stopLogger().warning("Waiting for changes made before quitting to be stored");
        }
        serveMain();
        if (now >= interruptAt) {
            if (!interrupted) stopLogger().warning("Interrupting store work still under way at quit");
            interrupted = true;
            // Only work that is not the user's: an intake holding the write lock lets the user's
            // saves go, and an edit answered late finishes on the main thread's connection.
            if (userStored) Plinth::interruptAllConnections();
            else
                Plinth::interruptAllConnections({background->openedConnection(), store.writerConnection(),
                                                 controller->viewContext()->openedConnection()});
        }
        if (!drainQueued) {
            if (running()) {
                markers->waitBriefly();
                continue;
            }
            // No task runs any more: what the contexts and the writers hold now is all there is.
            for (const auto& context : store.registeredContexts()) {
                if (context->concurrencyType() != Plinth::ManagedObjectContext::ConcurrencyType::privateQueue) continue;
                context->perform([markers, mark = markers->marker()] { mark(); });
            }
            store.postWrite([markers, mark = markers->marker()](Plinth::Connection*, std::exception_ptr) { mark(); });
            // Queued marks already handed to their file writer reach the disk.
            ReadTask::fileWriter().post([markers, mark = markers->marker()] { mark(); });
            drainQueued = true;
        }
        if (markers->waitBriefly() && userChanges->waitBriefly() && userChangesStored()) {
            rest = true;
            stored = true;
            break;
        }
    }
    // What the log says is what the stop saw as it ended: a change begun after that is one
    // the user made while quitting.
    if (stored) {
        if (userChangesUnderWay) stopLogger().info("Changes made before quitting were stored");
    } else if (!endedAtOnce) {
        stopLogger().error("Changes made before quitting could not be stored in time");
    }
    if (!rest) stopLogger().warning("Background work did not come to rest before quitting");
    return rest;
}

void exitProcess(int result) {
    VIZidivuviv::HVLogger::flush();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(result);
}

void tellAlreadyRunning() {
    QMessageBox box(QMessageBox::Information, QStringLiteral("Mornex"),
                    QString::fromStdString(localized("Mornex is already running.")));
    box.setInformativeText(QString::fromStdString(
        localized("Another Mornex window uses the same data but did not answer. Switch to that window, or quit it "
                  "and open Mornex again.")));
    box.setStandardButtons(QMessageBox::Ok);
    // Shown before any window: closing it must not end the application's event loop.
    const bool quitsOnLastWindow = QGuiApplication::quitOnLastWindowClosed();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    box.exec();
    QGuiApplication::setQuitOnLastWindowClosed(quitsOnLastWindow);
}

} // namespace mornex::shell
