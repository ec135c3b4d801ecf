#pragma once

#include <string>
#include <vector>

namespace mornex {

// What the coordinator asks of the read task (registered as "Reads"): queue read and
// unread marks for the service. Called on the main thread; never fails.
class ReadQueue {
public:
    virtual ~ReadQueue() = default;
    virtual void queueArticlesRead(const std::vector<std::string>& identifiers) = 0;
    virtual void queueArticlesUnread(const std::vector<std::string>& identifiers) = 0;
};

} // namespace mornex
