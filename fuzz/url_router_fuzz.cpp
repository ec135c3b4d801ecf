// URL router: any text in; the router must not crash, must answer an x-callback request at
// most once, and may only ever open a reply to an address it allows.

#include "app/shell/HVURLHandler.h"
#include "fuzz/FuzzSupport.h"
#include "platform/VIZidivuviv/MainThread.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Guards opened, which the router's openURL callback fills and the fuzz entry clears and reads.
std::mutex mutex;
std::vector<std::string> opened;

// An empty string counts as blank, since all_of holds for an empty range. Taking unsigned char
// keeps isspace defined for bytes above 127.
bool blank(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
}

void setUp() {
    auto& router = mornex::HVURLHandler::shared();
    router.openURL = [](const std::string& url) {
        std::lock_guard lock(mutex);
        opened.push_back(url);
    };
    // One scheme is known, so inputs can reach both the accepted and the refused side of the
    // check.
    router.isRegisteredScheme = [](const std::string& scheme) { return scheme == "caller"; };
    // Actions shaped like the application's: handlers answer once, success or error.
    for (const char* name : {"addFeed", "feed", "smartFolder", "article"}) {
        router.registeredActions.insert(
            {name,
             [](const mornex::CallbackParameters& params, const mornex::HVURLHandler::Address& success,
                const mornex::HVURLHandler::Address&, const mornex::HVURLHandler::Address& error) {
                 // No parameters gives the error reply and anything else the success reply, so one
                 // call never asks for both.
                 if (params.empty()) {
                     mornex::HVURLHandler::shared().openErrorPath(error, 404, "missing");
                     return false;
                 }
                 mornex::HVURLHandler::shared().openSuccessPath(success, "true");
                 return true;
             },
             [](const std::string&, const std::vector<std::string>& path) {
                 // The abort makes a blank path segment a finding: the router has to drop such
                 // segments before it asks whether a path fits.
                 for (const auto& segment : path)
                     if (segment.empty() || blank(segment)) std::abort();
                 return !path.empty();
             }});
    }
    // These two have no handler and accept any path, which takes the router through its case for
    // an action with a null handler.
    for (const char* name : {"auth", "appleIDAuth"})
        router.registeredActions.insert({name, nullptr, [](const std::string&, const std::vector<std::string>&) { return true; }});
    mornex::HVURLHandler::SpecialSchemeHandler scheme{[](const std::string& path) { return !path.empty() && path[0] == 'h'; }};
    router.specialSchemeHandlers = {{"feed", scheme}, {"feeds", scheme}, {"rss", scheme}};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    mornex::fuzz::initialize();
    mornex::fuzz::startMainQueue();
    // The static's initialiser runs setUp() once per process, on the main queue; the comma
    // expression only supplies a value to store.
    static const bool ready = (VIZidivuviv::runOnMainQueueWithoutDeadlocking([] { setUp(); }), true);
    (void)ready;
    {
        // Replies to the previous input must go first, or they would count against this one.
        std::lock_guard lock(mutex);
        opened.clear();
    }
    const std::string url(mornex::fuzz::text(data, size));
    mornex::HVURLHandler::shared().handle(url);
    VIZidivuviv::runOnMainQueueWithoutDeadlocking([] {});  // replies are opened in a later turn
    std::lock_guard lock(mutex);
    if (opened.size() > 1) mornex::fuzz::mismatch("more than one reply", url, opened[0] + " / " + opened[1]);
    // Checked after the fact against the router's own rule, so a reply that skipped the rule on
    // its way out shows up here.
    for (const auto& reply : opened) {
        if (!mornex::HVURLHandler::shared().isAllowedReplyAddress(reply)) mornex::fuzz::mismatch("reply to a refused address", url, reply);
    }
    return 0;
}
