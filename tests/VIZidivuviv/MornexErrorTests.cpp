/*
 * Checks that makeError supplies the domain itself and that code and text survive, also when the
 * error is read back through an exception_ptr.
 */
#include "platform/VIZidivuviv/MornexError.h"

#include <gtest/gtest.h>

using namespace mornex;

TEST(MornexError, MakeErrorCarriesDomainCodeAndMessage) {
    const MornexError e = makeError("This feed already exists in your list.", 304);
    EXPECT_EQ(e.domain(), "Mornex");
    EXPECT_EQ(e.code(), 304);
    EXPECT_EQ(e.localizedDescription(), "This feed already exists in your list.");
    EXPECT_STREQ(e.what(), "This feed already exists in your list.");
    EXPECT_EQ(errorDescription(std::make_exception_ptr(e)), "This feed already exists in your list.");
}
