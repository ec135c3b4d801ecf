#pragma once

#include <string>

namespace mornex {

// A date relative to now in words, as rows show it: the largest whole unit that fits,
// "3 hours ago", "1 day ago", "in 2 minutes", "in 0 seconds" for now itself.
class RelativeDateFormatter {
public:
    // The one formatter every row shares.
    static const RelativeDateFormatter& shared();

    std::string localizedString(double dateSeconds, double nowSeconds) const;
};

} // namespace mornex
