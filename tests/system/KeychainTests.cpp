/*
 * Checks credential storage at two levels: the Secret Service backend with real items on the
 * session bus, and the static Keychain functions over an in-memory store. Both address an item by
 * service and key, and the tests follow values in, through replacement and out again. The Keychain
 * functions reach their store through the one set with KeychainBackend::setShared, so the second
 * fixture installs a fresh store before a test and takes it out afterwards.
 */
#include "platform/system/Keychain.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace mornex;

namespace {

// The backend contract, against the desktop's Secret Service on the private test bus.
class SecretServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip raised in SetUp also keeps the test body from running, so the bodies can use
        // backend without a null check.
        if (!SecretServiceKeychainBackend::isAvailable())
            GTEST_SKIP() << "no Secret Service on the session bus (run through scripts/test)";
        // CTest runs these tests in parallel against one keyring: each test has its own services.
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        kService = "com.halvorsoft.mornex.tests." + test;
        kOther = kService + ".other";
        backend = std::make_shared<SecretServiceKeychainBackend>();
        // Items stay in the keyring after the process ends and there is no TearDown, so leftovers
        // of an earlier run are cleared here. Without this the first read of a test could find an
        // old value.
        backend->removeAll(kService);
        backend->removeAll(kOther);
    }
    std::string kService;
    std::string kOther;
    std::shared_ptr<SecretServiceKeychainBackend> backend;
};

TEST_F(SecretServiceTest, ItemsAreWrittenReplacedAndRemovedPerService) {
    EXPECT_EQ(backend->read(kService, "deviceID"), std::nullopt);

    // The explicit length keeps the embedded zero byte: 3 for "raw", 1 for the zero, 5 for "token"
    // and 1 for 0xff make 10. Built without it, the string would end after "raw".
    const std::string bytes("raw\0token\xff", 10);
    backend->write(kService, "rawDeviceID", bytes);
    backend->write(kService, "deviceID", "first");
    backend->write(kService, "deviceID", "second");
    backend->write(kOther, "deviceID", "elsewhere");

    EXPECT_EQ(backend->read(kService, "rawDeviceID"), bytes);
    EXPECT_EQ(backend->read(kService, "deviceID"), "second");
    EXPECT_EQ(backend->read(kOther, "deviceID"), "elsewhere");

    // The result tells whether there was an item to remove, so the second call gives false.
    EXPECT_TRUE(backend->remove(kService, "deviceID"));
    EXPECT_FALSE(backend->remove(kService, "deviceID"));
    EXPECT_EQ(backend->read(kService, "deviceID"), std::nullopt);

    backend->removeAll(kService);
    EXPECT_EQ(backend->read(kService, "rawDeviceID"), std::nullopt);
    EXPECT_EQ(backend->read(kOther, "deviceID"), "elsewhere");
}

TEST_F(SecretServiceTest, ItemsOutliveTheBackendObject) {
    backend->write(kService, "isSubscribingToPushNotifications", "true");
    // The new object has to find the value in the keyring, since the one that wrote it has been
    // let go.
    backend.reset();
    SecretServiceKeychainBackend again;
    EXPECT_EQ(again.read(kService, "isSubscribingToPushNotifications"), "true");
}

// The general-purpose class, over the in-memory backend.
class KeychainClassTest : public ::testing::Test {
protected:
    void SetUp() override {
        memory = std::make_shared<InMemoryKeychainBackend>();
        KeychainBackend::setShared(memory);
        // The service name is static state like the shared backend, so it is set again for each
        // test.
        Keychain::setServiceName("");
    }
    void TearDown() override { KeychainBackend::setShared(nullptr); }
    std::shared_ptr<InMemoryKeychainBackend> memory;
};

TEST_F(KeychainClassTest, MissingItemReadsAsNothingWithItemNotFound) {
    std::optional<MornexError> error;
    EXPECT_EQ(Keychain::stringFor("absent", &error), std::nullopt);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "KeychainErrorDomain");
    EXPECT_EQ(error->code(), -25300);
    EXPECT_EQ(error->localizedDescription(), "Item not found");
    // The integer and boolean readers give 0 and false for a missing item, the same as for a
    // stored 0 or false. Callers that must tell these apart need numberFor, stringFor or the
    // error.
    EXPECT_EQ(Keychain::integerFor("absent"), 0);
    EXPECT_FALSE(Keychain::boolFor("absent"));
    EXPECT_EQ(Keychain::numberFor("absent"), std::nullopt);
}

TEST_F(KeychainClassTest, ValuesAreStoredAsTheirTextAndReadBack) {
    EXPECT_EQ(Keychain::addBoolean("flag", true), std::nullopt);
    EXPECT_TRUE(Keychain::boolFor("flag"));
    EXPECT_EQ(Keychain::stringFor("flag"), "1");
    Keychain::addBoolean("flag", false);
    EXPECT_FALSE(Keychain::boolFor("flag"));

    Keychain::addInteger("n", -5);
    EXPECT_EQ(Keychain::stringFor("n"), "-5");
    // One stored text serves every reader: "-5" comes back as text, as -5.0 and as the integer -5.
    EXPECT_EQ(Keychain::numberFor("n"), -5.0);
    EXPECT_EQ(Keychain::integerFor("n"), -5);

    Keychain::addNumber("x", 2.5);
    EXPECT_EQ(Keychain::numberFor("x"), 2.5);

    Keychain::addString("s", "one");
    Keychain::addString("s", "two");  // an existing key is replaced, not refused
    EXPECT_EQ(Keychain::stringFor("s"), "two");
    EXPECT_TRUE(Keychain::remove("s"));
    EXPECT_FALSE(Keychain::remove("s"));
}

TEST_F(KeychainClassTest, ServiceNameDefaultsToTheApplicationAndRemoveAllKeepsOthers) {
    EXPECT_EQ(Keychain::serviceName(), "com.halvorsoft.mornex");
    Keychain::addString("k", "v");
    // Reading the store directly shows which service name the Keychain functions pass on.
    EXPECT_EQ(memory->read("com.halvorsoft.mornex", "k"), "v");
    memory->write("another.service", "k", "kept");

    EXPECT_EQ(Keychain::removeAllItems(), std::nullopt);
    EXPECT_EQ(Keychain::removeAllItems(), std::nullopt);  // empty service: still no error
    EXPECT_EQ(memory->read("com.halvorsoft.mornex", "k"), std::nullopt);
    EXPECT_EQ(memory->read("another.service", "k"), "kept");
}

TEST_F(KeychainClassTest, BackendFailuresComeBackAsErrorsWithoutText) {
    memory->setFailure(MornexError(kKeychainErrorDomain, kKeychainAuthFailed, "locked"));
    std::optional<MornexError> error;
    EXPECT_EQ(Keychain::dataFor("k", &error), std::nullopt);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kKeychainAuthFailed);
    EXPECT_EQ(error->localizedDescription(), "");
    auto written = Keychain::addString("k", "v");
    ASSERT_TRUE(written);
    EXPECT_EQ(written->code(), kKeychainAuthFailed);
    // A bool leaves no room for the cause: false here means a failing store, while elsewhere it
    // means a missing item.
    EXPECT_FALSE(Keychain::remove("k"));
}

} // namespace
