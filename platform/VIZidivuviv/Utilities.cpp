/*
 * Moves dates by calendar days and flattens an error with its nested causes into one loggable
 * text. The exception_ptr overload of betterCoreDataError rethrows to reach the object, then hands
 * it to the reference overload, which gathers the messages through collectMessages.
 */
#include "platform/VIZidivuviv/Utilities.h"

#include <QDateTime>

#include <string>

namespace VIZidivuviv {

Date addDays(Date date, int days) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(date.time_since_epoch());
    // Before 1970 the cast truncates toward zero, so this remainder is zero or negative; adding it
    // back is still exact.
    const auto rest = date.time_since_epoch() - ms;  // keep what QDateTime cannot hold
    const QDateTime moved = QDateTime::fromMSecsSinceEpoch(ms.count(), Qt::LocalTime).addDays(days);
    return Date(duration_cast<Date::duration>(milliseconds(moved.toMSecsSinceEpoch())) + rest);
}

namespace {

void collectMessages(const std::exception& e, std::string& out) {
    std::string message = e.what();
    if (message.empty()) message = "Unknown store error";
    if (!out.empty()) out += ": ";
    out += message;
    try {
        // Does nothing when no cause is nested, which ends the recursion.
        std::rethrow_if_nested(e);
    } catch (const std::exception& inner) {
        collectMessages(inner, out);
    } catch (...) {
        out += ": Unknown error";
    }
}

} // namespace

mornex::MornexError betterCoreDataError(const std::exception& error) {
    std::string text;
    collectMessages(error, text);
    std::string domain = "Store";
    long long code = 0;
    // Only the outermost error sets domain and code: a std::runtime_error "a" wrapping "b" gives
    // "a: b (Store error 0)".
    if (const auto* known = dynamic_cast<const mornex::MornexError*>(&error)) {
        domain = known->domain();
        code = known->code();
    }
    text += " (" + domain + " error " + std::to_string(code) + ")";
    return mornex::MornexError(domain, code, text);
}

mornex::MornexError betterCoreDataError(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return betterCoreDataError(e);
    } catch (...) {
    }
    return mornex::MornexError("Store", 0, "Unknown store error (Store error 0)");
}

} // namespace VIZidivuviv
