// The support mail's folder in the application run as a child: a mail program may read the
// attachments only when the user presses Send, after Mornex quit, so the folder outlives the
// quit; the next launch removes it.

#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/MornexModel.h"
#include "platform/Plinth/model/StoreSupport.h"
#include "tests/shell/app/AppChildSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

using namespace mornex;
namespace fs = std::filesystem;

// The application's folders of files in the temporary folder `dir` (not the one of its
// single-instance socket).
std::vector<fs::path> foldersIn(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    const std::string socketFolder = "mornex-" + std::to_string(::getuid());
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const auto name = it->path().filename().string();
        if (it->is_directory() && name.rfind("mornex-", 0) == 0 && name != socketFolder) out.push_back(it->path());
    }
    return out;
}

// Ends a child the test left running when it stopped early.
struct Ending {
    test::TestChild& child;
    bool ended = false;
    ~Ending() {
        if (!ended) test::killTestChild(child);
    }
};

TEST(SupportMailFolder, OutlivesTheQuitAndGoesAtTheNextLaunch) {
    const auto root = fs::path(test::testHome()) / "support-mail";
    fs::remove_all(root);
    const auto storeTemplate = root / "template.sqlite";
    {
        auto controller = std::make_shared<Plinth::PersistenceController>(Plinth::mornexModel(), storeTemplate);
        auto ctx = controller->processingContext();
        ctx->performAndWait([&] {
            Plinth::SqlStatement(*ctx, "INSERT INTO UserMO(userID, uuid, status, created) VALUES(7, 'mail-user', 1, 1700000000)",
                                 "sign in")
                .run();
        });
    }
    const auto home = root / "home";
    test::prepareSignedInHome(home, storeTemplate);
    // The desktop's mail program: it notes what it was handed and leaves the files where they are.
    const auto temp = root / "tmp", bin = root / "bin", handed = root / "handed";
    fs::create_directories(temp);
    fs::create_directories(bin);
    {
        std::ofstream script(bin / "xdg-email");
        script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (handed.string() + ".part") << "' && mv '"
               << (handed.string() + ".part") << "' '" << handed.string() << "'\n";
    }
    fs::permissions(bin / "xdg-email", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    const std::vector<std::string> environment = {"MORNEX_HOME=" + home.string(), "TMPDIR=" + temp.string(),
                                                  "PATH=" + bin.string() + ":" + (path ? path : "/usr/bin:/bin"),
                                                  "MORNEX_SERVICE_URL=http://127.0.0.1:9", "QT_QPA_PLATFORM=offscreen"};
    auto with = [&](const std::string& steps) {
        auto all = environment;
        all.push_back("MORNEX_DEV_STEPS=" + steps);
        return all;
    };

    auto app = test::spawnProgram(MORNEX_APP_PATH, {}, with("trigger:contactSupport:"));
    ASSERT_NE(app.pid, 0);
    Ending first{app};
    const auto said = test::readUntil(app.output, "steps done");
    ASSERT_NE(said.find("steps done"), std::string::npos) << said;
    ASSERT_TRUE(test::waitUntil([&] { return fs::exists(handed); })) << "no mail was composed";
    std::stringstream arguments;
    arguments << std::ifstream(handed).rdbuf();
    const auto folders = foldersIn(temp);
    ASSERT_EQ(folders.size(), 1u);
    const auto folder = folders[0];
    for (const char* name : {"debugInfo.txt", "logs.zip"}) {
        EXPECT_TRUE(fs::is_regular_file(folder / name)) << name;
        EXPECT_NE(arguments.str().find((folder / name).string()), std::string::npos) << name << " not attached";
    }
    ::kill(app.pid, SIGTERM);
    first.ended = true;
    ASSERT_EQ(test::endOf(app), "");
    // The mail program reads its attachments when the user sends, after the quit.
    for (const char* name : {"debugInfo.txt", "logs.zip"})
        EXPECT_TRUE(fs::is_regular_file(folder / name)) << name << " is gone with the quit";

    auto next = test::spawnProgram(MORNEX_APP_PATH, {}, with("activate:mainWindow"));
    ASSERT_NE(next.pid, 0);
    Ending second{next};
    const auto started = test::readUntil(next.output, "steps done");
    EXPECT_NE(started.find("steps done"), std::string::npos) << started;
    EXPECT_FALSE(fs::exists(folder)) << "the folder of the run before outlives the next launch";
    EXPECT_EQ(foldersIn(temp), std::vector<fs::path>{});
    ::kill(next.pid, SIGTERM);
    second.ended = true;
    EXPECT_EQ(test::endOf(next), "");
    fs::remove_all(root);
}

} // namespace
