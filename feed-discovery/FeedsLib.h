#pragma once

#include "platform/system/Settings.h"
#include "records/FeedDirectoryRecords.h"

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace RARezeroridu { class HVURLSession; }

namespace mornex {

// Client of the public feed directory: topic recommendations and feed search by address.
// Each call returns at once; its completion runs later on the main thread with either an
// error or a reply. Make clients with std::make_shared (or use `shared()`): a reply that
// arrives after the client is gone may be dropped.
class FeedsLib : public std::enable_shared_from_this<FeedsLib> {
public:
    template <class Reply>
    using Completion = std::function<void(std::exception_ptr error, std::optional<Reply> reply)>;

    static std::shared_ptr<FeedsLib> shared();

    // The directory's API origin and the search proxy's origin (scheme and host, no path).
    static const SettingKey<std::string>& directOriginSetting();
    static const SettingKey<std::string>& proxyOriginSetting();

    // The fixed browser identification every request carries.
    static const char* const kUserAgent;

    FeedsLib();
    virtual ~FeedsLib();

    std::optional<std::string> baseProxyURL;
    std::optional<std::string> baseDirectURL;

    virtual void getRecommendations(const std::string& topic, const std::optional<std::string>& locale,
                                    bool viaProxy, Completion<RecommendationsResponse> completion = {});
    virtual void searchFeeds(const std::string& url, bool viaProxy,
                             Completion<FeedInfoResponse> completion = {});

    // The percent-encoding of the search address as one query value (upper-case hex).
    static std::string encodeSearchQuery(const std::string& absoluteText);

protected:
    // Made on first use, then kept.
    std::shared_ptr<RARezeroridu::HVURLSession> session();

private:
    template <class Reply>
    void send(const std::string& pathAndQuery, bool viaProxy, Completion<Reply> completion);

    std::mutex sessionMutex_;
    std::shared_ptr<RARezeroridu::HVURLSession> session_;
};

} // namespace mornex
