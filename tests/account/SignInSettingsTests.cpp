/*
 * Checks which signing-key files are accepted and when the sign-in options come into being. Both
 * tests generate a fresh key, write it under the test home with chosen permission bits, and
 * compare what comes back with the original PEM text. The second test fills the shared SignInKeys
 * settings step by step and resets them at its end, since its first check relies on finding them
 * unset.
 */
#include "app/account/SignInSettings.h"
#include "tests/account/TestKeys.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <sys/stat.h>

#include <fstream>

using namespace mornex::account;

namespace {

std::string writeKeyFile(const std::string& name, const std::string& text, mode_t mode) {
    std::string path = mornex::test::testHome() + "/" + name;
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // the file closed before its mode changes.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::chmod(path.c_str(), mode);
    return path;
}

} // namespace

TEST(SignInSettings, SigningKeyIsReadOnlyFromAnOwnerOnlyFile) {
    auto key = mornex::test::makeP256Key();
    // Encodes the whole PEM text, header and footer lines included, so decoding must give back
    // exactly privatePEM.
    std::string oneLine = QByteArray::fromStdString(key.privatePEM).toBase64(QByteArray::OmitTrailingEquals).toStdString();
    struct Case {
        std::string text;
        mode_t mode;
        std::optional<std::string> loaded;
    } cases[] = {
        {key.privatePEM, 0600, key.privatePEM},
        {oneLine + "\n", 0400, key.privatePEM},  // the one-line Base64 form, padding left off
        {key.privatePEM, 0644, std::nullopt},
        {key.privatePEM, 0660, std::nullopt},
        {"\n", 0600, std::nullopt},
        {"not*base64", 0600, std::nullopt},
    };
    for (const auto& c : cases) {
        // Octal output makes a failure name the mode as written in the table: 644, not 420.
        EXPECT_EQ(loadSigningKey(writeKeyFile("key.pem", c.text, c.mode)), c.loaded) << std::oct << c.mode;
    }
    EXPECT_EQ(loadSigningKey(mornex::test::testHome() + "/missing.pem"), std::nullopt);
    EXPECT_EQ(loadSigningKey(""), std::nullopt);
}

TEST(SignInSettings, OptionsNeedEverySettingAndTheKey) {
    auto key = mornex::test::makeP256Key();
    std::string path = writeKeyFile("signing.pem", key.privatePEM, 0600);
    EXPECT_EQ(redirectURI(), "https://mornex.app/login");
    EXPECT_EQ(makeAppleIDAuthOptions(), std::nullopt);  // nothing set up by default

    SignInKeys::providerOrigin().setValue("https://id.example");
    SignInKeys::teamID().setValue("TEAM123456");
    SignInKeys::keyID().setValue("KEY1234567");
    EXPECT_EQ(makeAppleIDAuthOptions(), std::nullopt);  // still no key

    SignInKeys::keyFile().setValue(path);
    auto options = makeAppleIDAuthOptions();
    // Stops the test here when there are no options, as the checks below dereference them.
    ASSERT_TRUE(options);
    EXPECT_EQ(options->clientID, "app.mornex.web");
    EXPECT_EQ(options->teamID, "TEAM123456");
    EXPECT_EQ(options->keyID, "KEY1234567");
    EXPECT_EQ(options->privateKey, key.privatePEM);

    // The other three settings stay in place, so this shows that a missing team ID is enough to
    // get no options.
    SignInKeys::teamID().reset();
    EXPECT_EQ(makeAppleIDAuthOptions(), std::nullopt);
    for (auto* k : {&SignInKeys::providerOrigin(), &SignInKeys::keyID(), &SignInKeys::keyFile()}) k->reset();
}
