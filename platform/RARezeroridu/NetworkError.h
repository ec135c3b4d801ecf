#pragma once

#include "platform/VIZidivuviv/MornexError.h"

#include <exception>
#include <string>

namespace RARezeroridu {

// Transport failures: the code is the negated libcurl code (-7 refused, -28 timed out,
// -52 / -56 dropped, ...), the message says what happened in words a user understands.
inline constexpr const char* kURLErrorDomain = "URLError";
// A status the session itself refuses (404).
inline constexpr const char* kHTTPErrorDomain = "HTTPError";

mornex::MornexError urlError(int curlCode);

// The error as one MornexError for the user: a MornexError as it is, a transport failure
// worded as such, anything else with its description.
mornex::MornexError networkErrorOrError(std::exception_ptr error);
mornex::MornexError networkErrorOrError(const std::exception& error);

} // namespace RARezeroridu
