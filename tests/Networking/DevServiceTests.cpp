/*
 * Runs the dev service as a real child process and talks to it over loopback HTTP, once through a
 * signing client and once through a plain session. A helper class starts the executable on
 * construction, learns its address from the first line of its output, and ends it with SIGTERM.
 * The tests hand that address to the client through MORNEX_SERVICE_URL and take users and feeds
 * from the same fixture files the service was started with, so expected values follow the samples.
 * Both finish by checking the exit status.
 */
#include "Networking/FeedsManager/FeedsManager.h"
#include "platform/RARezeroridu/HVURLSession.h"
#include "tests/support/LocalSyncService.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace mornex;

namespace {

// The executable, started on a free port with the sample fixtures; stopped by SIGTERM.
class DevServiceProcess {
public:
    DevServiceProcess() {
        int out[2];
        // A return here leaves pid_ at -1 and firstLine_ empty, so baseURL() gives an empty text
        // and the test's first assertion reports it.
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // These actions run in the child in the order they are added, so the copy to stdout must
        // come before the pipe's own descriptors are closed.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, out[1]);
        const std::string fixtures = test::LocalSyncService::sampleFixtures().string();
        char* argv[] = {const_cast<char*>(MORNEX_DEVSERVICE), const_cast<char*>("0"), const_cast<char*>(fixtures.c_str()),
                        nullptr};
        // posix_spawn returns an error number, not -1, so any non-zero result counts as failure
        // and pid_ is put back to the value the rest of the class treats as no process.
        if (posix_spawn(&pid_, MORNEX_DEVSERVICE, &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent's write end must go before the read: while it stayed open, a child that died
        // without output would leave fgets waiting with no end of file.
        close(out[1]);
        // Its first line names the address once it accepts connections.
        if (FILE* in = fdopen(out[0], "r")) {
            char line[256] = {0};
            if (std::fgets(line, sizeof line, in)) firstLine_ = line;
            // fclose closes out[0] too, which is why the plain close stands in the other branch.
            std::fclose(in);
        } else {
            close(out[0]);
        }
    }
    ~DevServiceProcess() {
        // Covers a test that leaves early through a fatal assertion. The flag stops a second kill
        // on a process id that has been reaped and may belong to another process.
        if (pid_ > 0 && !stopped_) stop();
    }

    std::string baseURL() const {
        std::smatch m;
        return std::regex_search(firstLine_, m, std::regex(R"(http://127\.0\.0\.1:\d+)")) ? m.str() : std::string();
    }

    // The exit status after SIGTERM, or -1.
    int stop() {
        stopped_ = true;
        if (pid_ <= 0) return -1;
        kill(pid_, SIGTERM);
        int status = 0;
        // A child killed by the signal itself did not exit, so it gives -1; a result of 0 means it
        // handled SIGTERM and left normally.
        if (waitpid(pid_, &status, 0) != pid_ || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }

private:
    pid_t pid_ = -1;
    bool stopped_ = false;
    std::string firstLine_;
};

} // namespace

TEST(DevService, ServesTheSampleFixturesToSignedRequestsAndStopsOnTerm) {
    DevServiceProcess process;
    const std::string url = process.baseURL();
    ASSERT_FALSE(url.empty());
    setenv("MORNEX_SERVICE_URL", url.c_str(), 1);
    auto client = FeedsManager::create();
    client->mainSession();  // takes the address now
    unsetenv("MORNEX_SERVICE_URL");

    // The fixture user signs with its UUID; a wrong UUID is refused.
    const auto users = nlohmann::json::parse(std::ifstream(test::LocalSyncService::sampleFixtures() / "users.json"));
    client->setUserID(users.at(0).at("id").get<std::int64_t>());
    client->setUserUUID(users.at(0).at("uuid").get<std::string>());
    EXPECT_EQ(client->mainSession()->request("/2025.7/app", "GET", {{"env", "Sandbox"}}).response.statusCode, 200);
    // A sample feed unsubscribed and subscribed again by its address (an OPML import of the
    // sample's export) keeps its title; an address the service cannot read is named by it.
    const auto feeds = nlohmann::json::parse(std::ifstream(test::LocalSyncService::sampleFixtures() / "feeds.json"));
    const auto userID = std::to_string(users.at(0).at("id").get<std::int64_t>());
    const auto sampleID = std::to_string(feeds.at(0).at("id").get<std::int64_t>());
    auto session = client->mainSession();
    EXPECT_EQ(session->request("/2025.7/feeds/" + sampleID, "DELETE").response.statusCode, 200);
    auto again = session->request("/2023.7/feed", "PUT", {{"userID", userID}}, nlohmann::json{{"url", feeds.at(0).at("url")}});
    ASSERT_EQ(again.response.statusCode, 200);
    EXPECT_EQ(nlohmann::json::parse(again.data).value("title", ""), feeds.at(0).at("title").get<std::string>());
    auto unknown = session->request("/2023.7/feed", "PUT", {{"userID", userID}},
                                    nlohmann::json{{"url", url + "/feeds/one.xml"}});
    ASSERT_EQ(unknown.response.statusCode, 200);
    EXPECT_EQ(nlohmann::json::parse(unknown.data).value("title", ""), url.substr(7) + "/feeds/one.xml");

    client->setUserUUID("not-the-uuid");
    EXPECT_EQ(client->mainSession()->request("/2025.7/app", "GET", {{"env", "Sandbox"}}).response.statusCode, 401);

    // Without a user the fallback key signs, and the fixture feeds are there.
    client->setUserID(std::nullopt);
    client->setUserUUID(std::nullopt);
    const auto record = client->federated(feeds.at(0).at("url").get<std::string>());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->title, feeds.at(0).at("title").get<std::string>());

    client.reset();
    EXPECT_EQ(process.stop(), 0);
}

// The sample's pictures come from the service itself, unsigned: as files, through the image
// proxy and the favicon service; the sample's addresses name the service's own port.
TEST(DevService, ServesTheSamplePicturesOverLoopback) {
    DevServiceProcess process;
    const std::string url = process.baseURL();
    ASSERT_FALSE(url.empty());
    auto configuration = RARezeroridu::URLSessionConfiguration::defaultConfiguration();
    // The last three cases expect a 404 as an ordinary reply to compare, so the session must hand
    // it back instead of throwing.
    configuration.throwsOnNotFound = false;
    RARezeroridu::HVURLSession session(configuration);
    session.setBaseURL(url);
    auto get = [&](const std::string& path, const RARezeroridu::Query& query = {}) {
        return session.request(path, "GET", query);
    };
    struct Case {
        const char* what;
        std::string path;
        RARezeroridu::Query query;
        long status;
        const char* type;
    };
    for (const auto& c : std::vector<Case>{
             {"a photograph", "/sample/pictures/photo-1.jpg", {}, 200, "image/jpeg"},
             {"a favicon", "/sample/pictures/favicon-quietcompiler.png", {}, 200, "image/png"},
             {"through the proxy", "/sample/proxy", {{"url", url + "/sample/pictures/photo-2.jpg"}, {"w", "80"}}, 200, "image/jpeg"},
             {"the favicon service", "/sample/favicon", {{"host", "hwnotes.example.net"}, {"size", "64"}}, 200, "image/png"},
             {"a picture it does not have", "/sample/pictures/missing.jpg", {}, 404, nullptr},
             {"a file outside the pictures", "/sample/proxy", {{"url", "https://example.org/sample/pictures/../users.json"}}, 404, nullptr},
             {"a site without a favicon", "/sample/favicon", {{"host", "longwalks.example.org"}}, 404, nullptr},
         }) {
        auto reply = get(c.path, c.query);
        EXPECT_EQ(reply.response.statusCode, c.status) << c.what;
        // Cases with a null type expect no picture, so header and leading bytes are left
        // unchecked.
        if (c.type) {
            EXPECT_EQ(reply.response.value("Content-Type").value_or(""), c.type) << c.what;
            // A PNG starts with byte 0x89 and the letters PNG, a JPEG with 0xFF 0xD8, so four or
            // two bytes are compared. This catches a body that does not match its Content-Type.
            const std::string magic = std::string(c.type) == "image/png" ? "\x89PNG" : "\xff\xd8";
            EXPECT_EQ(reply.data.compare(0, magic.size(), magic), 0) << c.what;
        }
    }

    // Every picture the sample names is one the service has, at the service's own address.
    setenv("MORNEX_SERVICE_URL", url.c_str(), 1);
    auto client = FeedsManager::create();
    client->mainSession();
    unsetenv("MORNEX_SERVICE_URL");
    const auto users = nlohmann::json::parse(std::ifstream(test::LocalSyncService::sampleFixtures() / "users.json"));
    client->setUserID(users.at(0).at("id").get<std::int64_t>());
    client->setUserUUID(users.at(0).at("uuid").get<std::string>());
    const auto feeds = nlohmann::json::parse(std::ifstream(test::LocalSyncService::sampleFixtures() / "feeds.json"));
    const auto record = client->federated(feeds.at(0).at("url").get<std::string>());
    ASSERT_TRUE(record && record->iconUrl);
    // rfind with start 0 can match at index 0 alone, which makes it a prefix test without
    // searching the rest.
    EXPECT_EQ(record->iconUrl->rfind(url + "/sample/pictures/", 0), 0u) << *record->iconUrl;
    // The session already has the base address, so cutting url.size() characters leaves the path
    // it expects.
    EXPECT_EQ(get(record->iconUrl->substr(url.size())).response.statusCode, 200);
    client.reset();
    EXPECT_EQ(process.stop(), 0);
}

