#pragma once

#include "platform/VIZidivuviv/Clock.h"
#include "platform/VIZidivuviv/MornexError.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <vector>

namespace VIZidivuviv {

// Splits `items` into consecutive chunks of `size` items, the last one shorter. A size of
// 0 gives one chunk with everything; no items give no chunks.
template <class T>
std::vector<std::vector<T>> chunked(const std::vector<T>& items, std::size_t size) {
    std::vector<std::vector<T>> chunks;
    if (items.empty()) return chunks;
    if (size == 0) size = items.size();
    for (std::size_t start = 0; start < items.size(); start += size) {
        const std::size_t end = std::min(items.size(), start + size);
        chunks.emplace_back(items.begin() + static_cast<std::ptrdiff_t>(start), items.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return chunks;
}

// `date` moved by whole calendar days in the local time zone: the wall-clock time of day
// stays the same across daylight-saving changes.
Date addDays(Date date, int days);

// A store error with a description worth logging: the messages of the error and of the
// errors nested in it, joined by ": ", followed by the domain and code of the first.
mornex::MornexError betterCoreDataError(const std::exception& error);
mornex::MornexError betterCoreDataError(std::exception_ptr error);

} // namespace VIZidivuviv
