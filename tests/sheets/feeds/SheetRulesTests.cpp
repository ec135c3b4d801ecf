/*
 * Checks the rules behind the sheets by calling them directly, without opening a sheet or sending
 * a request. Most tests walk a table of inputs and expected results, so a new edge case is usually
 * one more row. The notification test is the exception in its setup: it swaps a process-wide
 * service and has to put it back before it ends.
 */
#include "app/sheets/addfeed/NewFeedInput.h"
#include "app/sheets/feedinfo/FeedInfoController.h"
#include "app/sheets/folder/NewFolderViewModel.h"
#include "app/sheets/reset/ResetModelView.h"
#include "platform/system/PlatformServices.h"
#include "platform/system/SettingsKeys.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace mornex;

// Repeats the whole string, so n counts copies, not bytes: 32 thumbs-up emoji with a skin tone are
// 32 characters to the user but 64 code points.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The limits are 3 and 32 characters, both included. The rows tell apart ways of counting: "日本" is
// 6 bytes but 2 characters and fails, while the family emoji is 7 code points but counts as one,
// so with "ab" it makes exactly 3 and passes.
TEST(FolderTitleRule, CountsUserPerceivedCharactersAfterTrimming) {
    const struct {
        std::string title;
        bool valid;
    } cases[] = {
        {"ab", false},
        {"abc", true},
        {repeat("x", 32), true},
        {repeat("x", 33), false},
        {"  ab  ", false},             // trimmed to 2
        {" \t \n ", false},            // blanks only
        {"ab\nc", true},               // the line feed counts as a blank inside
        {"\nab\n", false},             // and is trimmed at the ends
        {"Café", true},
        {"日本語", true},
        {"日本", false},
        {"e\u0301e\u0301", false},     // two letters with combining accents
        {"👨‍👩‍👧‍👦ab", true},            // one family emoji and two letters
        {repeat("👍🏽", 32), true},
        {repeat("👍🏽", 33), false},
        {" " + repeat("é", 32) + "\u00a0", true},  // a no-break space is trimmed too
    };
    for (const auto& c : cases) EXPECT_EQ(isValidFolderTitle(c.title), c.valid) << '"' << c.title << '"';
}

// A preview is expected exactly where the address is valid. It carries only the host, lowercased,
// without port or path, and in its ASCII form for international names. An address that parses but
// has no host is still valid and falls back to example.com.
TEST(FeedAddressRule, ParsesAsTypedAndPreviewsTheHostsIcon) {
    const std::string base = "https://icons.test/favicon?host=";
    const struct {
        std::string url;
        bool valid;
        std::optional<std::string> preview;
    } cases[] = {
        {"", false, std::nullopt},
        {"https://example.org/feed.xml", true, base + "example.org&size=64"},
        {"HTTP://Blog.Example.Net:8080/rss?x=1", true, base + "blog.example.net&size=64"},
        // No scheme: a relative address without a host.
        {"example.org/feed", true, base + "example.com&size=64"},
        {"feed.example.org", true, base + "example.com&size=64"},
        {"https://bücher.example/feed", true, base + "xn--bcher-kva.example&size=64"},
        {"http://exa mple.org", false, std::nullopt},
        {"https://example.org/a b", false, std::nullopt},
        {"  https://example.org", false, std::nullopt},  // no trimming
        {"https://example.org/%zz", false, std::nullopt},
        {"http://exa<mple.org", false, std::nullopt},
    };
    for (const auto& c : cases) {
        // Names the row in a failure, since both checks below share the same line for all rows.
        SCOPED_TRACE(c.url);
        EXPECT_EQ(isValidFeedAddress(c.url), c.valid);
        EXPECT_EQ(feedIconPreviewAddress(c.url, base), c.preview);
    }
}

// Blanks only decide whether there is a name at all. A name with other characters is returned
// untouched, so "  My Feed " keeps its outer blanks.
TEST(CustomNameRule, BlanksAndTabsAloneMeanNoName) {
    EXPECT_EQ(customNameToSend(""), std::nullopt);
    EXPECT_EQ(customNameToSend(" \t  "), std::nullopt);
    EXPECT_EQ(customNameToSend("\u3000"), std::nullopt);  // an ideographic space
    EXPECT_EQ(customNameToSend("  My Feed "), "  My Feed ");
    EXPECT_EQ(customNameToSend(" Ünïcödé "), " Ünïcödé ");
}

TEST(NotificationSwitch, PushOnlyForAHubOrThreeOrMoreReportsWherePushCanArrive) {
    RemoteNotifications::setShared(std::make_shared<InMemoryRemoteNotifications>());
    EXPECT_FALSE(usesPushNotifications(false, 2));
    EXPECT_TRUE(usesPushNotifications(false, 3));
    EXPECT_TRUE(usesPushNotifications(true, 0));
    EXPECT_TRUE(usesPushNotifications(true, -4));
    // Without a hub the count is compared as a signed number: -1 is below 3, whereas an unsigned
    // comparison would wrap it to a huge value and pass.
    EXPECT_FALSE(usesPushNotifications(false, -1));
    RemoteNotifications::setShared(std::make_shared<UnavailableRemoteNotifications>());
    EXPECT_FALSE(usesPushNotifications(true, 3));
    // The shared service outlives this test, so it must not stay set to the unavailable one for
    // tests that run later in the process.
    RemoteNotifications::setShared(nullptr);
}

TEST(ResetChoices, EverythingAndSingleKindsExcludeEachOther) {
    using Step = std::function<void(ResetModelView&)>;
    // Wraps a setter call as a step to run later. It captures by value because both parameters are
    // gone by the time the step runs.
    auto on = [](void (ResetModelView::*set)(bool), bool v = true) { return Step([=](ResetModelView& m) { (m.*set)(v); }); };
    // The kinds come out in ascending order whatever the order of the steps: the third row sets
    // push first, yet 4 is last. Everything is sent as 7 alone, never beside single kinds.
    const struct {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::int64_t> sent;
    } cases[] = {
        {"nothing chosen", {}, {}},
        {"folders and feeds", {on(&ResetModelView::setFeeds), on(&ResetModelView::setFolders)}, {2, 3}},
        {"every single kind", {on(&ResetModelView::setPush), on(&ResetModelView::setFeeds), on(&ResetModelView::setCustomFeeds),
                               on(&ResetModelView::setFolders)}, {1, 2, 3, 4}},
        {"names, then everything", {on(&ResetModelView::setCustomFeeds), on(&ResetModelView::setAll)}, {7}},
        {"everything, then push", {on(&ResetModelView::setAll), on(&ResetModelView::setPush)}, {4}},
        {"last box cleared", {on(&ResetModelView::setFolders), on(&ResetModelView::setFolders, false)}, {}},
        {"everything cleared", {on(&ResetModelView::setAll), on(&ResetModelView::setAll, false)}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh model for each row, so no choice carries over from the one before.
        ResetModelView model;
        for (const auto& step : c.steps) step(model);
        std::vector<std::int64_t> sent;
        for (auto t : model.resetTypes()) sent.push_back(static_cast<std::int64_t>(t));
        EXPECT_EQ(sent, c.sent);
        // The model is valid exactly when there is something to send.
        EXPECT_EQ(model.isValid(), !c.sent.empty());
    }
    // Reads the flags themselves: resetTypes() giving 7 alone would not show whether the names
    // choice was really cleared or merely left out.
    ResetModelView model;
    model.setCustomFeeds(true);
    model.setAll(true);
    EXPECT_TRUE(model.all());
    EXPECT_FALSE(model.customFeeds());
}

} // namespace
