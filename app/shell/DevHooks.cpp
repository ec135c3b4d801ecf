#include "app/shell/DevHooks.h"

#include "app/coordinator/MacCoordinator.h"
#include "app/coordinator/ui/AppStyle.h"
#include "app/shell/MainWindowController.h"
#include "app/sidebar/SidebarModel.h"
#include "app/sidebar/SidebarOutlineView.h"
#include "app/sidebar/SidebarTree.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/SmartFolderMO.h"
#include "platform/MornexArticleReader/ArticleTableView.h"
#include "platform/MornexArticleReader/Cells.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/system/SettingsKeys.h"
#include "platform/VIZidivuviv/MornexError.h"
#include "platform/VIZidivuviv/OperationsManager.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPalette>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QSocketNotifier>
#include <QStyleFactory>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <sys/resource.h>
#include <unistd.h>

// Exported by Qt for its own test library: delivers a key as if the window system sent it.
Q_GUI_EXPORT void qt_handleKeyEvent(QWindow* window, QEvent::Type type, int key, Qt::KeyboardModifiers modifiers,
                                    const QString& text, bool autorepeat, ushort count);

namespace mornex::shell {

namespace {

// Every window on the screen, cropped to the windows shown: popovers and sheets are
// windows of their own that a grab of the main window leaves out.
QPixmap grabShownWindows() {
    QRect area;
    for (auto* w : QApplication::topLevelWidgets())
        if (w->isVisible()) area |= w->frameGeometry();
    auto* screen = QGuiApplication::primaryScreen();
    area &= screen->geometry();
    return screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
}

void saveScreenshotAndQuit(const std::weak_ptr<MainWindowController>& weak, const QString& path, bool wholeScreen) {
    auto controller = weak.lock();
    if (!controller || !controller->windowView()) return QApplication::exit(1);
    auto* window = controller->windowView();
    int shown = 0;
    for (auto* w : QApplication::topLevelWidgets()) shown += w->isVisible() ? 1 : 0;
    wholeScreen = wholeScreen || !window->isVisible() || shown > 1;
    const bool saved = (wholeScreen ? grabShownWindows() : window->grab()).save(path, "PNG");
    std::fprintf(stderr, saved ? "screenshot saved to %s\n" : "could not save the screenshot to %s\n", qPrintable(path));
    QApplication::exit(saved ? 0 : 1);
}

// MORNEX_DEV_SHOW_ARTICLE: the identifier of an article the reader shows.
void showArticleForScreenshot(const std::shared_ptr<MacCoordinator>& coordinator) {
    const char* identifier = std::getenv("MORNEX_DEV_SHOW_ARTICLE");
    if (!coordinator || !identifier || !*identifier) return;
    auto view = Plinth::PersistenceController::shared()->viewContext();
    if (auto article = Plinth::ArticlesStore::shared().findArticle(identifier, false, *view))
        return coordinator->showArticle(article);
    // Not synced yet: fetched from the service and stored first.
    std::weak_ptr<MacCoordinator> weak = coordinator;
    coordinator->fetchFullText(identifier, [weak](std::exception_ptr error, std::shared_ptr<Plinth::Article> article) {
        if (error) std::fprintf(stderr, "could not fetch the article: %s\n", errorDescription(error).c_str());
        if (auto c = weak.lock(); c && article) c->showArticle(article);
    });
}

QWidget* findNamedWidget(const QString& name) {
    for (auto* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        if (top->objectName() == name) return top;
        if (auto* w = top->findChild<QWidget*>(name)) return w;
    }
    return nullptr;
}

QAction* findNamedAction(const QString& name) {
    for (auto* top : QApplication::topLevelWidgets())
        if (auto* a = top->findChild<QAction*>(name)) return a;
    return nullptr;
}

QAbstractItemView* findItemView(const QString& name) {
    auto* w = findNamedWidget(name);
    if (auto* view = qobject_cast<QAbstractItemView*>(w)) return view;
    return w ? w->findChild<QAbstractItemView*>() : nullptr;
}

QModelIndex findRow(QAbstractItemView* view, const QString& text) {
    auto* model = view->model();
    auto found = model->match(model->index(0, 0), Qt::DisplayRole, text, 1,
                              Qt::MatchFixedString | Qt::MatchRecursive);
    return found.isEmpty() ? QModelIndex() : found.first();
}

// The window that has the keyboard: an open menu or popover, else a dialog or sheet (which a
// platform without a window manager may never make active), else the focused one.
QWindow* keyboardWindow() {
    QWidget* target = QApplication::activePopupWidget();
    if (!target) target = QApplication::activeModalWidget();
    if (!target) target = QApplication::focusWidget();
    if (!target) target = QApplication::activeWindow();
    return target ? target->window()->windowHandle() : nullptr;
}

// Types a key the way the window system would, shortcuts and mnemonics included.
void typeKeys(const QString& keys) {
    const QKeySequence sequence(keys);
    if (sequence.isEmpty()) return;
    QWindow* window = keyboardWindow();
    if (!window) return;
    const auto combination = sequence[0];
    const int key = combination.key();
    const auto modifiers = combination.keyboardModifiers();
    const QString text = (modifiers & ~Qt::ShiftModifier) || key > 0xff ? QString() : QString(QChar(key)).toLower();
    qt_handleKeyEvent(window, QEvent::KeyPress, key, modifiers, text, false, 1);
    qt_handleKeyEvent(window, QEvent::KeyRelease, key, modifiers, text, false, 1);
}

// Clicks the first link of the article shown whose address holds `part`, as the mouse would:
// at the first point of its row where the row answers that link.
bool clickArticleLink(const QString& part) {
    for (auto* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        for (auto* table : top->findChildren<MornexArticleReader::ArticleTableView*>()) {
            for (int row = 0; row < table->numberOfRows(); ++row) {
                auto* cell = dynamic_cast<MornexArticleReader::ParagraphCell*>(table->rowViewAtRow(row, true));
                if (!cell || !cell->string().size()) continue;
                table->scrollRowToVisible(row);
                const QRect rect = table->rectOfRow(row);
                auto* viewport = table->viewport();
                for (int y = rect.top(); y <= rect.bottom(); y += 2)
                    for (int x = table->columnLeft(); x < viewport->width(); x += 2) {
                        const QPoint at(x, y - table->contentOffset());
                        const QPointF local(at.x() - table->columnLeft(), y - rect.top());
                        if (!cell->linkAt(local).contains(part)) continue;
                        const QPointF global = viewport->mapToGlobal(QPointF(at));
                        QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), global, Qt::LeftButton, Qt::LeftButton, {});
                        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), global, Qt::LeftButton, {}, {});
                        QApplication::sendEvent(viewport, &press);
                        QApplication::sendEvent(viewport, &release);
                        return true;
                    }
            }
        }
    }
    return false;
}

// Double-clicks the first picture of the article shown, in its middle, as the mouse would.
bool doubleClickArticlePicture() {
    for (auto* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        for (auto* table : top->findChildren<MornexArticleReader::ArticleTableView*>()) {
            for (int row = 1; row < table->numberOfRows(); ++row) {
                auto* cell = table->rowViewAtRow(row, true);
                if (!dynamic_cast<MornexArticleReader::ImageCell*>(cell) && !dynamic_cast<MornexArticleReader::GalleryCell*>(cell))
                    continue;
                table->scrollRowToVisible(row);
                const QRect rect = table->rectOfRow(row);
                auto* viewport = table->viewport();
                const QPoint at(viewport->width() / 2, rect.center().y() - table->contentOffset());
                QMouseEvent click(QEvent::MouseButtonDblClick, QPointF(at), viewport->mapToGlobal(QPointF(at)),
                                  Qt::LeftButton, Qt::LeftButton, {});
                QApplication::sendEvent(viewport, &click);
                return true;
            }
        }
    }
    return false;
}

void runScreenshotStep(const QString& step) {
    const QString kind = step.section(':', 0, 0);
    const QString name = step.section(':', 1, 1);
    const QString text = step.section(':', 2);
    if (kind == "trigger") {
        // Command names end in ':' themselves.
        const QString target = step.section(':', 1);
        // A disabled command does nothing: the step is then reported as not done.
        if (auto* a = findNamedAction(target); a && a->isEnabled()) return a->trigger();
        if (auto* b = qobject_cast<QAbstractButton*>(findNamedWidget(target))) return b->click();
        // A button of the open dialog that says NAME (a file dialog's "Open").
        if (auto* dialog = QApplication::activeModalWidget())
            for (auto* b : dialog->findChildren<QAbstractButton*>())
                if (b->isVisible() && b->isEnabled() && b->text().remove('&') == target) return b->click();
    } else if (kind == "select" || kind == "context") {
        auto* view = findItemView(name);
        auto row = view ? findRow(view, text) : QModelIndex();
        // "*": the first item view shown anywhere (a popover's list) with such a row.
        for (auto* top : QApplication::topLevelWidgets()) {
            if (name != "*" || row.isValid() || !top->isVisible()) continue;
            for (auto* candidate : top->findChildren<QAbstractItemView*>())
                if ((row = findRow(candidate, text)).isValid()) {
                    view = candidate;
                    break;
                }
        }
        if (row.isValid() && kind == "select") return view->setCurrentIndex(row);
        if (row.isValid()) {
            view->scrollTo(row);
            const QPoint at = view->visualRect(row).center();
            // The menu runs its own loop: open it from the event loop so the next step still runs.
            QTimer::singleShot(0, view, [view, at] { emit view->customContextMenuRequested(at); });
            return;
        }
    } else if (kind == "key") {
        return typeKeys(step.section(':', 1));
    } else if (kind == "type") {
        // Text as typed: each character a key of its own, into the focused field.
        if (QWindow* window = keyboardWindow()) {
            for (const QChar c : step.section(':', 1)) {
                const int key = c.toUpper().unicode();
                qt_handleKeyEvent(window, QEvent::KeyPress, key, {}, QString(c), false, 1);
                qt_handleKeyEvent(window, QEvent::KeyRelease, key, {}, QString(c), false, 1);
            }
            return;
        }
    } else if (kind == "link") {
        if (clickArticleLink(step.section(':', 1))) return;
    } else if (kind == "activate") {
        // What a window manager does for a window that comes up: it gets the keyboard.
        const QString target = step.section(':', 1);
        for (auto* top : QApplication::topLevelWidgets())
            if (top->isVisible() && (top->objectName() == target || top->windowTitle() == target ||
                                     target == top->metaObject()->className()))
                return top->activateWindow();
    } else if (kind == "picture") {
        // The article may still be on its way to the reader: tried again for a while.
        if (doubleClickArticlePicture()) return;
        if (const int tries = name.toInt(); tries < 500)
            return QTimer::singleShot(20, qApp, [tries] { runScreenshotStep(QStringLiteral("picture:%1").arg(tries + 1)); });
    }
    std::fprintf(stderr, "screenshot step not done: %s\n", qPrintable(step));
}

void runStepsThenSave(const std::weak_ptr<MainWindowController>& weak, const QString& path, QStringList steps,
                      bool wholeScreen) {
    if (steps.isEmpty()) return saveScreenshotAndQuit(weak, path, wholeScreen);
    runScreenshotStep(steps.takeFirst());
    QTimer::singleShot(700, qApp, [weak, path, steps, wholeScreen] { runStepsThenSave(weak, path, steps, wholeScreen); });
}

void screenshotWhenSettled(const std::shared_ptr<MacCoordinator>& coordinator,
                           const std::shared_ptr<MainWindowController>& controller, const QString& path) {
    std::weak_ptr<MainWindowController> weak = controller;
    auto* context = new QObject(qApp);
    std::weak_ptr<MacCoordinator> weakCoordinator = coordinator;
    auto shoot = [weak, path, context, weakCoordinator] {
        if (context->property("done").toBool()) return;
        context->setProperty("done", true);
        showArticleForScreenshot(weakCoordinator.lock());
        const QStringList steps = qEnvironmentVariable("MORNEX_SCREENSHOT_STEPS").split(';', Qt::SkipEmptyParts);
        // Give the panes a moment to paint what arrived last.
        QTimer::singleShot(800, qApp, [weak, path, steps] { runStepsThenSave(weak, path, steps, !steps.isEmpty()); });
    };
    // A sync publishes progress up to 1, then 0 when it has completed.
    auto sawFull = std::make_shared<bool>(false);
    coordinator->subscribeSyncProgress(context, [sawFull, shoot](double progress) {
        if (progress >= 1) *sawFull = true;
        else if (*sawFull && progress == 0) shoot();
    });
    QTimer::singleShot(2500, context, [shoot] {
        if (!VIZidivuviv::OperationsManager::shared().task("Sync")) shoot();
    });
    QTimer::singleShot(60000, context, shoot);
}

long residentKilobytes() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, status)) {
        if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) break;
    }
    std::fclose(status);
    return kb;
}

// Processor time of the whole process so far, user and system.
long processorMilliseconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

// Milliseconds since the process started (10 ms steps).
long sinceProcessStart() {
    double uptime = 0;
    if (std::FILE* f = std::fopen("/proc/uptime", "r")) {
        if (std::fscanf(f, "%lf", &uptime) != 1) uptime = 0;
        std::fclose(f);
    }
    unsigned long long start = 0;
    if (std::FILE* f = std::fopen("/proc/self/stat", "r")) {
        char buffer[1024];
        if (std::fgets(buffer, sizeof buffer, f)) {
            const char* p = std::strrchr(buffer, ')');
            for (int field = 2; p && field < 22; ++field) p = std::strchr(p + 1, ' ');
            if (p) start = std::strtoull(p + 1, nullptr, 10);
        }
        std::fclose(f);
    }
    return static_cast<long>((uptime - double(start) / double(sysconf(_SC_CLK_TCK))) * 1000);
}

// After each paint of `widget` asks `painted` whether what it wanted is on screen, until
// the answer is yes.
class PaintWatcher : public QObject {
public:
    // `shows` is asked as a paint starts, of what it is about to draw; `painted` is called
    // once that paint is done (or, for another kind of event, once it was handled).
    // `queued` false calls `painted` at once, as the event arrives.
    PaintWatcher(QWidget* widget, std::function<bool()> shows, std::function<void()> painted, QObject* parent,
                 QEvent::Type kind = QEvent::Paint, bool queued = true)
        : QObject(parent), shows_(std::move(shows)), painted_(std::move(painted)), kind_(kind), queued_(queued) {
        widget->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == kind_ && painted_ && shows_()) {
            watched->removeEventFilter(this);
            if (!queued_) {
                std::exchange(painted_, nullptr)();
                return false;
            }
            // Queued at the normal priority: it follows the paint and goes ahead of the work
            // that waits for pending repaints, which a timer would let go first.
            QMetaObject::invokeMethod(this, [painted = std::exchange(painted_, nullptr)] { painted(); },
                                      Qt::QueuedConnection);
        }
        return false;
    }

private:
    std::function<bool()> shows_;
    std::function<void()> painted_;
    QEvent::Type kind_;
    bool queued_;
};

// Whether the sidebar shows the counts of a finished recount on every row of the tree that
// the current lists make.
bool sidebarCountsShown(const BaseCoordinator& coordinator, const SidebarModel& model) {
    if (coordinator.isRecounting()) return false;
    // Looked up by id once, and the tree checked by what it holds rather than built again: the
    // check runs after paints of the start it measures.
    std::unordered_map<std::int64_t, std::uint64_t> listedUnread;
    for (const auto& listed : coordinator.feeds()) listedUnread.emplace(listed->feedID(), listed->unread());
    std::unordered_set<std::int64_t> shownFeeds;
    std::size_t shownFolders = 0;
    std::function<bool(const SidebarNodes&)> shown = [&](const SidebarNodes& level) {
        for (const auto& node : level) {
            std::uint64_t expected = 0;
            const auto& rep = node->representedObject;
            if (node->kind == SidebarNodeKind::feed) shownFeeds.insert(node->id);
            if (node->kind == SidebarNodeKind::folder) ++shownFolders;
            if (node->kind == SidebarNodeKind::fixedList) {
                expected = node->id == 1 ? coordinator.totalUnread()
                           : node->id == 2 ? coordinator.totalToday()
                                           : coordinator.totalBookmarks();
            } else if (auto feed = std::dynamic_pointer_cast<Plinth::FeedMO>(rep)) {
                auto listed = listedUnread.find(feed->feedID());
                expected = listed == listedUnread.end() ? 0 : listed->second;
            } else if (auto folder = std::dynamic_pointer_cast<Plinth::FolderMO>(rep)) {
                expected = folder->unread();
            } else if (auto smart = std::dynamic_pointer_cast<Plinth::SmartFolderMO>(rep)) {
                expected = smart->unreadCount();
            }
            if (model.counter(node.get()) != expected || !shown(node->children)) return false;
        }
        return true;
    };
    // Every listed feed shows at least once, loose or in a folder, and every folder once.
    if (!shown(model.nodes()) || shownFolders != coordinator.folders().size() || shownFeeds.size() != listedUnread.size())
        return false;
    return std::all_of(listedUnread.begin(), listedUnread.end(), [&](const auto& listed) { return shownFeeds.count(listed.first) > 0; });
}

// Calls `then` once the sidebar has painted every count of the first recount: the first paint
// of its rows after the counts reached them (or after a minute at the latest).
void whenCountsShown(const std::shared_ptr<MacCoordinator>& coordinator,
                     const std::shared_ptr<MainWindowController>& controller, std::function<void()> then) {
    auto* context = new QObject(qApp);
    auto report = [context, then = std::move(then)] {
        if (context->property("done").toBool()) return;
        context->setProperty("done", true);
        then();
    };
    auto* outline = controller->windowView()->findChild<SidebarOutlineView*>();
    auto* model = outline ? qobject_cast<SidebarModel*>(outline->model()) : nullptr;
    if (!model) {
        std::fprintf(stderr, "the start-up probe found no sidebar\n");
        return report();
    }
    // Counted once the first recount has published its totals.
    QObject::connect(coordinator.get(), &BaseCoordinator::totalUnreadChanged, context,
                     [context] { context->setProperty("counted", true); });
    // The recount ends after its last number reached the rows (the smart folders' may be the
    // same as before and paint nothing): the rows are painted once more to be checked.
    coordinator->afterFirstCounts(context, [context, viewport = QPointer<QWidget>(outline->viewport())] {
        context->setProperty("counted", true);
        if (viewport) viewport->update();
    });
    std::weak_ptr<MacCoordinator> weak = coordinator;
    new PaintWatcher(
        outline->viewport(),
        [weak, context, model] {
            auto c = weak.lock();
            const bool shown = c && context->property("counted").toBool() && sidebarCountsShown(*c, *model);
            if (shown) context->setProperty("painted", true);
            return shown;
        },
        report, context);
    // Painted into the window's first frame: reported as that frame goes to the server,
    // not after the start-up work queued behind it.
    if (auto* view = controller->windowView())
        QObject::connect(view, &MainWindowView::firstFrameSent, context, [context, report] {
            if (context->property("painted").toBool()) report();
        });
    QTimer::singleShot(60000, context, report);
}

// Reports once the sidebar has painted every count of the first recount.
void probeStartup(const std::shared_ptr<MacCoordinator>& coordinator,
                  const std::shared_ptr<MainWindowController>& controller) {
    // At launch the window waits for its lists before it shows.
    auto shown = std::make_shared<long>(-1);
    if (auto* window = controller->windowView(); window && window->isVisible()) *shown = sinceProcessStart();
    else if (window)
        new PaintWatcher(window, [] { return true; }, [shown] { *shown = sinceProcessStart(); }, qApp, QEvent::Show,
                         false);
    auto firstPaint = std::make_shared<long>(-1);
    if (auto* outline = controller->windowView()->findChild<SidebarOutlineView*>())
        new PaintWatcher(outline->viewport(), [] { return true; }, [firstPaint] { *firstPaint = sinceProcessStart(); }, qApp);
    whenCountsShown(coordinator, controller, [shown, firstPaint] {
        // Counts painted with the first paint: its own watcher has not heard of it yet.
        if (*firstPaint < 0) *firstPaint = sinceProcessStart();
        timespec mainCPU{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &mainCPU);
        std::printf("ready window_ms=%ld paint_ms=%ld counters_ms=%ld cpu_ms=%ld main_cpu_ms=%ld rss_kb=%ld\n", *shown,
                    *firstPaint, sinceProcessStart(), processorMilliseconds(),
                    static_cast<long>(mainCPU.tv_sec * 1000 + mainCPU.tv_nsec / 1000000), residentKilobytes());
        std::fflush(stdout);
        QApplication::exit(0);
    });
}

// Whether a window shows that `await:NAME` waits for: one of that object name, title or class,
// or a box whose message begins with NAME.
bool windowShown(const QString& name) {
    for (auto* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        if (top->objectName() == name || top->windowTitle() == name || name == top->metaObject()->className()) return true;
        if (auto* box = qobject_cast<QMessageBox*>(top); box && box->text().startsWith(name)) return true;
    }
    return false;
}

// Runs `steps` one after another, each from the event loop: a step that opens a dialog or a
// menu runs that one's loop, and what follows runs inside it. "await:NAME" holds the rest
// until windowShown(NAME). `done` follows the last.
void runStepsInTurn(QStringList steps, std::function<void()> done) {
    if (steps.isEmpty()) return done();
    const QString step = steps.takeFirst();
    auto next = [steps, done] { runStepsInTurn(steps, done); };
    if (step.startsWith("await:")) {
        const QString name = step.section(':', 1);
        auto* poll = new QTimer(qApp);
        auto polls = std::make_shared<int>(0);
        QObject::connect(poll, &QTimer::timeout, poll, [poll, name, next, polls] {
            // Said once when it takes long, for the test that waits: what shows instead.
            if (!windowShown(name) && ++*polls == 500) {
                QStringList shown;
                for (auto* top : QApplication::topLevelWidgets())
                    if (top->isVisible())
                        shown << QStringLiteral("%1 \"%2\" \"%3\"").arg(top->metaObject()->className(), top->objectName(),
                                                                        top->windowTitle())
                                     + (qobject_cast<QMessageBox*>(top) ? ": " + qobject_cast<QMessageBox*>(top)->text() : QString());
                std::fprintf(stderr, "still awaiting %s; shown: %s\n", qPrintable(name), qPrintable(shown.join(", ")));
            }
            if (!windowShown(name)) return;
            poll->stop();
            poll->deleteLater();
            next();
        });
        poll->start(20);
        return;
    }
    // Queued first: a step that runs a loop of its own returns only once that loop ends.
    if (steps.isEmpty()) QTimer::singleShot(0, qApp, done);
    else QTimer::singleShot(0, qApp, next);
    runScreenshotStep(step);
}

void sayStepsDone() {
    std::printf("steps done\n");
    std::fflush(stdout);
}

// Each line of the standard input: steps as MORNEX_DEV_STEPS's, run in turn.
void runStepsFromInput() {
    auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, qApp);
    auto pending = std::make_shared<QByteArray>();
    QObject::connect(input, &QSocketNotifier::activated, input, [input, pending] {
        char buffer[512];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) return input->setEnabled(false);
        pending->append(buffer, static_cast<int>(n));
        for (qsizetype end; (end = pending->indexOf('\n')) >= 0;) {
            const QString line = QString::fromUtf8(pending->left(end));
            pending->remove(0, end + 1);
            runStepsInTurn(line.split(';', Qt::SkipEmptyParts), sayStepsDone);
        }
    });
}

// MORNEX_DEV_STEPS: the steps run in turn once the counts are shown (and the article of
// MORNEX_DEV_SHOW_ARTICLE is on its way to the reader), then "steps done" is
// printed and the application runs on, taking further steps from its standard input.
void runDevSteps(const std::shared_ptr<MacCoordinator>& coordinator,
                 const std::shared_ptr<MainWindowController>& controller, const QStringList& steps) {
    std::weak_ptr<MacCoordinator> weak = coordinator;
    whenCountsShown(coordinator, controller, [steps, weak] {
        showArticleForScreenshot(weak.lock());
        runStepsInTurn(steps, [] {
            sayStepsDone();
            runStepsFromInput();
        });
    });
}

// Prints "synced" once the first sync has completed; the memory benchmark measures from there.
void probeSync(const std::shared_ptr<MacCoordinator>& coordinator) {
    auto sawFull = std::make_shared<bool>(false);
    auto said = std::make_shared<bool>(false);
    coordinator->subscribeSyncProgress(qApp, [sawFull, said](double progress) {
        if (progress >= 1) *sawFull = true;
        else if (*sawFull && progress == 0 && !*said) {
            *said = true;
            std::printf("synced\n");
            std::fflush(stdout);
        }
    });
}

} // namespace

void applyDevPalette() {
    if (qEnvironmentVariableIsEmpty("MORNEX_DEV_DARK")) return;
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QPalette dark;
    const QColor window(45, 45, 48), base(30, 30, 32), text(230, 230, 230), disabled(127, 127, 127);
    dark.setColor(QPalette::Window, window);
    dark.setColor(QPalette::WindowText, text);
    dark.setColor(QPalette::Base, base);
    dark.setColor(QPalette::AlternateBase, window);
    dark.setColor(QPalette::ToolTipBase, base);
    dark.setColor(QPalette::ToolTipText, text);
    dark.setColor(QPalette::PlaceholderText, disabled);
    dark.setColor(QPalette::Text, text);
    dark.setColor(QPalette::Button, window);
    dark.setColor(QPalette::ButtonText, text);
    dark.setColor(QPalette::BrightText, Qt::red);
    dark.setColor(QPalette::Light, QColor(70, 70, 74));
    dark.setColor(QPalette::Midlight, QColor(60, 60, 64));
    dark.setColor(QPalette::Mid, QColor(40, 40, 42));
    dark.setColor(QPalette::Dark, QColor(20, 20, 22));
    dark.setColor(QPalette::Shadow, Qt::black);
    dark.setColor(QPalette::Link, QColor(100, 160, 255));
    dark.setColor(QPalette::LinkVisited, QColor(170, 130, 255));
    dark.setColor(QPalette::Highlight, QColor(42, 110, 210));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        dark.setColor(QPalette::Disabled, role, disabled);
    // Set in every group alike above: lists without the focus get a selection of their own.
    QApplication::setPalette(withReadableSelection(dark));
}

void answerStoreQuestionForDev() {
    const QString answer = qEnvironmentVariable("MORNEX_DEV_STORE_ANSWER");
    if (answer.isEmpty()) return;
    // The question runs a loop of its own: the timer looks for it from there.
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        for (auto* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box || !box->isVisible()) continue;
            std::printf("store question: %s %s\n", qPrintable(box->text()), qPrintable(box->informativeText()));
            std::fflush(stdout);
            timer->deleteLater();
            timer->stop();
            for (auto* button : box->buttons())
                if (button->text() == answer) return button->click();
            // Not offered: the way out it always has.
            if (auto* escape = box->escapeButton()) escape->click();
            return;
        }
    });
    timer->start(20);
}

void installDevHooks(const std::shared_ptr<MacCoordinator>& coordinator,
                     const std::shared_ptr<MainWindowController>& controller) {
    if (const char* uuid = std::getenv("MORNEX_DEV_SIGN_IN_UUID"); uuid && *uuid && !coordinator->user()) {
        std::weak_ptr<MacCoordinator> weak = coordinator;
        coordinator->processUUID(uuid, false, [weak](std::shared_ptr<Plinth::UserMO> user, std::exception_ptr error) {
            auto c = weak.lock();
            if (!c) return;
            if (error || !user) {
                std::fprintf(stderr, "dev sign-in failed: %s\n", errorDescription(error).c_str());
                return;
            }
            Keys::hasShownIntro().setValue(true);
            c->setupUser(user, false);
            c->showMainScene();
        });
    }
    if (std::getenv("MORNEX_STARTUP_PROBE")) probeStartup(coordinator, controller);
    if (std::getenv("MORNEX_SYNC_PROBE")) probeSync(coordinator);
    if (const auto steps = qEnvironmentVariable("MORNEX_DEV_STEPS").split(';', Qt::SkipEmptyParts); !steps.isEmpty())
        runDevSteps(coordinator, controller, steps);
    if (const char* path = std::getenv("MORNEX_SCREENSHOT"); path && *path)
        screenshotWhenSettled(coordinator, controller, QString::fromLocal8Bit(path));
}

} // namespace mornex::shell
