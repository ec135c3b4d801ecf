// A service reply from arbitrary bytes ("<status>\n", header lines, a blank line, the body)
// through the client's reading of it, without a network: every outcome is a value or a
// MornexError that the client's classification places, never another exception or a crash.

#include "Networking/FeedsManager/FeedsManager+SmartFolders.h"
#include "Networking/FeedsManager/FeedsManagerRequestSupport.h"
#include "fuzz/FuzzSupport.h"
#include "platform/RARezeroridu/URLRequest.h"
#include "records/FeedDirectoryRecords.h"
#include "records/ResponseRecords.h"
#include "records/TUDTOChangeSet.h"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <iostream>

namespace {

using namespace mornex;

// Owns copies of everything, so it does not depend on the fuzzer's buffer.
struct Input {
    RARezeroridu::HTTPURLResponse response;
    std::string body;
};

// Example: "404\r\nRetry-After: 5\r\n\r\nhi" gives status 404, the header Retry-After with value
// "5", and the body "hi".
Input split(std::string_view text) {
    Input in;
    // Takes the next line off the front of `text`, without its \n or \r\n. Once the text is used
    // up it returns an empty line, which also ends the header loop.
    auto line = [&]() {
        const auto end = text.find('\n');
        std::string_view l = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        return l;
    };
    const auto status = line();
    // Reads leading digits only, so "200 OK" gives 200. Without a number, or with one out of
    // range, statusCode keeps its initial value.
    std::from_chars(status.data(), status.data() + status.size(), in.response.statusCode);
    for (auto header = line(); !header.empty(); header = line()) {
        const auto colon = header.find(':');
        // A line without a colon is dropped and the headers go on; only an empty line ends them.
        if (colon == std::string_view::npos) continue;
        auto value = header.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        in.response.headers.add(std::string(header.substr(0, colon)), std::string(value));
    }
    // Whatever follows the blank line is the body, line breaks included.
    in.body = std::string(text);
    return in;
}

// Runs one reading of the reply; only MornexError may leave it, and it must classify.
template <class F>
void read(const char* what, F&& fn) {
    // The handler order matters: the second one takes any other standard exception and turns it
    // into an abort, which the fuzzer records.
    try {
        fn();
    } catch (const MornexError& e) {
        (void)classify(e);
    } catch (const std::exception& e) {
        std::cerr << what << ": not a MornexError: " << e.what() << "\n";
        std::abort();
    }
}

} // namespace

// Every reading gets the same body whatever the status, and each has its own read call, so an
// error in one does not keep the later ones from running.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::initialize();
    const Input in = split(fuzz::text(data, size));
    const long status = in.response.statusCode;
    // The second check runs only if the first one lets the status pass.
    read("status", [&] {
        requests::refuseFailedService(status);
        requests::requireSuccessStatus(status);
    });
    (void)in.response.value("Content-Type");

    // Ids as the service's: past 2^53, of 19 digits, the largest.
    const std::vector<std::int64_t> sent = {9007199254740993, 1000000000000000000, 9223372036854775807};
    read("json", [&] { (void)requests::parseJSON(in.body); });
    read("marks", [&] { (void)requests::refusedMarks(in.body, sent); });
    // The wait is computed only when the header is present.
    if (auto wait = in.response.value("Retry-After"))
        (void)RARezeroridu::retryAfterSeconds(*wait, std::chrono::system_clock::now());
    read("status reply", [&] { (void)requests::replyStatus(in.body, true); });
    read("opml", [&] { (void)requests::isOPML(in.body); });
    read("change set", [&] { (void)requests::decodeReply<TUDTOChangeSet>(in.body); });
    read("feeds set", [&] { (void)requests::decodeReply<TUDTOFeedsSet>(in.body); });
    read("bookmark", [&] { (void)requests::decodeReply<MarkBookmarkItem>(in.body); });
    read("push list", [&] { (void)requests::int64List(requests::parseJSON(in.body)); });
    read("smart folder", [&] { (void)requests::decodeReply<SmartFolderResponse>(in.body); });
    // The reply is a list of records, so the reader is set up here with the element's record name.
    read("smart folder list", [&] {
        coding::Reader reader(DateStrategy::iso8601, SmartFolderResponse::recordName);
        (void)coding::decodeValue<std::vector<SmartFolderResponse>>(requests::parseJSON(in.body), reader);
    });
    read("directory record", [&] { (void)requests::decodeReply<FeedRecommendation>(in.body); });
    read("settings", [&] { (void)requests::decodeReply<AppSettings>(in.body); });
    return 0;
}
