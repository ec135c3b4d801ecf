#include "app/shell/QuitSignals.h"

#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/MainThread.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>

#include <sys/eventfd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <string>

#include <unistd.h>

namespace mornex::shell {

namespace {

int gWakeFD = -1;
// The signal that began the quit, and whether a SIGINT or SIGTERM came after it.
volatile std::sig_atomic_t gFirstSignal = 0;
volatile std::sig_atomic_t gEndAtOnce = 0;

// Async-signal-safe: plain stores and a write to the eventfd, nothing else.
void wakeMainLoop(int signal) {
    const int saved = errno;
    if (gFirstSignal == 0) gFirstSignal = signal;
    else if (signal == SIGINT || signal == SIGTERM) gEndAtOnce = 1;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(gWakeFD, &one, sizeof one);
    errno = saved;
}

// Catches the Quit shortcut where the window that has the keyboard knows no such shortcut:
// a sheet or a box over the main window, which blocks the window's own shortcuts, or an open
// menu, which takes every key.
class QuitKeyFilter : public QObject {
public:
    explicit QuitKeyFilter(QAction* quit) : QObject(quit), quit_(quit) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
        const QKeySequence pressed(static_cast<QKeyEvent*>(event)->keyCombination());
        if (!quit_->isEnabled() || !quit_->shortcuts().contains(pressed)) return false;
        quit_->trigger();
        return true;
    }

private:
    QAction* quit_;
};

std::string nameOf(int signal) {
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "SIGTERM";
    }
}

} // namespace

void quitApplication() {
    VIZidivuviv::assertMainThread();
    // First, so that every loop under way ends and one a closing window starts returns at once.
    QCoreApplication::exit(0);
    // An open menu holds the keyboard and the mouse; it goes first, with no item chosen.
    for (QWidget* popup = QApplication::activePopupWidget(), *last = nullptr; popup && popup != last;
         last = popup, popup = QApplication::activePopupWidget())
        popup->close();
    // Then the windows, as the user closes them: a box or sheet before the window under it.
    QList<QPointer<QWidget>> tried;
    for (QWidget* modal = QApplication::activeModalWidget(); modal && !tried.contains(modal);
         modal = QApplication::activeModalWidget()) {
        tried << modal;
        modal->close();
    }
    QList<QPointer<QWidget>> windows;
    for (auto* window : QApplication::topLevelWidgets())
        if (window->isVisible() && !tried.contains(window)) windows << window;
    for (const auto& window : windows)
        if (window && window->isVisible()) window->close();
}

void quitOnShortcutEverywhere(QAction* quit) {
    VIZidivuviv::assertMainThread();
    if (!quit || quit->findChild<QuitKeyFilter*>(QString(), Qt::FindDirectChildrenOnly)) return;
    QObject::connect(quit, &QAction::triggered, qApp, [] { quitApplication(); });
    qApp->installEventFilter(new QuitKeyFilter(quit));
}

void quitOnTerminationSignals() {
    if (gWakeFD >= 0) return;
    gWakeFD = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (gWakeFD < 0) return;
    auto* notifier = new QSocketNotifier(gWakeFD, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto read = ::read(gWakeFD, &count, sizeof count);
        static const VIZidivuviv::HVLogger log("Mornex", "AppDelegate");
        // Said once; the quit itself cannot be refused, and the stop looks for a second signal.
        static bool said = false;
        if (!said) log.info("Quitting on " + nameOf(gFirstSignal));
        said = true;
        quitApplication();
    });
    struct sigaction action {};
    action.sa_handler = wakeMainLoop;
    sigemptyset(&action.sa_mask);
    // One handler at a time: the first signal is settled before a second one is looked at.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction inherited {};
        if (::sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
        ::sigaction(signal, &action, nullptr);
    }
}

bool askedToEndAtOnce() { return gEndAtOnce != 0; }

} // namespace mornex::shell
