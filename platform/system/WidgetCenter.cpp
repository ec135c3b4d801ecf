/*
 * Holds the process-wide widget centre behind one mutex, creating the recording layer on first
 * request, and keeps that layer's call list under a mutex of its own.
 */
#include "platform/system/WidgetCenter.h"

namespace mornex {

namespace {
std::mutex widgetCenterMutex;
std::shared_ptr<WidgetCenter>& sharedCenter() {
    static std::shared_ptr<WidgetCenter> center;
    return center;
}
} // namespace

std::shared_ptr<WidgetCenter> WidgetCenter::shared() {
    std::lock_guard lock(widgetCenterMutex);
    // Setting a null centre therefore acts as a reset: the next request makes a fresh one with no
    // calls recorded.
    if (!sharedCenter()) sharedCenter() = std::make_shared<UnavailableWidgetCenter>();
    return sharedCenter();
}

void WidgetCenter::setShared(std::shared_ptr<WidgetCenter> center) {
    std::lock_guard lock(widgetCenterMutex);
    sharedCenter() = std::move(center);
}

std::vector<std::string> UnavailableWidgetCenter::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void UnavailableWidgetCenter::record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

} // namespace mornex
