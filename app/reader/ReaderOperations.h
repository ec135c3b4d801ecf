#pragma once

// The coordinator's content operations the reader uses, by article identifier only (records
// never cross threads). Completions run on the main thread.

#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace mornex {

class BaseCoordinator;

struct ReaderOperations {
    // Stores the article's full text (from the store when there, else from the service):
    // true when full-text content is stored for it.
    std::function<void(const std::string& identifier, std::function<void(bool, std::exception_ptr)>)>
        getFullTextAndExtrapolate;
    // Deletes the stored full text and turns the article's full-text flag off.
    std::function<void(const std::string& identifier, std::function<void(std::exception_ptr)>)> clearFullText;

    // The coordinator's operations; `coordinator` is asked at each call, on the main thread.
    static ReaderOperations over(std::function<std::shared_ptr<BaseCoordinator>()> coordinator);
};

} // namespace mornex
