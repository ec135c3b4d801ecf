/*
 * Words the gap between two times, both in seconds, with one unit picked from a fixed table and
 * passed through localized(). The formatter holds no state, so one shared instance serves its
 * callers.
 */
#include "app/articles/RelativeDateFormatter.h"

#include "platform/system/Constants.h"

#include <QString>

#include <cmath>
#include <cstdint>

namespace mornex {

const RelativeDateFormatter& RelativeDateFormatter::shared() {
    static const RelativeDateFormatter formatter;
    return formatter;
}

std::string RelativeDateFormatter::localizedString(double dateSeconds, double nowSeconds) const {
    struct Unit {
        double seconds;
        const char* one;
        const char* many;
    };
    static const Unit units[] = {
        {365 * 86400.0, "year", "years"}, {30 * 86400.0, "month", "months"}, {7 * 86400.0, "week", "weeks"},
        {86400.0, "day", "days"},        {3600.0, "hour", "hours"},         {60.0, "minute", "minutes"},
        {1.0, "second", "seconds"},
    };
    const double delta = dateSeconds - nowSeconds;
    const double magnitude = std::fabs(delta);
    const Unit* unit = &units[6];
    // Largest unit first, so the first that fits wins: 90000 seconds back passes a day's 86400,
    // floors to 1 and gives "1 day ago". Below one second none fits and the preset seconds unit
    // gives 0, worded "in 0 seconds" even for a past time.
    for (const auto& u : units) {
        if (magnitude >= u.seconds) {
            unit = &u;
            break;
        }
    }
    const auto count = static_cast<std::int64_t>(std::floor(magnitude / unit->seconds));
    const std::string amount = std::to_string(count) + " " + localized(count == 1 ? unit->one : unit->many);
    const char* format = delta < 0 && count > 0 ? "%1 ago" : "in %1";
    return QString::fromStdString(localized(format)).arg(QString::fromStdString(amount)).toStdString();
}

} // namespace mornex
