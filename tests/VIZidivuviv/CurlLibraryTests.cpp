#include "tests/support/ChildProcess.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

// Run alone in a fresh process (below): exits 0 when all went as it should.
TEST(CurlLibrary, DISABLED_FirstCallInAFreshProcess) {
    if (mornex::test::libraryMapped("libcurl")) _exit(1);
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) _exit(2);
    if (!mornex::test::libraryMapped("libcurl")) _exit(3);
    const std::string version = curl_version_info(CURLVERSION_NOW)->version;
    if (version.empty() || version == "unavailable") _exit(4);
    CURL* handle = curl_easy_init();
    if (!handle) _exit(5);
    // An option of each kind of argument: a text, a long and a 64-bit size.
    if (curl_easy_setopt(handle, CURLOPT_URL, "http://127.0.0.1:9/Überschrift") != CURLE_OK) _exit(6);
    if (curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 1L) != CURLE_OK) _exit(7);
    if (curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(9007199254740993LL)) != CURLE_OK) _exit(8);
    char* url = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || !url) _exit(9);
    if (std::string(curl_easy_strerror(CURLE_COULDNT_CONNECT)).empty()) _exit(10);
    curl_easy_cleanup(handle);
    _exit(0);
}

// The program is not linked with libcurl: the library (and the dozen it brings) comes with the
// first call, and the calls then reach it. Looked at in a fresh process of this program, where
// no other test has called it yet.
TEST(CurlLibrary, IsLoadedWithItsFirstCallAndAnswersThen) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl("/proc/self/exe", "test_VIZidivuviv", "--gtest_filter=CurlLibrary.DISABLED_FirstCallInAFreshProcess",
              "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: loaded before its first call; 2-10: a call that did not reach it";
}
