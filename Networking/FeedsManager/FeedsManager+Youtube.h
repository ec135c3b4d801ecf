#pragma once

// Turning a video channel's page address into the channel's feed address. These need no
// client instance: the page is loaded unsigned through the plain session.

#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace mornex {

// The channel's feed URL for a channel page address. /channel/<id> addresses are converted
// by rule; /c/, /user/ and handle (@) addresses through the page. Throws
// FeedsManagerError::general for addresses that are not acceptable, MornexError 500 when the
// page yields no feed link, and the transport error when the page cannot be loaded.
std::string youtubeFeedURL(const std::string& url);

// Loads `originalURL` and answers the feed link the page announces.
std::string getYoutubeCannonicalID(const std::string& originalURL);

// Runs youtubeFeedURL on a worker thread and hands the outcome to `completion` there.
void youtubeFeedURL(const std::string& url,
                    std::function<void(std::optional<std::string> feedURL, std::exception_ptr error)> completion);

} // namespace mornex
