#pragma once

// A video of the video site as a playable stream: reads the site's watch page and the
// player description embedded in it. The operations block and throw: call them off the
// main thread.

#include <exception>
#include <optional>
#include <string>

namespace mornex {

enum class TUExtractorErrorCase {
    cantExtractVideoID,
    cantConstructRequestURL,
    noDataInResponse,
    cantConvertDataToString,
    cantExtractFromStreamMap,
    unknown,
};

class TUExtractorError : public std::exception {
public:
    explicit TUExtractorError(TUExtractorErrorCase c) : case_(c) {}
    TUExtractorErrorCase errorCase() const { return case_; }
    const char* what() const noexcept override;
    bool operator==(const TUExtractorError& o) const { return case_ == o.case_; }

private:
    TUExtractorErrorCase case_;
};

class TUExtractor {
public:
    struct VideoInfo {
        std::string url;
        std::optional<std::string> coverImage;
        bool isShorts = false;
    };

    static TUExtractor& shared();

    // A video id, optionally followed by "?" and further parameters.
    VideoInfo extract(const std::string& text) const;
    VideoInfo requestInfo(const std::string& videoID) const;
    VideoInfo parsePlayerResponse(const std::string& page) const;

    // Where the watch page is served: the video site unless set (tests use a local server).
    void setSiteBaseURL(std::string base) { base_ = std::move(base); }
    const std::string& siteBaseURL() const { return base_; }

private:
    std::string base_ = "https://www.youtube.com";
};

} // namespace mornex
