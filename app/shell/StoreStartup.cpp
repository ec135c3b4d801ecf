/*
 * Opens the store at launch: a failure becomes a StoreTrouble, a callback asks what to do about
 * it, and the answer leads to another try, a fresh store or a null result. Long work on the file
 * goes through whileServingEvents(), so the main thread still answers its events. On a start-over
 * the order matters: unsent read marks go to the queue files, then the file is renamed, then the
 * fresh store is opened and takes over the account. Once a store is open, watchStoreHealth()
 * brings damage reports to the main thread and may return a background check.
 */
#include "app/shell/StoreStartup.h"

#include "app/shell/QuitSignals.h"
#include "app/tasks/ReadTask.h"
#include "platform/Plinth/PageCache.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/StoreHealth.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/MornexModel.h"
#include "platform/Plinth/model/UserStore.h"
#include "platform/VIZidivuviv/Executors.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/VIZidivuviv/MornexError.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <optional>
#include <thread>
#include <type_traits>

namespace mornex::shell {

using Plinth::StoreProblem;

namespace {
const VIZidivuviv::HVLogger& logger() {
    static const VIZidivuviv::HVLogger log("Mornex", "AppDelegate");
    return log;
}

// The lowest processor priority, and the lowest of the ordinary ones for the disk.
void lowerThisThreadsPriority() {
    // Linux keeps the nice value per thread, so the thread's own id is passed: the process id
    // would name the main thread instead.
    const auto thread = static_cast<id_t>(::gettid());
    // The result is not looked at: if the call fails, the thread goes on at the priority it had.
    setpriority(PRIO_PROCESS, thread, 19);
    // The C library has no wrapper for this call, so its constants are spelled out here. The class
    // sits above the level bits: (2 << 13) | 7 is 16391.
    constexpr int kWhoProcess = 1, kClassBestEffort = 2, kClassShift = 13, kLowest = 7;
    ::syscall(SYS_ioprio_set, kWhoProcess, static_cast<int>(thread), (kClassBestEffort << kClassShift) | kLowest);
}

constexpr const char* kStartOverAdvice =
    "Start Over keeps the file aside and begins with a fresh store, which the next sync fills again from your "
    "account.";
// Starts with a space because describe() appends it to a finished sentence.
constexpr const char* kLeftAsItIs = " Your store was left as it is.";

// The fresh store stays signed in to the account the damaged one still names, so that the
// next sync fills it without a new sign-in.
void keepAccount(const std::filesystem::path& aside, Plinth::PersistenceController& store) {
    // A failure here is logged and goes no further: the fresh store is already open and usable,
    // and the user can still sign in by hand.
    try {
        const bool kept = Plinth::UserStore::shared().carryOverUser(aside, store.container());
        logger().info(kept ? "Kept the account of the damaged store" : "The damaged store names no account to keep");
    } catch (const std::exception& e) {
        logger().error("Could not keep the account of the damaged store: " + errorDescription(e));
    }
}

// Says, while a store noted as damaged is checked, that the window comes once the check is
// done. It cannot be closed: the check is not left half-way.
class StoreCheckWindow : public QDialog {
public:
    StoreCheckWindow() {
        setObjectName(QStringLiteral("storeCheckWindow"));
        setWindowTitle(QStringLiteral("Mornex"));
        // CustomizeWindowHint drops the default title bar buttons, so with the title hint alone
        // the window has no close button.
        setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        // Taking this window down must not count as closing the application's last window.
        setAttribute(Qt::WA_QuitOnClose, false);
        auto* title = new QLabel(QStringLiteral("Checking Mornex's store…"));
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        auto* detail = new QLabel(QStringLiteral(
            "The last time Mornex ran, it found damage in its store. Mornex opens once the check is done; on a "
            "large store this takes a while."));
        detail->setWordWrap(true);
        auto* bar = new QProgressBar;
        bar->setRange(0, 0);  // how far the check has come is not known
        bar->setTextVisible(false);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(title);
        layout->addWidget(detail);
        layout->addWidget(bar);
        setFixedWidth(420);
    }
    // QDialog calls reject() on Escape, which would hide the window while the check still runs.
    void reject() override {}

protected:
    // A close request from the window system arrives here and not through a key, so it is refused
    // separately. Destroying the object still takes the window down.
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

// Work on the whole store file (the full check reads every page and index: seconds on a large
// store) runs, on the main thread, on a worker while the main thread keeps serving its events,
// with the window above shown when `showWindow`. Elsewhere it runs on the caller.
template <class Work>
std::invoke_result_t<Work> whileServingEvents(Work work, bool showWindow) {
    using Result = std::invoke_result_t<Work>;
    // Without a QApplication there is no event loop to wait in and no widget can be shown, so the
    // work runs directly.
    if (!VIZidivuviv::isMainThread() || !qobject_cast<QApplication*>(QCoreApplication::instance())) return work();
    // Built only when asked for, and destroyed on leaving this function, also when an exception
    // leaves it.
    std::optional<StoreCheckWindow> window;
    if (showWindow) window.emplace().show();
    // The value is optional because Result may have no default constructor and stays empty on an
    // error. Work must return something: a void result does not fit in here.
    struct Outcome {
        bool done = false;
        std::optional<Result> value;
        std::exception_ptr error;
    };
    // Shared with the completion, which holds the loop through a guarded pointer: it touches
    // nothing of this stack frame, even if it runs after the frame is gone.
    auto outcome = std::make_shared<Outcome>();
    QEventLoop loop;
    QPointer<QEventLoop> waiting(&loop);
    VIZidivuviv::runAsync(std::move(work), [outcome, waiting](std::optional<Result> value, std::exception_ptr error) {
        outcome->done = true;
        outcome->error = error;
        outcome->value = std::move(value);
        if (waiting) waiting->quit();
    });
    // Shown before any other window: closing it must not end the application's event loop.
    const bool quitsOnLastWindow = QGuiApplication::quitOnLastWindowClosed();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // A quit() that comes before exec() has no effect on it, so the loop is entered only while the
    // completion has not run yet; otherwise it would wait for a quit already spent.
    if (!outcome->done) loop.exec();
    QGuiApplication::setQuitOnLastWindowClosed(quitsOnLastWindow);
    // Rethrown on the calling thread, so callers catch the worker's exceptions as if the work had
    // run in place. The quit setting is restored first, so it holds on this path too.
    if (outcome->error) std::rethrow_exception(outcome->error);
    return std::move(*outcome->value);
}

// What the damaged file still holds of the read marks not yet sent: only it has them when the
// read task had not written its queue files yet.
void readUnsentMarks(StoreTrouble& trouble, Plinth::SalvagedMarks unsent) {
    std::string unread;
    // The test is whether a count is known, not whether it is above zero. With a count of 3 the
    // log line ends in "; 3 could not be read".
    if (!unsent.complete)
        unread = unsent.unread ? "; " + std::to_string(*unsent.unread) + " could not be read"
                               : "; some or all of them could not be read";
    // Logged before the move below, which leaves unsent.marks without its entries.
    logger().info("The damaged store holds " + std::to_string(unsent.marks.size()) + " read marks not yet sent" + unread);
    trouble.unsentMarks = std::move(unsent.marks);
    trouble.unsentMarksRead = unsent.complete;
    // A count is kept only beside an incomplete reading, so the two fields cannot contradict each
    // other.
    trouble.unsentMarksUnread = unsent.complete ? std::nullopt : unsent.unread;
}

// Each text starts with a space, as it follows kStartOverAdvice. With 2 unread and others saved it
// says that 2 could not be read and the others are kept; with 1 unread and none saved it uses the
// singular.
std::string unsentMarksText(const StoreTrouble& trouble) {
    if (trouble.unsentMarksRead) return " Read marks not yet sent to your account are kept.";
    const bool others = !trouble.unsentMarks.empty();
    // A known count of 0 beside an incomplete reading says nothing useful, so it falls through to
    // the texts without a number.
    if (const auto n = trouble.unsentMarksUnread; n && *n > 0) {
        if (others)
            return " Of the read marks not yet sent to your account, " + std::to_string(*n) +
                   " could not be read from the damaged file and may be lost; the others are kept.";
        return (*n == 1 ? std::string(" The read mark") : " The " + std::to_string(*n) + " read marks") +
               " not yet sent to your account could not be read from the damaged file and may be lost.";
    }
    if (others)
        return " Some read marks not yet sent to your account could not be read from the damaged file and may be "
               "lost; the others are kept.";
    return " Read marks not yet sent to your account could not be read from the damaged file and may be lost.";
}

// Damage that an earlier run noted beside the store, looked for again: the note may be stale
// or not ours, and setting a sound store aside loses what only it holds. None when the store
// is sound (the note is then removed) or missing.
std::optional<StoreTrouble> damageStillThere(const std::filesystem::path& storeFile) {
    const auto noted = Plinth::reportedDamage(storeFile);
    if (!noted) return std::nullopt;
    logger().warning("The last run found the store damaged " + *noted + "; checking it again");
    std::error_code ec;
    std::optional<std::string> found;
    try {
        if (std::filesystem::exists(storeFile, ec))
            found = whileServingEvents([storeFile] { return Plinth::fullCheck(storeFile); }, true);
    } catch (const MornexError& error) {
        logger().error("The store could not be checked: " + error.message());
        // A check that could not run proves neither damage nor soundness: the note stays, and the
        // trouble is named after the error, or ioError when the error maps to no store problem.
        return StoreTrouble{Plinth::storeProblem(error).value_or(StoreProblem::ioError), error.message()};
    }
    if (!found) {
        logger().info("The store passed its check: the damage noted earlier is not there");
        Plinth::clearReportedDamage(storeFile);
        return std::nullopt;
    }
    logger().warning("The check found the store damaged: " + *found);
    // The detail holds both accounts, the earlier run's and this check's, on separate lines. The
    // flags mean found while running, and not after a start-over.
    return StoreTrouble{StoreProblem::damaged, *noted + "\nChecked again: " + *found, true, false};
}
} // namespace

StoreTroubleText describe(const StoreTrouble& trouble) {
    StoreTroubleText text;
    // The cases that set no advice, damaged and cannotUpgrade, get it after the switch, where it
    // depends on more than the problem.
    switch (trouble.problem) {
    case StoreProblem::damaged:
        text.message = trouble.foundWhileRunning ? "Mornex found damage in its store the last time it ran."
                                                 : "Mornex's store is damaged and cannot be opened.";
        break;
    case StoreProblem::cannotUpgrade:
        text.message = "Mornex's store cannot be brought up to this version of Mornex.";
        break;
    case StoreProblem::newerVersion:
        text.message = "Mornex's store was written by a newer version of Mornex.";
        text.advice = std::string("Open it with that version, or quit.") + kLeftAsItIs;
        break;
    case StoreProblem::diskFull:
        text.message = "Mornex cannot open its store because the disk is full.";
        text.advice = std::string("Free some space on the disk, then choose Try Again.") + kLeftAsItIs;
        break;
    case StoreProblem::readOnly:
        text.message = "Mornex cannot open its store because it cannot write to it.";
        text.advice = std::string("The store or its folder is read-only, or belongs to another user. Make it "
                                  "writable, then choose Try Again.") + kLeftAsItIs;
        break;
    case StoreProblem::busy:
        text.message = "Mornex cannot open its store because another program is using it.";
        text.advice = std::string("Quit the other program, then choose Try Again.") + kLeftAsItIs;
        break;
    case StoreProblem::ioError:
        text.message = "Mornex cannot open its store because the disk reported an error.";
        text.advice = std::string("Check that the disk is connected and working, then choose Try Again.") + kLeftAsItIs;
        break;
    }
    // The problem itself permits a start-over here, so trouble.canStartOver() is false only when
    // one has already been done: the advice then is to quit.
    if (Plinth::canStartOver(trouble.problem))
        text.advice = trouble.canStartOver() ? std::string(kStartOverAdvice) + unsentMarksText(trouble)
                                             : "A fresh store could not be opened either. Quit, and see the log for details.";
    return text;
}

// Each pass of the outer loop makes one attempt. It ends with an open store or null, and goes
// round again after Try Again or once the old file is aside.
std::shared_ptr<Plinth::PersistenceController> openStoreOrStartOver(
    const std::filesystem::path& storeFile, const DamagedStoreQuestion& ask,
    const std::function<std::chrono::system_clock::time_point()>& now) {
    bool startedOver = false;
    std::optional<std::filesystem::path> aside;
    while (true) {
        StoreTrouble trouble;
        // After a start-over the file at this path is a new one, so the old note says nothing
        // about it and the check is skipped.
        std::optional<StoreTrouble> reported = startedOver ? std::nullopt : damageStillThere(storeFile);
        if (reported) {
            trouble = *reported;
        } else {
            try {
                // The controller belongs to this block: if the check below throws, this reference
                // is dropped before the user is asked and before the file is renamed.
                auto store = std::make_shared<Plinth::PersistenceController>(Plinth::mornexModel(), storeFile);
                // Whatever the launch does with the store next runs on this connection.
                Plinth::checkStoreUsable(*store->viewContext(), storeFile);
                // Set only once a damaged file was renamed, and reached only when the fresh store
                // has proved usable.
                if (aside) keepAccount(*aside, *store);
                return store;
            } catch (const MornexError& error) {
                logger().error("Store could not be opened: " + error.message());
                // Passing startedOver on makes canStartOver() false when the fresh store fails
                // too, so the loop cannot set one store after another aside.
                trouble = StoreTrouble{Plinth::storeProblem(error).value_or(StoreProblem::ioError), error.message(), false,
                                       startedOver};
            }
        }
        if (trouble.canStartOver())
            readUnsentMarks(trouble, whileServingEvents([storeFile] {
                return Plinth::ArticlesStore::shared().pendingMarksOfFile(storeFile);
            }, false));
        const auto choice = ask(trouble);
        // The answer is checked against what the trouble allows: a choice that was not on offer
        // ends in null, like Quit.
        if (choice == DamagedStoreChoice::tryAgain && trouble.canTryAgain()) continue;
        if (choice != DamagedStoreChoice::startOver || !trouble.canStartOver()) return nullptr;
        // For failures while setting the file aside: here any answer but a permitted Try Again
        // means giving up.
        auto triesAgain = [&](const StoreTrouble& cannot) {
            return ask(cannot) == DamagedStoreChoice::tryAgain && cannot.canTryAgain();
        };
        // Repeats until the rename succeeds. A retry after a failed rename starts from the top, so
        // the marks are handed to the queue files again.
        while (true) {
            // The marks first: once the queue files hold them, the file can go aside.
            try {
                // The marks are copied into the work, not moved, because a retry needs them again.
                // The work returns true only because whileServingEvents() needs a value.
                whileServingEvents([marks = trouble.unsentMarks] {
                    ReadTask::addToQueueFiles(marks);
                    return true;
                }, false);
            } catch (const std::exception& error) {
                const std::string message = "The read marks not yet sent could not be kept: " + errorDescription(error);
                logger().error(message);
                // The write's exception may carry no store problem, so the cause is looked for in
                // the store's folder.
                if (triesAgain(StoreTrouble{Plinth::problemOfFailedWrite(storeFile.parent_path()), message})) continue;
                return nullptr;
            }
            try {
                aside = Plinth::setStoreAside(storeFile, now());
                logger().warning("Kept the damaged store as " + aside->string() + "; starting over with a fresh store");
                break;
            } catch (const MornexError& moveError) {
                logger().error(moveError.message());
                if (!triesAgain(StoreTrouble{Plinth::problemOfErrno(static_cast<int>(moveError.code())), moveError.message()}))
                    return nullptr;
            }
        }
        // Only after the rename: until then the note still describes the file at this path. Left
        // in place, it would have the next launch check the fresh store for old damage.
        Plinth::clearReportedDamage(storeFile);
        startedOver = true;
    }
}

DamagedStoreChoice askAboutDamagedStore(const StoreTrouble& trouble) {
    const auto text = describe(trouble);
    const bool damaged = Plinth::canStartOver(trouble.problem);
    QMessageBox box(damaged ? QMessageBox::Critical : QMessageBox::Warning, QStringLiteral("Mornex"),
                    QString::fromStdString(text.message));
    box.setInformativeText(QString::fromStdString(text.advice));
    if (!trouble.detail.empty()) box.setDetailedText(QString::fromStdString(trouble.detail));
    QPushButton* quit = box.addButton(QStringLiteral("Quit"), QMessageBox::RejectRole);
    QPushButton* startOver = nullptr;
    QPushButton* tryAgain = nullptr;
    // canStartOver() and canTryAgain() exclude each other, so the box has at most one button
    // besides Quit.
    if (trouble.canStartOver()) {
        // Setting the store aside is never one keystroke away.
        startOver = box.addButton(QStringLiteral("Start Over"), QMessageBox::AcceptRole);
        box.setDefaultButton(quit);
    } else if (trouble.canTryAgain()) {
        tryAgain = box.addButton(QStringLiteral("Try Again"), QMessageBox::AcceptRole);
        box.setDefaultButton(tryAgain);
    } else {
        box.setDefaultButton(quit);
    }
    // Escape or closing the box thus counts as Quit, whichever button is the default.
    box.setEscapeButton(quit);
    // Shown before any window: closing it must not end the application's event loop.
    const bool quitsOnLastWindow = QGuiApplication::quitOnLastWindowClosed();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    box.exec();
    QGuiApplication::setQuitOnLastWindowClosed(quitsOnLastWindow);
    // The pointer is tested first because a button that was not added is null, and so is
    // clickedButton() when none was clicked.
    if (startOver && box.clickedButton() == startOver) return DamagedStoreChoice::startOver;
    if (tryAgain && box.clickedButton() == tryAgain) return DamagedStoreChoice::tryAgain;
    return DamagedStoreChoice::quit;
}

// The box lives on the heap and deletes itself when closed, since this function returns while it
// is still showing.
void tellAboutDamagedStore(const std::string& doing) {
    VIZidivuviv::assertMainThread();
    auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Mornex"),
                                QStringLiteral("Mornex found damage in its store."));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Closing it never ends the application, even with no other window open.
    box->setAttribute(Qt::WA_QuitOnClose, false);
    box->setInformativeText(QStringLiteral(
        "What you see may be incomplete, and changes may not be kept. When Mornex starts next, it offers to keep the "
        "damaged file aside and begin with a fresh store, which a sync fills again from your account. Read marks not "
        "yet sent to your account are kept."));
    box->setDetailedText(QString::fromStdString("Found while " + doing));
    QPushButton* quit = box->addButton(QStringLiteral("Quit"), QMessageBox::DestructiveRole);
    QPushButton* carryOn = box->addButton(QStringLiteral("Continue"), QMessageBox::AcceptRole);
    box->setDefaultButton(carryOn);
    // Escape and the window's close answer Continue.
    box->setEscapeButton(carryOn);
    QObject::connect(quit, &QPushButton::clicked, [] { quitApplication(); });
    // The other windows stay usable while the message is open.
    box->setWindowModality(Qt::NonModal);
    box->show();
}

std::function<void()> watchStoreHealth(const std::filesystem::path& storeFile, bool endedUncleanly,
                                       std::function<void(const std::string& doing)> tell) {
    // The handler may be called on whichever thread met the damage, so it copies what it needs and
    // posts the telling to the main thread. It is set even when no check is due.
    Plinth::setStoreDamageHandler([tell](const std::filesystem::path&, const std::string& doing) {
        VIZidivuviv::postToMain([tell, doing] { tell(doing); });
    });
    Plinth::markStoreInUse(storeFile);
    if (!endedUncleanly) return {};
    logger().info("The last run did not end cleanly: checking the store");
    // It reads the whole file: on a busy machine it comes last, after the window and its
    // counts, on a thread of its own whose priority it may lower.
    return [storeFile] {
        // Nothing waits for this thread, so it holds its own copy of the path and refers to
        // nothing on the caller's stack.
        std::thread([storeFile] {
            // The priority is not raised again, which is harmless as the thread ends with the
            // check.
            lowerThisThreadsPriority();
            std::optional<std::string> found;
            std::exception_ptr error;
            try {
                found = Plinth::quickCheck(storeFile);
            } catch (...) {
                // An exception that left the thread's function would end the process, so it is
                // carried to the main thread as a value.
                error = std::current_exception();
            }
            VIZidivuviv::postToMain([storeFile, found, error] {
                if (error) {
                    // A check that failed is no sign of damage: it is logged, and no damage is
                    // reported.
                    logger().warning("The store could not be checked: " + errorDescription(error));
                } else if (found) {
                    // Goes the way of damage met by a statement, so the handler set above tells
                    // the user; the second argument completes the "Found while" line of the
                    // message.
                    Plinth::reportStoreDamage(storeFile, "checking the store after an unclean end", *found);
                } else {
                    logger().info("The store passed its check");
                }
            });
        }).detach();
    };
}

} // namespace mornex::shell

namespace mornex::shell {

// Writes nothing when neither threshold was kept.
void logHeapSettingsKept() {
    const auto kept = Plinth::heapSettings();
    if (kept.mapThresholdKept) logger().info("Heap: the map threshold set in the environment is kept");
    if (kept.trimThresholdKept) logger().info("Heap: the trim threshold set in the environment is kept");
}

} // namespace mornex::shell
