/*
 * Turns a video id into a stream address, an optional cover picture and a portrait flag. The
 * extract method trims the id, requestInfo fetches the watch page, and parsePlayerResponse cuts
 * the player description out of the page and reads it as JSON. Failures found on the way are
 * thrown as a TUExtractorError whose case names the stage, while JSON errors keep their own type.
 */
#include "app/reader/TUExtractor.h"

#include "platform/RARezeroridu/HVURLSession.h"
#include "platform/RARezeroridu/URLRequest.h"

#include <nlohmann/json.hpp>

#include <QString>
#include <QUrl>

namespace mornex {

const char* TUExtractorError::what() const noexcept {
    switch (case_) {
    case TUExtractorErrorCase::cantExtractVideoID: return "Couldn't extract video id from the url";
    case TUExtractorErrorCase::cantConstructRequestURL: return "Couldn't construct URL for youtube info request";
    case TUExtractorErrorCase::noDataInResponse: return "No data in youtube info response";
    case TUExtractorErrorCase::cantConvertDataToString: return "Couldn't convert response data to string";
    case TUExtractorErrorCase::cantExtractFromStreamMap:
        return "Couldn't extract url_encoded_fmt_stream_map from youtube response";
    case TUExtractorErrorCase::unknown: return "Unknown error occured";
    }
    // Reached only by a value outside the enumerators. The texts are literals, so the pointer
    // outlives the exception.
    return "Unknown error occured";
}

namespace {
constexpr const char* kMarker = "var ytInitialPlayerResponse =";

// Strict parsing alone would accept a relative address such as "/watch", so a scheme is required
// as well.
bool formsURL(const std::string& text) {
    if (text.empty()) return false;
    QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    return url.isValid() && !url.scheme().isEmpty();
}

// The query and fragment are cut first, since they may contain slashes:
// "/vi/abc/default.jpg?x=a/b" gives "default.jpg".
std::string lastPathComponent(const std::string& text) {
    std::string path = text.substr(0, text.find_first_of("?#"));
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The search resumes after the inserted text. Otherwise replacing "default.jpg" with
// "maxresdefault.jpg", which contains it, would never end. The text searched for must not be
// empty.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Decoding puts a replacement character where bytes are malformed, so encoding the result again no
// longer gives the same bytes.
bool isValidUTF8(const std::string& s) {
    QString decoded = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
    return decoded.toUtf8() == QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}
} // namespace

TUExtractor& TUExtractor::shared() {
    static TUExtractor extractor;
    return extractor;
}

// Only the part before the first "?" is kept: "abc?t=5" asks for "abc". What remains is taken as
// the id itself, so a full watch address is not reduced to its id here.
TUExtractor::VideoInfo TUExtractor::extract(const std::string& text) const {
    if (text.empty()) throw TUExtractorError(TUExtractorErrorCase::cantExtractVideoID);
    auto q = text.find('?');
    return requestInfo(q == std::string::npos ? text : text.substr(0, q));
}

TUExtractor::VideoInfo TUExtractor::requestInfo(const std::string& videoID) const {
    // The id goes into the query encoded, so it cannot change what is asked for.
    std::string address = base_ + "/watch?video_id=" + RARezeroridu::percentEncode(videoID) + "&bpctr=9999999999";
    if (!formsURL(address)) throw TUExtractorError(TUExtractorErrorCase::cantConstructRequestURL);
    // Built by the first request and reused by later ones; a static local is initialised once even
    // when several threads arrive together.
    static const std::shared_ptr<RARezeroridu::HVURLSession> session = [] {
        RARezeroridu::URLSessionConfiguration configuration;
        configuration.timeoutIntervalForRequest = 60;
        configuration.throwsOnNotFound = false;
        return std::make_shared<RARezeroridu::HVURLSession>(configuration);
    }();
    RARezeroridu::URLRequest request;
    request.url = address;
    request.httpMethod = "GET";
    request.setValue("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
                     "Version/17.0 Safari/605.1.15",
                     "User-Agent");
    auto reply = session->send(std::move(request));
    // Only an empty body is refused here. The reply's status is not looked at, so an error page
    // goes on to the parser and fails there if it lacks the marker.
    if (reply.data.empty()) throw TUExtractorError(TUExtractorErrorCase::noDataInResponse);
    return parsePlayerResponse(reply.data);
}

TUExtractor::VideoInfo TUExtractor::parsePlayerResponse(const std::string& page) const {
    if (page.empty() || !isValidUTF8(page)) throw TUExtractorError(TUExtractorErrorCase::cantConvertDataToString);
    // The description runs from the marker to the next closing script tag. Without the marker the
    // second search is skipped and the end stays npos, so one test covers both being absent.
    auto start = page.find(kMarker);
    auto end = start == std::string::npos ? std::string::npos : page.find("</script>", start);
    if (end == std::string::npos || end == start) throw TUExtractorError(TUExtractorErrorCase::cantExtractFromStreamMap);
    std::string text = replaceAll(page.substr(start, end - start), kMarker, "");
    // JSON allows no closing semicolon, but the script statement ends in one: the text ' {"a":1};'
    // becomes ' {"a":1}', and the leading blank is harmless to the parser.
    if (!text.empty() && text.back() == ';') text.pop_back();
    auto json = nlohmann::json::parse(text);  // a parse error is passed on
    if (!json.is_object()) throw TUExtractorError(TUExtractorErrorCase::cantExtractFromStreamMap);

    std::string cover;
    bool isShorts = false;
    if (auto t = json.find("thumbnail_url"); t != json.end() && t->is_string()) {
        cover = t->get<std::string>();
    } else {
        const nlohmann::json* list = nullptr;
        if (auto d = json.find("videoDetails"); d != json.end() && d->is_object())
            if (auto th = d->find("thumbnail"); th != d->end() && th->is_object())
                if (auto ths = th->find("thumbnails"); ths != th->end() && ths->is_array() && !ths->empty()) list = &*ths;
        // The last thumbnail in the list supplies both the cover and the shape.
        if (list && list->back().is_object()) {
            const auto& last = list->back();
            if (auto u = last.find("url"); u != last.end() && u->is_string()) {
                cover = u->get<std::string>();
                auto w = last.find("width"), h = last.find("height");
                // A thumbnail of 720 by 1280 sets the flag; a square or wide one does not, nor
                // does one whose sides are absent or not integers. A cover taken from
                // "thumbnail_url" leaves it false.
                isShorts = w != last.end() && h != last.end() && w->is_number_integer() && h->is_number_integer() &&
                           w->get<std::int64_t>() < h->get<std::int64_t>();
            }
        }
    }
    // The whole file name must match, so "hqdefault.jpg" stays as it is.
    if (lastPathComponent(cover) == "default.jpg") cover = replaceAll(cover, "default.jpg", "maxresdefault.jpg");

    auto fail = [] { return TUExtractorError(TUExtractorErrorCase::cantExtractFromStreamMap); };
    auto streaming = json.find("streamingData");
    if (streaming == json.end() || !streaming->is_object()) throw fail();
    std::string stream;
    // A manifest address is preferred. When it is absent or not a full URL, the list of formats is
    // tried instead.
    if (auto hls = streaming->find("hlsManifestUrl"); hls != streaming->end() && hls->is_string() &&
                                                      formsURL(hls->get<std::string>())) {
        stream = hls->get<std::string>();
    } else {
        auto formats = streaming->find("formats");
        if (formats == streaming->end() || !formats->is_array()) throw fail();
        const nlohmann::json* chosen = nullptr;
        for (const auto& f : *formats) {
            if (!f.is_object()) continue;
            auto q = f.find("quality");
            // The first format whose quality contains "hd" wins: "hd720" matches, "medium" does
            // not. If that one has no usable address the extraction fails, without trying later
            // formats.
            if (q != f.end() && q->is_string() && q->get<std::string>().find("hd") != std::string::npos) {
                chosen = &f;
                break;
            }
        }
        if (!chosen) throw fail();
        auto u = chosen->find("url");
        if (u == chosen->end() || !u->is_string() || !formsURL(u->get<std::string>())) throw fail();
        stream = u->get<std::string>();
    }
    VideoInfo info;
    info.url = stream;
    // A missing or malformed cover does not fail the extraction; the field is just left unset.
    if (formsURL(cover)) info.coverImage = cover;
    info.isShorts = isShorts;
    return info;
}

} // namespace mornex
