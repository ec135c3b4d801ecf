// The launch removes the temporary folder an earlier run noted, and nothing else: the note is a
// file in the data folder, and what it names is deleted with everything inside.

#include "platform/VIZidivuviv/AppPaths.h"
#include "platform/system/MailComposer.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace fs = std::filesystem;

namespace {

// Sets an environment variable while it lives.
class ScopedEnv {
public:
    // The old value is copied before setenv replaces it, as the pointer from getenv may not
    // survive the change.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* v = std::getenv(name)) previous_ = v;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() { ::setenv(name_, previous_.c_str(), 1); }

private:
    // Only the pointer is kept, so the name must outlive the object; callers pass string literals.
    const char* name_;
    std::string previous_;
};

// A folder holding one file, as a user's or the app's own folder would.
fs::path filledFolder(const fs::path& folder) {
    // Creates missing parents too, which lets a case ask for a nested folder. The stream is a
    // temporary and closes at the end of its statement, so the file is complete when the path is
    // returned.
    fs::create_directories(folder);
    std::ofstream(folder / "Überweisung — März.txt") << "kept";
    return folder;
}

// The function runs inside the test, once the environment is set, so it may plant links, change
// the working folder or move the home.
struct Case {
    const char* what;
    // Given the temporary folder the app uses and a place outside it: makes the folder the
    // note names (or a victim it leads to) and answers the note's text and the folder that
    // must still be there afterwards.
    std::function<std::pair<std::string, fs::path>(const fs::path& temporary, const fs::path& outside)> make;
};

class TemporaryFolderNote : public ::testing::TestWithParam<Case> {};

TEST_P(TemporaryFolderNote, AHostileNoteDeletesNothingAndIsDropped) {
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    // Resolves links in the scratch path itself, so a case is judged by the detour it builds and
    // not by a link higher up.
    const fs::path root = fs::canonical(scratch.path().toStdString());
    const fs::path temporary = root / "tmp";
    const fs::path outside = root / "home";
    fs::create_directories(temporary);
    fs::create_directories(outside);
    ScopedEnv tmpdir("TMPDIR", temporary.string());
    // Sets the variable to the value it already has; the point is the destructor, which undoes a
    // move made by a case.
    ScopedEnv home("MORNEX_HOME", std::getenv("MORNEX_HOME"));  // a case may move it
    const fs::path workingFolder = fs::current_path();
    // Has to run before the note is written: a case that moves the home also changes where
    // dataDirectory() points.
    const auto [note, victim] = GetParam().make(temporary, outside);
    mornex::writePrivateFile(mornex::dataDirectory() / "temporary-folder", note + "\n");

    mornex::removeEarlierTemporaryDirectory();

    EXPECT_TRUE(fs::exists(victim / "Überweisung — März.txt")) << GetParam().what << ": " << note;
    EXPECT_FALSE(fs::exists(mornex::dataDirectoryPath() / "temporary-folder"));
    // Leaves the scratch folder, which a case may have entered, before it is removed.
    fs::current_path(workingFolder);
}

// Each entry breaks a different condition: the place, the name, a link on the way, the form of the
// path, its depth, or being the home in use.
const Case kHostileNotes[] = {
    {"a user's folder outside the temporary folder",
     [](const fs::path&, const fs::path& outside) {
         auto folder = filledFolder(outside / "mornex-exports");
         return std::pair{folder.string(), folder};
     }},
    {"a folder of the app's name outside the temporary folder",
     [](const fs::path&, const fs::path& outside) {
         // The name has the form that mkdtemp gives, so the place alone must rule it out.
         auto folder = filledFolder(outside / "mornex-Qx7Lp2");
         return std::pair{folder.string(), folder};
     }},
    {"a folder reached through a symlinked parent inside the temporary folder",
     [](const fs::path& temporary, const fs::path& outside) {
         auto folder = filledFolder(outside / "mornex-data");
         fs::create_directory_symlink(outside, temporary / "linked");
         // The text begins with the temporary folder, yet the link leads outside; comparing path
         // prefixes would not notice.
         return std::pair{(temporary / "linked" / "mornex-data").string(), folder};
     }},
    {"a folder of the app's name reached through a symlinked temporary folder",
     [](const fs::path& temporary, const fs::path& outside) {
         auto folder = filledFolder(outside / "mornex-a1B2c3");
         // The empty folder has to go first so that the link can take its name. TMPDIR still names
         // it, so the note looks like a direct child.
         fs::remove(temporary);
         fs::create_directory_symlink(outside, temporary);
         return std::pair{(temporary / "mornex-a1B2c3").string(), folder};
     }},
    {"a link of the app's name to a user's folder",
     [](const fs::path& temporary, const fs::path& outside) {
         auto folder = filledFolder(outside / "Dokumente");
         // Here name and place both fit, but the entry is a link and the victim is its target.
         fs::create_directory_symlink(folder, temporary / "mornex-Zz9Zz9");
         return std::pair{(temporary / "mornex-Zz9Zz9").string(), folder};
     }},
    {"a folder reached through \"..\"",
     [](const fs::path& temporary, const fs::path& outside) {
         auto folder = filledFolder(outside / "mornex-data");
         fs::create_directory(temporary / "mornex-k3J9aa");
         // The folder before the first ".." exists so that the path resolves: from mornex-k3J9aa
         // up to tmp, up to the root, then down into home.
         return std::pair{(temporary / "mornex-k3J9aa" / ".." / ".." / "home" / "mornex-data").string(), folder};
     }},
    {"the app's own folder of that name reached through \"..\"",
     [](const fs::path& temporary, const fs::path&) {
         auto folder = filledFolder(temporary / "mornex-Ab12Cd");
         // Reduced as text, this would name a fitting folder directly inside the temporary one;
         // the ".." alone must be enough to refuse it.
         return std::pair{(temporary / "x" / ".." / "mornex-Ab12Cd").string(), folder};
     }},
    {"a relative path",
     [](const fs::path& temporary, const fs::path&) {
         auto folder = filledFolder(temporary / "mornex-r5T6y7");
         // Makes the bare name really lead to the folder, so it survives because the note is
         // refused and not because nothing was found.
         fs::current_path(temporary);
         return std::pair{std::string("mornex-r5T6y7"), folder};
     }},
    {"a folder deeper inside the temporary folder",
     [](const fs::path& temporary, const fs::path&) {
         // The name fits, but the folder lies two levels down instead of directly inside the
         // temporary folder.
         auto folder = filledFolder(temporary / "work" / "mornex-Hj4Kl5");
         return std::pair{folder.string(), folder};
     }},
    {"the app's home named mornex-home",
     [](const fs::path& temporary, const fs::path&) {
         auto home = temporary / "mornex-home";
         ::setenv("MORNEX_HOME", home.c_str(), 1);
         filledFolder(home / "data");
         return std::pair{home.string(), home / "data"};
     }},
    {"the app's home with a name as the app makes them",
     [](const fs::path& temporary, const fs::path&) {
         // Name and place both fit, so the folder can be spared only because it is the home in
         // use.
         auto home = temporary / "mornex-Hm0e12";
         ::setenv("MORNEX_HOME", home.c_str(), 1);
         filledFolder(home / "data");
         return std::pair{home.string(), home / "data"};
     }},
};

// The cases have no names of their own here and are numbered by position, which is why the failure
// message prints the description.
INSTANTIATE_TEST_SUITE_P(, TemporaryFolderNote, ::testing::ValuesIn(kHostileNotes));

// The folder the app made, as it noted it, goes with what it holds.
TEST(TemporaryFolderNoteOfOurOwn, TheFolderTheAppMadeIsRemoved) {
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const fs::path temporary = fs::canonical(scratch.path().toStdString());
    ScopedEnv tmpdir("TMPDIR", temporary.string());
    // mkdtemp replaces the six X in place, so afterwards this string holds the real folder name,
    // and it has to be writable.
    std::string pattern = (temporary / "mornex-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path made = filledFolder(pattern);
    mornex::writePrivateFile(mornex::dataDirectory() / "temporary-folder", made.string() + "\n");

    mornex::removeEarlierTemporaryDirectory();

    // The folder was not empty, so this also shows that its contents are deleted with it.
    EXPECT_FALSE(fs::exists(made));
    EXPECT_FALSE(fs::exists(mornex::dataDirectoryPath() / "temporary-folder"));
}

} // namespace
