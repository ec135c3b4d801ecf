#pragma once

#include "platform/VIZidivuviv/HVLogger.h"

#include <functional>
#include <string>

namespace mornex {

// Reloads the widget timelines after syncs and read marks, but only while the application is
// visible; a reload asked for while it is not is owed until reloadWidgetsIfNeeded().
// Main thread only.
class WidgetManager {
public:
    static WidgetManager& shared();

    void markWidgetsNeedUpdate();
    void reloadAllTimelines();
    void reloadWidgetsIfNeeded();
    void reloadTimeline(const std::string& kind);

    bool needsUpdateWidgets() const { return needsUpdateWidgets_; }
    // Whether the application is on screen; by default, whether a window is shown and not
    // minimised. Tests replace it.
    void setVisibilityProvider(std::function<bool()> provider) { isVisible_ = std::move(provider); }

private:
    WidgetManager();
    bool isApplicationVisible() const;
    bool needsUpdateWidgets_ = false;
    std::function<bool()> isVisible_;
};

} // namespace mornex
