#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace RARezeroridu {

// Header fields in the order they were added. Names compare without regard to case.
class HTTPHeaders {
public:
    HTTPHeaders() = default;
    HTTPHeaders(std::initializer_list<std::pair<std::string, std::string>> fields);

    std::optional<std::string> value(std::string_view name) const;
    bool contains(std::string_view name) const;
    // Replaces every value under `name` (keeps the position of the first one).
    void set(const std::string& name, const std::string& value);
    // Adds a value; an existing value under the same name gets ", value" appended,
    // so a header is never sent twice.
    void add(const std::string& name, const std::string& value);
    void remove(std::string_view name);

    const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }
    bool empty() const { return fields_.empty(); }
    std::size_t size() const { return fields_.size(); }

private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

bool equalsIgnoringCase(std::string_view a, std::string_view b);

// Percent-encodes every byte but ASCII letters, digits and the characters of `keep`
// (by default the other unreserved characters).
std::string percentEncode(std::string_view text, std::string_view keep = "-._~");

// One request as it leaves the session (after the request modifier ran).
struct URLRequest {
    std::string url;
    std::string httpMethod = "GET";
    HTTPHeaders headers;
    std::optional<std::string> httpBody;
    // A request other than GET or HEAD that changes nothing on the server: it may go out on a
    // live connection, and so be sent again should that connection turn out to be dead.
    bool safeToSendTwice = false;

    void addValue(const std::string& value, const std::string& field) { headers.add(field, value); }
    void setValue(const std::string& value, const std::string& field) { headers.set(field, value); }
    std::optional<std::string> value(std::string_view field) const { return headers.value(field); }
};

// The final response of an exchange (after redirects).
struct HTTPURLResponse {
    std::string url;
    long statusCode = 0;
    HTTPHeaders headers;

    std::optional<std::string> value(std::string_view field) const { return headers.value(field); }
};

// Seconds a "Retry-After" value asks the client to wait: delay-seconds ("120") or an HTTP
// date, measured from `now` (a date already past is 0). Nothing for any other text.
std::optional<double> retryAfterSeconds(std::string_view value, std::chrono::system_clock::time_point now);

// The standard reason phrase of an HTTP status, lower case ("not found", "unauthorized");
// "server error" / "client error" / "redirected" / "informational" / "success" for codes
// without a phrase of their own.
std::string localizedStringForStatusCode(long statusCode);

} // namespace RARezeroridu
