#include "app/shell/DevHooks.h"

#include "app/coordinator/MacCoordinator.h"
#include "app/shell/MainWindowController.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/system/SettingsKeys.h"
#include "platform/VIZidivuviv/MornexError.h"
#include "platform/VIZidivuviv/OperationsManager.h"

#include <QApplication>
#include <QPixmap>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>

#include <unistd.h>

namespace mornex::shell {

namespace {

void saveScreenshotAndQuit(const std::weak_ptr<MainWindowController>& weak, const QString& path) {
    auto controller = weak.lock();
    if (!controller || !controller->windowView()) return QApplication::exit(1);
    auto* window = controller->windowView();
    const bool saved = window->grab().save(path, "PNG");
    std::fprintf(stderr, saved ? "screenshot saved to %s\n" : "could not save the screenshot to %s\n", qPrintable(path));
    QApplication::exit(saved ? 0 : 1);
}

// MORNEX_DEV_SHOW_ARTICLE: the identifier of an article the reader shows in the picture.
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

void screenshotWhenSettled(const std::shared_ptr<MacCoordinator>& coordinator,
                           const std::shared_ptr<MainWindowController>& controller, const QString& path) {
    std::weak_ptr<MainWindowController> weak = controller;
    auto* context = new QObject(qApp);
    std::weak_ptr<MacCoordinator> weakCoordinator = coordinator;
    auto shoot = [weak, path, context, weakCoordinator] {
        if (context->property("done").toBool()) return;
        context->setProperty("done", true);
        showArticleForScreenshot(weakCoordinator.lock());
        // Give the panes a moment to paint what arrived last.
        QTimer::singleShot(800, qApp, [weak, path] { saveScreenshotAndQuit(weak, path); });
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

// Calls `painted` once, after the first paint that follows its installation has been done.
class PaintWatcher : public QObject {
public:
    PaintWatcher(std::function<void()> painted, QObject* parent) : QObject(parent), painted_(std::move(painted)) {
        qApp->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType() && painted_) {
            qApp->removeEventFilter(this);
            QTimer::singleShot(0, this, std::exchange(painted_, nullptr));
        }
        return false;
    }

private:
    std::function<void()> painted_;
};

void probeStartup(const std::shared_ptr<MacCoordinator>& coordinator) {
    auto* context = new QObject(qApp);
    const long shown = sinceProcessStart();
    auto report = [context, shown] {
        if (context->property("done").toBool()) return;
        context->setProperty("done", true);
        std::printf("ready window_ms=%ld counters_ms=%ld rss_kb=%ld\n", shown, sinceProcessStart(), residentKilobytes());
        std::fflush(stdout);
        QApplication::exit(0);
    };
    // The first recount publishes the counters; they are on screen once the window has
    // painted after that.
    QObject::connect(coordinator.get(), &BaseCoordinator::totalUnreadChanged, context, [context, report] {
        if (context->property("counted").toBool()) return;
        context->setProperty("counted", true);
        new PaintWatcher(report, context);
    });
    QTimer::singleShot(60000, context, report);
}

} // namespace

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
    if (std::getenv("MORNEX_STARTUP_PROBE")) probeStartup(coordinator);
    if (const char* path = std::getenv("MORNEX_SCREENSHOT"); path && *path)
        screenshotWhenSettled(coordinator, controller, QString::fromLocal8Bit(path));
}

} // namespace mornex::shell
