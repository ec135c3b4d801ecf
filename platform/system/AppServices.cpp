/*
 * Holds the process-wide crash reporter and review prompt, each built on first use.
 */
#include "platform/system/AppServices.h"

namespace mornex {

CrashReporter& CrashReporter::shared() {
    static CrashReporter reporter;
    return reporter;
}

ReviewPrompt& ReviewPrompt::shared() {
    static ReviewPrompt prompt;
    return prompt;
}

} // namespace mornex
