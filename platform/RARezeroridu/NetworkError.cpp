/*
 * Turns libcurl result codes and arbitrary exceptions into the one error type that callers handle.
 * Transport failures get a readable message by group, with the negated libcurl code kept so that
 * causes sharing a message can still be told apart. Errors already of that type pass through with
 * their domain and code; others are wrapped under code 0.
 */
#include "platform/RARezeroridu/NetworkError.h"

#include <curl/curl.h>

namespace RARezeroridu {

// Expects the positive libcurl code: 28, a time-out, becomes code -28 in the URL error domain.
mornex::MornexError urlError(int curlCode) {
    std::string message;
    switch (curlCode) {
    case CURLE_COULDNT_CONNECT: message = "Could not connect to the server."; break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: message = "A server with the specified hostname could not be found."; break;
    case CURLE_OPERATION_TIMEDOUT: message = "The request timed out."; break;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE: message = "The network connection was lost."; break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE: message = "A secure connection to the server could not be made."; break;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: message = "The address is not a valid URL."; break;
    case CURLE_ABORTED_BY_CALLBACK: message = "The request was cancelled."; break;
    case CURLE_TOO_MANY_REDIRECTS: message = "The server redirected too many times."; break;
    case CURLE_BAD_CONTENT_ENCODING: message = "The server's reply could not be decoded."; break;
    default:
        // Codes without a wording of their own, such as 63 for a reply over the size limit, use
        // libcurl's text.
        message = std::string("The request failed: ") + curl_easy_strerror(static_cast<CURLcode>(curlCode)) + ".";
        break;
    }
    return mornex::MornexError(kURLErrorDomain, -curlCode, message);
}

mornex::MornexError networkErrorOrError(std::exception_ptr error) {
    // Must come first, because rethrowing a null exception_ptr is undefined.
    if (!error) return mornex::MornexError(mornex::kMornexErrorDomain, 0, "Unknown error");
    try {
        // Rethrowing is the way to learn what type an exception_ptr holds. The specific handler
        // stands before the general one, since the first match wins.
        std::rethrow_exception(error);
    } catch (const mornex::MornexError& e) {
        return e;
    } catch (const std::exception& e) {
        return networkErrorOrError(e);
    } catch (...) {
        // Something not derived from std::exception was thrown, so there is no text to take over.
        return mornex::MornexError(mornex::kMornexErrorDomain, 0, "Unknown error");
    }
}

mornex::MornexError networkErrorOrError(const std::exception& error) {
    // The static type is only the base, so the cast looks at the real object; without it a domain
    // and code already set would be lost.
    if (auto* e = dynamic_cast<const mornex::MornexError*>(&error)) return *e;
    return mornex::MornexError(mornex::kMornexErrorDomain, 0, error.what());
}

} // namespace RARezeroridu
