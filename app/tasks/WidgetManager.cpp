/*
 * Turns requests for fresh widgets into WidgetCenter calls, with one boolean standing for however
 * many marks arrive while no window is showing.
 */
#include "app/tasks/WidgetManager.h"

#include "platform/VIZidivuviv/MainThread.h"
#include "platform/system/WidgetCenter.h"

#include <QApplication>
#include <QWidget>

namespace mornex {

namespace {
const VIZidivuviv::HVLogger& widgetsLogger() {
    static const VIZidivuviv::HVLogger log("Mornex", "WidgetsManager");
    return log;
}
} // namespace

WidgetManager& WidgetManager::shared() {
    // Never deleted, so the instance stays usable while other statics are destroyed at exit.
    static WidgetManager* manager = new WidgetManager();
    return *manager;
}

WidgetManager::WidgetManager() = default;

bool WidgetManager::isApplicationVisible() const {
    if (isVisible_) return isVisible_();
    // Qt still reports a minimised window as visible, hence the second test.
    for (auto* w : QApplication::topLevelWidgets())
        if (w->isVisible() && !w->isMinimized()) return true;
    return false;
}

void WidgetManager::markWidgetsNeedUpdate() {
    VIZidivuviv::assertMainThread();
    // Once a mark is pending, later marks stop here without checking visibility again;
    // reloadWidgetsIfNeeded() has to clear it.
    if (needsUpdateWidgets_) return;
    needsUpdateWidgets_ = true;
    if (isApplicationVisible()) {
        reloadAllTimelines();
        needsUpdateWidgets_ = false;
    }
}

// Leaves needsUpdateWidgets_ alone: the callers above and below clear it, and a direct call does
// not settle a pending mark.
void WidgetManager::reloadAllTimelines() {
    VIZidivuviv::assertMainThread();
    auto center = WidgetCenter::shared();
    center->reloadAllTimelines();
    center->invalidateConfigurationRecommendations();
    widgetsLogger().info("Reloaded all timelines");
}

void WidgetManager::reloadWidgetsIfNeeded() {
    VIZidivuviv::assertMainThread();
    if (!needsUpdateWidgets_) return;
    reloadAllTimelines();
    needsUpdateWidgets_ = false;
}

void WidgetManager::reloadTimeline(const std::string& kind) {
    VIZidivuviv::assertMainThread();
    WidgetCenter::shared()->reloadTimelines(kind);
    widgetsLogger().info("Reloaded " + kind + " widget");
}

} // namespace mornex
