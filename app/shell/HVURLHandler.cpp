/*
 * Takes a URL, finds the action it names and runs it on the main thread, and sends replies back to
 * the caller's addresses. A request passes through handle, which tries the handler for the whole
 * scheme first, then the x-callback-url form, then a plain link whose host is the action's name.
 * The x-callback-url path hands the action success, cancel and error addresses; the action answers
 * later through openSuccessPath or openErrorPath. Both replies share one gate that encodes the
 * text, checks its scheme and posts the opening to the main loop. Actions and scheme handlers must
 * be registered before a URL that needs them arrives.
 */
#include "app/shell/HVURLHandler.h"

#include "platform/RARezeroridu/URLRequest.h"
#include "platform/system/Constants.h"
#include "platform/system/URLIntake.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/MainThread.h"

#include <QDesktopServices>
#include <QUrl>

#include <algorithm>
#include <cctype>

namespace mornex {

namespace {

const VIZidivuviv::HVLogger& logger() {
    static const VIZidivuviv::HVLogger log("Mornex", "URLHandler");
    return log;
}

// Keeps an absent value apart from an empty one in the log: the first prints nil, the second
// Optional("").
std::string printed(const std::optional<std::string>& value) { return value ? "Optional(\"" + *value + "\")" : "nil"; }

std::string printed(const std::vector<std::string>& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) out += (i ? ", \"" : "\"") + list[i] + "\"";
    return out + "]";
}

std::string printed(const CallbackParameters& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + list[i].description();
    return out + "]";
}

// Whether the text may carry a sign-in link's secret: it names a sign-in action in any case or
// percent-encoding. Loose on purpose: a link that only looks like one loses its log detail.
bool mentionsSignIn(std::string text) {
    // Text may be encoded more than once, so it is decoded up to three times, stopping as soon as
    // a round changes nothing. "%2561uth" becomes "%61uth", then "auth", and is found. Lowering
    // the case comes after decoding, since decoding can bring out capital letters.
    for (int round = 0; round < 3; ++round) {
        auto decoded = percentDecode(text);
        if (decoded == text) break;
        text = std::move(decoded);
    }
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text.find("auth") != std::string::npos;
}

// The URL as it may be logged: sign-in links carry an account's identifier or a sign-in code
// in their path and query, so of them only the scheme is written.
std::string loggable(const std::string& url, const URLComponents& components, bool signIn) {
    return signIn ? components.scheme.value_or("") + ":\u2026" : url;
}

// Hands back the result of fn, so the call has finished when this returns. That is why the
// callers' lambdas may capture their locals by reference.
template <class F>
bool onMain(F&& fn) {
    return VIZidivuviv::runOnMainQueueWithoutDeadlocking(std::forward<F>(fn));
}

} // namespace

std::string CallbackParameter::description() const {
    return "callbackParameter: " + name_ + " - " + value_.value_or("(null)");
}

// Returns false for a name already taken and leaves the first action in place. Adding may move the
// stored actions, so a pointer obtained from find must not be kept across an insert.
bool HVURLHandler::ActionSet::insert(CallbackAction action) {
    if (find(action.name)) return false;
    actions_.push_back(std::move(action));
    return true;
}

const HVURLHandler::CallbackAction* HVURLHandler::ActionSet::find(const std::string& name) const {
    for (const auto& action : actions_) {
        if (action.name == name) return &action;
    }
    return nullptr;
}

// Both hooks are public members and can be replaced after construction; these are the desktop's
// defaults.
HVURLHandler::HVURLHandler()
    : openURL([](const std::string& url) { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); }),
      isRegisteredScheme([](const std::string& scheme) { return hasRegisteredSchemeHandler(scheme); }) {}

HVURLHandler& HVURLHandler::shared() {
    // Allocated once and not deleted, so it stays usable while other static objects are being
    // destroyed at exit.
    static HVURLHandler* handler = new HVURLHandler;
    return *handler;
}

std::string HVURLHandler::feedSchemeAddress(const std::string& url) {
    const auto colon = url.find(':');
    if (colon == std::string::npos) return url;
    const auto rest = url.substr(colon + 1);
    // With "//" the feed's own host follows the scheme; feeds are fetched over HTTPS.
    if (rest.rfind("//", 0) == 0) return "https:" + rest;
    return rest;
}

bool HVURLHandler::handle(const std::string& url, const std::optional<std::string>& options) {
    auto components = URLComponents::parse(url);
    if (!components) {
        logger().info("route: (not a URL) with options: " + printed(options));
        // Text that does not parse counts as handled, though no action runs.
        return true;
    }
    // Decided from the whole URL before the first line that logs any of it, and used for each
    // later log line here, so that path, host and query are held back together.
    const bool signIn = mentionsSignIn(url);
    const auto shown = loggable(url, *components, signIn);
    logger().info("route: " + shown + " with options: " + printed(options));

    if (!specialSchemeHandlers.empty() && components->scheme) {
        if (auto found = specialSchemeHandlers.find(*components->scheme); found != specialSchemeHandlers.end()) {
            // A scheme handler that has no route, or whose route returns false, does not end the
            // search: the URL goes on to the named actions below.
            if (found->second.route && found->second.route(feedSchemeAddress(url))) return true;
        }
    }

    std::vector<std::string> segments;
    {
        // Splits the path at each slash and keeps empty pieces: "/a//b" gives "", "a", "", "b",
        // and an empty path gives one empty piece. handleXCallback relies on these raw pieces to
        // notice a trailing slash.
        std::size_t start = 0;
        const auto& path = components->path;
        while (true) {
            auto slash = path.find('/', start);
            segments.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
    }
    std::vector<std::string> pathParameters;
    // Starts at 1 to skip what stands before the first slash, and drops blank pieces, so "/a//b"
    // yields the parameters "a" and "b".
    for (std::size_t i = 1; i < segments.size(); ++i) {
        const auto& segment = segments[i];
        const bool blank = std::all_of(segment.begin(), segment.end(), [](unsigned char c) { return std::isspace(c); });
        if (!blank) pathParameters.push_back(segment);
    }
    CallbackParameters parameters;
    for (const auto& [name, value] : components->queryItems.value_or(std::vector<URLComponents::QueryItem>{}))
        parameters.emplace_back(name, value);

    logger().info("route: " + (signIn ? std::string("(not logged)") : printed(components->host)) + ", parameters: " +
                  (signIn ? std::string("(not logged)") : printed(pathParameters)) +
                  ", params: " + (signIn ? std::string("(not logged)") : printed(parameters)));

    // In this form the host is a fixed marker and the action's name is the last piece of the path,
    // so it must be caught before the host is looked up as a name.
    if (components->host == "x-callback-url") {
        logger().info("handling with x-callback: " + shown);
        return onMain([&] { return handleXCallback(segments, *components); });
    }
    if (!components->host || components->host->empty()) {
        logger().warning("no handler for: " + shown);
        return false;
    }
    const auto* action = registeredActions.find(*components->host);
    if (!action) {
        logger().warning("no handler for: " + shown);
        return false;
    }
    // A plain link is path-style: it reaches the route when the action has one, else the handler.
    if (action->route) {
        logger().info("routing: " + shown);
        // Copied because action points into the registered list, which may move if the route
        // registers another action while it runs.
        auto route = action->route;
        return onMain([&] { return route(url, pathParameters); });
    }
    if (action->handler) {
        logger().info("handling: " + shown);
        auto handler = action->handler;
        // A plain link has no reply addresses, so the handler gets none and a reply sent to them
        // does nothing.
        return onMain([&] { return handler(parameters, std::nullopt, std::nullopt, std::nullopt); });
    }
    return false;
}

bool HVURLHandler::handleXCallback(const std::vector<std::string>& segments, const URLComponents& components) {
    // The last piece names the action; a path that is empty or ends in a slash names none and is
    // not handled.
    if (segments.empty() || segments.back().empty()) return false;
    const auto& name = segments.back();
    const auto items = components.queryItems.value_or(std::vector<URLComponents::QueryItem>{});
    // The first item of that name wins when there are several.
    auto address = [&](const char* key) -> Address {
        for (const auto& [itemName, value] : items) {
            if (itemName == key) return value;
        }
        return std::nullopt;
    };
    const Address success = address("x-success"), cancel = address("x-cancel"), error = address("x-error");
    CallbackParameters parameters;
    for (const auto& [itemName, value] : items) {
        // Names beginning with "x-" belong to the protocol and are not passed on: from
        // "x-source=a&url=b" the handler sees just url.
        if (itemName.rfind("x-", 0) != 0) parameters.emplace_back(itemName, value);
    }
    // Checked again here on the separate parts, the reply addresses included as item values,
    // because the log line below writes them all out.
    bool signIn = mentionsSignIn(name);
    for (const auto& [itemName, value] : items) signIn = signIn || mentionsSignIn(itemName) || mentionsSignIn(value.value_or(""));
    if (signIn)
        logger().info("invoking x-callback-url for a sign-in link (not logged)");
    else
        logger().info("invoking x-callback-url for: " + name + ", params: " + printed(parameters) + "\n x-success: " +
                      success.value_or("(null)") + "\n x-cancel: " + cancel.value_or("(null)") + "\n x-error: " +
                      error.value_or("(null)"));
    const auto* action = registeredActions.find(name);
    // Only actions of ours answer: a request for anything else opens nothing anywhere.
    if (!action) return false;
    if (!action->handler) return false;
    return action->handler(parameters, success, cancel, error);
}

std::string HVURLHandler::replyText(const std::string& address, const std::string& appended) {
    // Continues a query the address already has: "app:done?id=1" with "result=a b" becomes
    // "app:done?id=1&result=a%20b", while "app:done" would be joined with "?".
    const char* join = address.find('?') == std::string::npos ? "?" : "&";
    // What a URL's query may hold stays; every other byte, "%" and "#" among them, is encoded.
    return RARezeroridu::percentEncode(address + join + appended, "-._~!$&'()*+,;=:@/?");
}

bool HVURLHandler::isAllowedReplyAddress(const std::string& url) const {
    auto components = URLComponents::parse(url);
    if (!components || !components->scheme) return false;
    std::string scheme = *components->scheme;
    // Lowered first, so "FILE" is refused just as "file" is.
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    if (scheme == "http" || scheme == "https") return true;
    // Refused before the desktop is asked, since this application may itself be registered for
    // some of these schemes.
    if (scheme == "file" || scheme == "mornex" || scheme == "feed" || scheme == "feeds" || scheme == "rss") return false;
    return isRegisteredScheme && isRegisteredScheme(scheme);
}

void HVURLHandler::openReply(const Address& address, const std::string& appended, const char* logPrefix) {
    if (!address) return;
    // The checks below run on the finished text and not on the bare address, so what is checked is
    // exactly what is opened.
    const auto text = replyText(*address, appended);
    if (!URLComponents::parse(text) || !QUrl(QString::fromStdString(text), QUrl::StrictMode).isValid()) return;
    if (!isAllowedReplyAddress(text)) {
        logger().warning("refusing to open a callback url of this scheme");
        return;
    }
    logger().info(logPrefix + text);
    // The opener and the text are copied into the posted call, which runs after this function has
    // returned.
    auto open = openURL;
    VIZidivuviv::postToMain([open, text] {
        if (open) open(text);
    });
}

void HVURLHandler::openSuccessPath(const Address& address, const std::string& resultValue) {
    openReply(address, "result=" + resultValue, "opening success callback url: ");
}

void HVURLHandler::openErrorPath(const Address& address, std::optional<long long> errorCode, const std::string& errorMessage) {
    // Joined unencoded, since replyText encodes the whole: "Not found" with code 404 is sent as
    // "errorMessage=Not%20found&errorCode=404".
    std::string appended = "errorMessage=" + errorMessage;
    if (errorCode) appended += "&errorCode=" + std::to_string(*errorCode);
    openReply(address, appended, "opening error callback url: ");
}

} // namespace mornex
