// The toolkit's floor for start-up: a bare window of three panes (a tree, a list and a label
// in a splitter), the least any Qt window of this shape takes to reach the screen. Prints
// "painted window_ms=N paint_ms=N" (from the process start, as the application's start-up
// probe counts) once the window has painted, and quits. bench_startup runs it beside the
// application.

#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QSplitter>
#include <QStringListModel>
#include <QTimer>
#include <QTreeView>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <unistd.h>

namespace {

// Milliseconds since the kernel started this process.
long sinceProcessStart() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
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
    const double seconds = double(now.tv_sec) + double(now.tv_nsec) / 1e9 - double(start) / double(sysconf(_SC_CLK_TCK));
    return static_cast<long>(seconds * 1000);
}

class FirstPaint : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show && shown_ < 0) shown_ = sinceProcessStart();
        if (event->type() == QEvent::Paint && !reported_) {
            reported_ = true;
            // Reported once the paint is done and on its way to the screen.
            QTimer::singleShot(0, qApp, [this] {
                std::printf("painted window_ms=%ld paint_ms=%ld\n", shown_, sinceProcessStart());
                std::fflush(stdout);
                QApplication::exit(0);
            });
        }
        return false;
    }

private:
    long shown_ = -1;
    bool reported_ = false;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QSplitter window;
    QStringListModel items({"Unread", "Today", "Bookmarks"});
    auto* tree = new QTreeView(&window);
    tree->setModel(&items);
    tree->setHeaderHidden(true);
    auto* list = new QListView(&window);
    list->setModel(&items);
    new QLabel(QStringLiteral("Article"), &window);
    window.resize(1166, 640);
    FirstPaint watcher;
    window.installEventFilter(&watcher);
    tree->viewport()->installEventFilter(&watcher);
    window.show();
    return app.exec();
}
