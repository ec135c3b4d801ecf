/*
 * Bounds and paces the waits of the tests, and gives them the log's text and a measure of how
 * visible a drawn control is. Each wait polls a condition on the calling thread and between two
 * checks lets main-thread work run, since that work is often what makes the condition true. Time
 * limits pass through one scale, read once per process. Colours are judged on real pixels: a
 * window is drawn into an image, and the contrast formula is applied to points of it.
 */
#include "tests/support/TestSupport.h"

#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/VIZidivuviv/OperationsManager.h"

#include <QCheckBox>
#include <QColor>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QImage>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <fstream>
#include <sstream>
#include <thread>

namespace mornex::test {

// Sanitized builds run several times slower: a wait's bound grows with them.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kSlowdown = 5;
#else
constexpr int kSlowdown = 1;
#endif

// The static is set on the first call, so a later change of the environment variable has no
// effect. A setting of 2 gives 2 in a plain build and 10 under the address sanitizer.
double timeoutScale() {
    static const double scale = [] {
        double given = 1;
        if (const char* text = std::getenv("MORNEX_TEST_TIMEOUT_SCALE"); text && *text) {
            char* end = nullptr;
            const double read = std::strtod(text, &end);
            // The whole text must be a number: "2x" stops at the x and is ignored. NaN fails both
            // comparisons and infinity the second, so the scale stays finite and positive.
            if (end != text && *end == '\0' && read > 0 && read < 1000) given = read;
        }
        return given * kSlowdown;
    }();
    return scale;
}

std::chrono::milliseconds scaled(std::chrono::milliseconds limit) {
    // The cast drops fractions of a millisecond: 5 ms at a scale of 1.5 becomes 7 ms.
    return std::chrono::milliseconds(static_cast<std::int64_t>(static_cast<double>(limit.count()) * timeoutScale()));
}

namespace {
// Between the checks of a wait main-thread work runs, and a waiting test thread leaves the
// processor to the work it waits for for a millisecond: spinning takes the processor from that
// work on a busy machine, and the wait then outlasts its deadline. (Not longer: waits that move
// an injected clock at each check need their checks.)
class Pauses {
public:
    explicit Pauses(bool onMain) : onMain_(onMain) {}
    void letWorkRun() {
        // A wait on the main thread blocks the event loop that called it, so events have to be
        // processed here or nothing it waits for could arrive.
        if (onMain_) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
            return;
        }
        drainMainQueue();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

private:
    bool onMain_;
};
} // namespace

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(scaled(timeout).count());
    Pauses pauses(VIZidivuviv::isMainThread());
    while (!done()) {
        // One more check after the deadline: the condition may have come true since the last one.
        // This also means a timeout of zero still tests it.
        if (deadline.hasExpired()) return done();
        pauses.letWorkRun();
    }
    return true;
}

bool waitForRest(const std::function<bool()>& atRest, const std::string& what) {
    const auto every = scaled(std::chrono::seconds(30));
    const auto started = std::chrono::steady_clock::now();
    auto next = started + every;
    Pauses pauses(VIZidivuviv::isMainThread());
    while (!atRest()) {
        if (const auto now = std::chrono::steady_clock::now(); now >= next) {
            std::fprintf(stderr, "still waiting for %s to come to rest, %lld s so far\n", what.c_str(),
                         static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(now - started).count()));
            // Counted from now and not from the missed time, so one very long check is followed by
            // one report and not by a burst of them.
            next = now + every;
        }
        pauses.letWorkRun();
    }
    return true;
}

bool waitForTasksToRest() {
    // Tasks are waited for one after another. One that starts again after its turn is not waited
    // for a second time.
    for (const auto& task : VIZidivuviv::OperationsManager::shared().allTasks())
        waitForRest([&] { return !task->isTaskRunning(); }, "the task \"" + task->name() + "\"");
    return true;
}

std::string logText() {
    VIZidivuviv::HVLogger::flush();
    std::ifstream in(VIZidivuviv::HVLogger::logFilePath());
    std::stringstream text;
    // A log file that cannot be opened, or is empty, inserts nothing, and the result is an empty
    // string.
    text << in.rdbuf();
    return text.str();
}

void drainMainQueue() {
    if (VIZidivuviv::isMainThread()) {
        QCoreApplication::processEvents();
        return;
    }
    // The empty function takes its place behind what is already queued, so its return means that
    // the earlier work has run.
    VIZidivuviv::runOnMainQueueWithoutDeadlocking([] {});
}

std::string testHome() {
    const char* home = std::getenv("MORNEX_HOME");
    // A std::string must not be built from a null pointer, hence the empty text when the variable
    // is unset.
    return home ? home : "";
}

double contrastRatio(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        // Turns a stored sRGB value into linear light before weighing: a grey of 127 is 0.498 as
        // stored but about 0.212 as light.
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. White on
    // black gives 1.05 / 0.05 = 21, and equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

double checkBoxContrast(QCheckBox& box) {
    QWidget* window = box.window();
    const QImage image = window->grab().toImage();
    QStyleOptionButton option;
    option.initFrom(&box);
    QRect r = box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
    // The style answers in the box's own coordinates, while the image is of the whole window.
    // Using them as pixel positions needs a device pixel ratio of 1.
    r.translate(box.mapTo(window, QPoint()));
    // Three pixels left of the box at half its height; the bound keeps the column inside the image
    // when the box touches the window's left edge.
    const QColor background = image.pixelColor(std::max(0, r.left() - 3), r.center().y());
    // The box's edge: its outer two pixels all round (a tick inside says nothing of an
    // unchecked box).
    double best = 1;
    // QRect's right and bottom are the last pixels inside, hence <=. For a box from 10 to 22 the
    // columns 10, 11, 21 and 22 count as edge.
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (x - r.left() < 2 || r.right() - x < 2 || y - r.top() < 2 || r.bottom() - y < 2)
                best = std::max(best, contrastRatio(image.pixelColor(x, y), background));
    return best;
}

QPalette darkPalette() {
    QPalette dark;
    const QColor window(45, 45, 48), base(30, 30, 32), text(230, 230, 230), disabled(127, 127, 127);
    for (auto [role, colour] : {std::pair{QPalette::Window, window}, {QPalette::WindowText, text}, {QPalette::Base, base},
                                {QPalette::AlternateBase, window}, {QPalette::PlaceholderText, disabled},
                                {QPalette::Text, text}, {QPalette::Button, window}, {QPalette::ButtonText, text},
                                {QPalette::Light, QColor(70, 70, 74)}, {QPalette::Midlight, QColor(60, 60, 64)},
                                {QPalette::Mid, QColor(40, 40, 42)}, {QPalette::Dark, QColor(20, 20, 22)},
                                {QPalette::Highlight, QColor(42, 110, 210)}, {QPalette::HighlightedText, QColor(Qt::white)}})
        dark.setColor(role, colour);
    return dark;
}

QPalette lightPalette() {
    // The caller of create owns the style. The palette is returned by value and so outlives it.
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
    return fusion->standardPalette();
}

} // namespace mornex::test
