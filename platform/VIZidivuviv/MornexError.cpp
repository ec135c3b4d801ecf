/*
 * Builds the application's errors, turns exceptions into text and ends the process on fatal
 * states.
 */
#include "platform/VIZidivuviv/MornexError.h"

#include <cstdio>
#include <cstdlib>

namespace mornex {

MornexError makeError(const std::string& message, long long code) {
    return MornexError(kMornexErrorDomain, code, message);
}

std::string errorDescription(const std::exception& e) {
    return e.what();
}

std::string errorDescription(std::exception_ptr e) {
    // Rethrowing a null pointer is undefined behaviour, so no error gives an empty text.
    if (!e) return {};
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "Unknown error";
    }
}

void fatal(const std::string& message) {
    std::fprintf(stderr, "Fatal error: %s\n", message.c_str());
    // Flushed first because abort need not write out buffered output.
    std::fflush(stderr);
    std::abort();
}

} // namespace mornex
