#pragma once

#include "platform/system/ObservationToken.h"

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace mornex {

struct Notification {
    std::string name;
    std::any object;
    std::map<std::string, std::any> userInfo;
};

// In-process notifications by name. Observers run on the posting thread, in the order
// they were added; an observer may remove itself or others while being called.
class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    void post(const std::string& name, std::any object = {}, std::map<std::string, std::any> userInfo = {});

    // Observes every notification of `name`, from any object, while the token lives.
    ObservationToken addObserver(const std::string& name, Handler handler);

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace mornex
