#pragma once

#include "platform/VIZidivuviv/MornexError.h"

#include <string>

namespace mornex {

// The client's own error: its description is the message.
class FeedsManagerError : public MornexError {
public:
    static constexpr const char* domainName = "FeedsManagerError";

    static FeedsManagerError general(std::string message) { return FeedsManagerError(std::move(message)); }

private:
    explicit FeedsManagerError(std::string message) : MornexError(domainName, 0, std::move(message)) {}
};

} // namespace mornex
