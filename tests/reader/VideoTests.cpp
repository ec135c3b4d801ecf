/*
 * Checks how the extractor turns a watch page into a stream address, cover and portrait flag, and
 * how the player clears its overlay. The parsing cases hand page text straight to
 * `parsePlayerResponse`, while the request cases send `extract` to an HTTP server on the local
 * machine and compare what that server recorded. Errors are compared as enum values through
 * `failure`, and requests go through `offMain`, which gives them their own thread. The player case
 * needs real widgets, because it watches their lifetime and parents.
 */
#include "app/reader/TUExtractor.h"
#include "app/reader/TUPlayer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include <atomic>
#include <thread>

using namespace mornex;

namespace {

// The first script is there as a distraction: extraction has to look for the marker in the second
// one and end at the closing tag that follows it.
std::string page(const std::string& playerResponse) {
    return "<html><head><script>var other = 1;</script><script>var ytInitialPlayerResponse = " + playerResponse +
           ";</script></head><body></body></html>";
}

// Returns `unknown` when `fn` does not throw, so a missing error shows up as a mismatch with the
// expected case. Exceptions of other types pass through to the test.
TUExtractorErrorCase failure(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const TUExtractorError& e) {
        return e.errorCase();
    }
    return TUExtractorErrorCase::unknown;
}

TEST(TUExtractor, ReadsStreamCoverAndShape) {
    TUExtractor extractor;
    struct Case {
        std::string name, json, url, cover;
        bool shorts;
    };
    for (const auto& c : std::vector<Case>{
             {"manifest wins over formats",
              R"({"streamingData":{"hlsManifestUrl":"https://v.example/m.m3u8","formats":[{"quality":"hd720","url":"https://v.example/f"}]},
                  "videoDetails":{"thumbnail":{"thumbnails":[{"url":"https://i.example/vi/x/default.jpg","width":120,"height":90}]}}})",
              "https://v.example/m.m3u8", "https://i.example/vi/x/maxresdefault.jpg", false},
             {"first hd format; portrait cover",
              R"({"streamingData":{"formats":[{"quality":"medium","url":"https://v.example/sd"},{"quality":"hd720","url":"https://v.example/hd"}]},
                  "videoDetails":{"thumbnail":{"thumbnails":[{"url":"https://i.example/a.jpg","width":10,"height":10},{"url":"https://i.example/mydefault.jpg","width":720,"height":1280}]}}})",
              "https://v.example/hd", "https://i.example/mydefault.jpg", true},
             {"thumbnail_url is never a short",
              R"({"thumbnail_url":"https://i.example/t.jpg","streamingData":{"formats":[{"quality":"hd1080","url":"https://v.example/hd"}]},
                  "videoDetails":{"thumbnail":{"thumbnails":[{"url":"https://i.example/p.jpg","width":720,"height":1280}]}}})",
              "https://v.example/hd", "https://i.example/t.jpg", false},
         }) {
        // In the first case the manifest beats the hd720 format, and default.jpg becomes
        // maxresdefault.jpg. In the second the "medium" format is skipped and the 720x1280 picture
        // beats the 10x10 one listed first; its name, mydefault.jpg, stays as it is. In the third
        // thumbnail_url wins, and the portrait thumbnail no longer marks a short.
        auto info = extractor.parsePlayerResponse(page(c.json));
        EXPECT_EQ(info.url, c.url) << c.name;
        EXPECT_EQ(info.coverImage.value_or(""), c.cover) << c.name;
        EXPECT_EQ(info.isShorts, c.shorts) << c.name;
    }
    for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
             {"no marker", "<html><script>var x = {};</script></html>"},
             {"no closing tag", "var ytInitialPlayerResponse = {\"streamingData\":{}}"},
             {"capital HD only", page(R"({"streamingData":{"formats":[{"quality":"HD","url":"https://v.example/x"}]}})")},
             {"no streaming data", page(R"({"videoDetails":{}})")},
             {"top level not an object", page("[1,2]")},
         })
        EXPECT_EQ(failure([&] { extractor.parsePlayerResponse(text); }), TUExtractorErrorCase::cantExtractFromStreamMap) << name;
    // The bytes FF and FE cannot occur in UTF-8, so this input gets the conversion error and not
    // the stream map one.
    EXPECT_EQ(failure([&] { extractor.parsePlayerResponse(std::string("\xff\xfe", 2)); }),
              TUExtractorErrorCase::cantConvertDataToString);
    EXPECT_STREQ(TUExtractorError(TUExtractorErrorCase::noDataInResponse).what(), "No data in youtube info response");
}

// Network requests never run on the main thread: `fn` runs on a thread of its own.
template <class F>
void offMain(F fn) {
    // Atomic because the worker writes it while the calling thread reads it.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        fn();
        done = true;
    });
    // An expectation and not an assertion, so that a timeout still reaches `join`; destroying a
    // joinable thread would terminate the program.
    EXPECT_TRUE(test::waitUntil([&] { return done.load(); }));
    worker.join();
}

TEST(TUExtractor, RequestsTheWatchPageOfTheBareEncodedId) {
    httplib::Server server;
    server.set_tcp_nodelay(true);
    std::vector<std::string> asked, agents;
    std::mutex mutex;
    server.Get("/watch", [&](const httplib::Request& request, httplib::Response& response) {
        // The handler runs on the server's own threads, so both lists are filled under the lock.
        std::lock_guard lock(mutex);
        asked.push_back(request.get_param_value("video_id") + "|" + request.get_param_value("bpctr"));
        agents.push_back(request.get_header_value("User-Agent"));
        if (request.get_param_value("video_id") == "empty") return;  // no body
        response.set_content(page(R"({"streamingData":{"formats":[{"quality":"hd720","url":"https://v.example/hd"}]}})"),
                             "text/html");
    });
    // Binding comes before the listening thread starts, so the port picked by the system is
    // already known when the base URL is built.
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();

    TUExtractor extractor;
    extractor.setSiteBaseURL("http://127.0.0.1:" + std::to_string(port));
    offMain([&] {
        // The id is cut at the question mark: "abc?t=42" reaches the server as "abc".
        EXPECT_EQ(extractor.extract("abc?t=42").url, "https://v.example/hd");
        EXPECT_EQ(extractor.extract("a&b=c").url, "https://v.example/hd");
        EXPECT_EQ(failure([&] { extractor.extract("empty"); }), TUExtractorErrorCase::noDataInResponse);
        // An empty id fails before a request is made, which is why the server's list below holds
        // three entries for four calls.
        EXPECT_EQ(failure([&] { extractor.extract(""); }), TUExtractorErrorCase::cantExtractVideoID);
    });
    // After the stop and the join no handler can add to the lists, so they are read without the
    // lock.
    server.stop();
    thread.join();
    // The id stays one value: "a&b=c" cannot add a parameter of its own.
    EXPECT_EQ(asked, (std::vector<std::string>{"abc|9999999999", "a&b=c|9999999999", "empty|9999999999"}));
    EXPECT_NE(agents.front().find("Version/17.0 Safari/605.1.15"), std::string::npos);
}

TEST(TUPlayer, StartingPlaybackClearsPictureAndButtonFromTheOverlay) {
    PlayerView view;
    QPixmap picture(16, 16);
    picture.fill(Qt::red);
    auto* cover = new QLabel(view.contentOverlayView());
    cover->setPixmap(picture);
    // A QPointer turns null when its widget is destroyed, so the checks below can look at widgets
    // the player may already have deleted.
    QPointer<QLabel> coverAlive(cover);
    QPointer<QPushButton> play(new QPushButton("Play", view.contentOverlayView()));
    QPointer<QLabel> caption(new QLabel("Caption", view.contentOverlayView()));
    TUPlayer player;
    player.playerView = &view;

    // A rate of zero must leave the overlay alone: cover, button and caption are still its three
    // children.
    player.setRate(0);
    EXPECT_EQ(view.contentOverlayView()->children().size(), 3);
    player.setRate(1);
    EXPECT_EQ(player.rate(), 1);
    // Passes whether the button is already deleted or only detached from its parent.
    EXPECT_FALSE(play && play->parent());
    EXPECT_TRUE(coverAlive && coverAlive->parent());  // fading
    EXPECT_TRUE(test::waitUntil([&] { return !coverAlive; }));
    // The caption is a QLabel like the cover but has no pixmap, so clearing must not go by widget
    // type alone.
    EXPECT_TRUE(caption && caption->parent() == view.contentOverlayView());
}

} // namespace
