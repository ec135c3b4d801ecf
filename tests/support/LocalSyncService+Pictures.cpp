/*
 * Serves picture files from the fixtures folder and fits the sample records to the current run.
 * Three open routes (by name, by proxied address, by host) each work out a file name and hand it
 * to pictureFile, which checks and reads it. The two move functions edit records in place, one
 * shifting article dates and the other replacing the sample address, so they affect only what is
 * in the state when they are called.
 */
#include "tests/support/LocalSyncService.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

namespace mornex::test {

namespace {

// The address as the sample records spell it; moveSamplePictures finds it by exact text.
constexpr const char* kSampleAddress = "http://127.0.0.1:8765";
// Has to match the picture route registered below, since the proxy cuts its file name after this
// text.
constexpr const char* kPicturesPath = "/sample/pictures/";

// The name is checked before it is joined to the folder, because joining an absolute path would
// discard the folder altogether. An empty file is served as an empty 200 reply.
ServiceReply pictureFile(const std::filesystem::path& folder, const std::string& name) {
    // Names only: nothing outside the folder is served.
    if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos)
        return ServiceReply::error(404, "No such picture");
    std::ifstream in(folder / name, std::ios::binary);
    if (!in) return ServiceReply::error(404, "No such picture");
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // The length test also keeps size() - 4 from wrapping round on a short name. Other endings are
    // sent as JPEG.
    const bool png = name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0;
    return ServiceReply::raw(200, bytes.str(), png ? "image/png" : "image/jpeg");
}

void replaceAll(nlohmann::json& value, const std::string& from, const std::string& to) {
    if (value.is_string()) {
        auto text = value.get<std::string>();
        // The search resumes behind the inserted text, so a replacement that contains the searched
        // text does not loop: a to aa turns aba into aabaa. The searched text must not be empty.
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        value = text;
    } else if (value.is_structured()) {
        // For an object this visits the values; keys are left alone.
        for (auto& child : value) replaceAll(child, from, to);
    }
}

// "2026-12-01T04:15:00Z" as seconds since 1970; nullopt for any other form.
std::optional<std::int64_t> secondsOf(const nlohmann::json& value) {
    if (!value.is_string()) return std::nullopt;
    std::tm t{};
    char zone = 0;
    // Seven conversions must succeed, the last being the character after the seconds. An offset
    // such as +01:00 or a fraction puts another character there and gives nullopt.
    if (std::sscanf(value.get_ref<const std::string&>().c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &t.tm_year, &t.tm_mon,
                    &t.tm_mday, &t.tm_hour, &t.tm_min, &t.tm_sec, &zone) != 7 || zone != 'Z')
        return std::nullopt;
    // tm counts years from 1900 and months from 0, so 2026-12 is stored as 126 and 11.
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    // timegm reads the fields as UTC; mktime would apply the machine's time zone.
    return static_cast<std::int64_t>(timegm(&t));
}

std::string isoText(std::int64_t seconds) {
    const std::time_t at = static_cast<std::time_t>(seconds);
    std::tm t{};
    gmtime_r(&at, &t);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &t);
    return text;
}

} // namespace

void moveSampleDates(ServiceState& state, std::int64_t now) {
    // Zero stands for no readable date found, in which case nothing is moved.
    std::int64_t newest = 0;
    for (const auto& article : state.articles)
        for (const char* key : {"created", "modified"})
            if (article.contains(key))
                if (auto at = secondsOf(article[key])) newest = std::max(newest, *at);
    if (newest == 0) return;
    // One shift for all dates keeps the gaps between articles and puts the newest an hour before
    // now. With now 50000 and newest 10000 the shift is 36400: 10000 becomes 46400 and 9000
    // becomes 45400.
    const std::int64_t shift = now - 3600 - newest;
    for (auto& article : state.articles)
        for (const char* key : {"created", "modified"})
            if (article.contains(key))
                if (auto at = secondsOf(article[key])) article[key] = isoText(*at + shift);
}

void registerSamplePictureRoutes(LocalSyncService& service, const std::filesystem::path& fixtures) {
    // Captured by value below, because the handlers run after this function has returned.
    const auto folder = fixtures / "pictures";
    service.openRoute("GET", "/sample/pictures/([^/]+)", [folder](const ServiceRequest& request, ServiceState&) {
        return pictureFile(folder, request.pathParameters.at(0));
    });
    service.openRoute("GET", "/sample/proxy", [folder](const ServiceRequest& request, ServiceState&) {
        const auto url = request.queryValue("url").value_or("");
        // Only the part after the pictures path counts, so the proxied address may name any host.
        const auto at = url.find(kPicturesPath);
        if (at == std::string::npos) return ServiceReply::error(404, "Not a sample picture");
        return pictureFile(folder, url.substr(at + std::string(kPicturesPath).size()));
    });
    service.openRoute("GET", "/sample/favicon", [folder](const ServiceRequest& request, ServiceState&) {
        const auto host = request.queryValue("host").value_or("");
        // Uses the host up to its first dot: news.example asks for favicon-news.png. A host
        // without a dot is used whole.
        return pictureFile(folder, "favicon-" + host.substr(0, host.find('.')) + ".png");
    });
}

void moveSamplePictures(ServiceState& state, const std::string& baseURL) {
    if (baseURL == kSampleAddress) return;
    // Pointers, so that the loop edits the state's own lists and not copies.
    for (auto* records : {&state.feeds, &state.articles})
        for (auto& record : *records) replaceAll(record, kSampleAddress, baseURL);
}

} // namespace mornex::test
