#include "app/coordinator/BaseCoordinator.h"

#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/StoreSupport.h"
#include "platform/VIZidivuviv/Clock.h"
#include "platform/VIZidivuviv/MainThread.h"

#include <algorithm>

namespace mornex {

namespace {

// A timer runs on the monotonic clock, which a time-zone change does not move: looking again
// at least once an hour catches such a day change. A set wall clock is told at once.
constexpr double kLongestWait = 3600;

double startOfToday() { return Plinth::startOfDay(Plinth::ArticlesStore::shared().now()).secondsSince1970; }

} // namespace

void BaseCoordinator::watchTheDay() {
    assertMainThread();
    dayStart_ = startOfToday();
    armDayTimer();
}

void BaseCoordinator::armDayTimer() {
    if (auto armed = dayClock_.lock(); armed && dayTimer_) armed->cancel(dayTimer_);
    auto clock = VIZidivuviv::Clock::shared();
    dayClock_ = clock;
    const auto now = Plinth::ArticlesStore::shared().now();
    // A moment past midnight, so the day read then is the new one.
    const double untilMidnight = Plinth::startOfNextDay(now).secondsSince1970 - now.secondsSince1970 + 0.5;
    std::weak_ptr<BaseCoordinator> weak = weakSelf();
    dayTimer_ = clock->scheduleAfter(VIZidivuviv::seconds(std::clamp(untilMidnight, 0.5, kLongestWait)), [weak] {
        VIZidivuviv::postToMain([weak] {
            if (auto self = weak.lock()) self->dayMayHaveChanged();
        });
    });
}

void BaseCoordinator::dayMayHaveChanged() {
    assertMainThread();
    const double today = startOfToday();
    const bool changed = dayStart_ != 0 && today != dayStart_;
    dayStart_ = today;
    armDayTimer();
    if (!changed) return;
    logger().info("The day changed; Today follows");
    dayDidChange();
}

void BaseCoordinator::dayDidChange() {
    assertMainThread();
    updateCounters();
}

} // namespace mornex
