#pragma once

#include "app/shell/URLComponents.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mornex {

// One query item of a request: its name as written and its value (none without "=").
class CallbackParameter {
public:
    CallbackParameter(std::string name, std::optional<std::string> value) : name_(std::move(name)), value_(std::move(value)) {}
    const std::string& name() const { return name_; }
    const std::optional<std::string>& value() const { return value_; }
    std::string description() const;

private:
    std::string name_;
    std::optional<std::string> value_;
};

using CallbackParameters = std::vector<CallbackParameter>;

// Turns every URL handed to the application into an action: named actions with a handler
// for query-style (and x-callback-url) requests and a route for path-style links, and
// handlers for whole URL schemes. Handlers and routes run on the main thread.
class HVURLHandler {
public:
    using Address = std::optional<std::string>;
    struct CallbackAction {
        std::string name;
        // Parameters, then the success, cancel and error addresses.
        std::function<bool(const CallbackParameters&, const Address&, const Address&, const Address&)> handler;
        // The whole URL and its path parameters.
        std::function<bool(const std::string&, const std::vector<std::string>&)> route;
    };
    struct SpecialSchemeHandler {
        // Given the address the URL names (feedSchemeAddress).
        std::function<bool(const std::string& address)> route;
    };
    // Actions by name, in registration order; a name occurs at most once.
    class ActionSet {
    public:
        // Keeps the action already registered under the same name.
        bool insert(CallbackAction action);
        const CallbackAction* find(const std::string& name) const;
        std::size_t size() const { return actions_.size(); }
        const std::vector<CallbackAction>& actions() const { return actions_; }

    private:
        std::vector<CallbackAction> actions_;
    };

    static HVURLHandler& shared();

    ActionSet registeredActions;
    std::map<std::string, SpecialSchemeHandler> specialSchemeHandlers;

    // Whether the URL was handled.
    bool handle(const std::string& url, const std::optional<std::string>& options = std::nullopt);

    bool handleXCallback(const std::vector<std::string>& segments, const URLComponents& components);
    void openSuccessPath(const Address& address, const std::string& resultValue);
    void openErrorPath(const Address& address, std::optional<long long> errorCode, const std::string& errorMessage);

    // The address a feed-scheme URL names: the text after the scheme, query kept, with
    // "scheme://host/path" read as "https://host/path".
    static std::string feedSchemeAddress(const std::string& url);

    // The reply text for an address, encoded for a URL's query.
    static std::string replyText(const std::string& address, const std::string& appended);
    // Replies go only to web addresses and to schemes another application has registered;
    // never to files or to this application's own schemes.
    bool isAllowedReplyAddress(const std::string& url) const;

    // How a reply URL is opened (the desktop's handler by default); runs in a later turn of
    // the main loop.
    std::function<void(const std::string& url)> openURL;
    // Whether another application handles `scheme` (the desktop's scheme handlers by default).
    std::function<bool(const std::string& scheme)> isRegisteredScheme;

private:
    HVURLHandler();
    void openReply(const Address& address, const std::string& appended, const char* logPrefix);
};

} // namespace mornex
