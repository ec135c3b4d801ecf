#pragma once

#include <exception>
#include <string>

namespace mornex {

// The one error type of the application. `message` is the localized description
// shown to the user; `domain` and `code` say where it came from.
class MornexError : public std::exception {
public:
    MornexError(std::string domain, long long code, std::string message)
        : domain_(std::move(domain)), code_(code), message_(std::move(message)) {}

    const std::string& domain() const noexcept { return domain_; }
    long long code() const noexcept { return code_; }
    const std::string& message() const noexcept { return message_; }
    const std::string& localizedDescription() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

    bool operator==(const MornexError& other) const {
        return domain_ == other.domain_ && code_ == other.code_ && message_ == other.message_;
    }

private:
    std::string domain_;
    long long code_;
    std::string message_;
};

inline constexpr const char* kMornexErrorDomain = "Mornex";

// An error of the domain "Mornex" whose description is `message`.
MornexError makeError(const std::string& message, long long code);

// The description of any exception, for logs and alerts.
std::string errorDescription(const std::exception& e);
std::string errorDescription(std::exception_ptr e);

// Impossible states end the program with this message; nothing else aborts.
[[noreturn]] void fatal(const std::string& message);

} // namespace mornex
