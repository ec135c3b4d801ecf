#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/VIZidivuviv/JSONText.h"

// Every text comes out as a JSON string a parser reads back as the same text, with invalid
// UTF-8 replaced; plain runs between escapes stay in order.
TEST(JSONText, StringsReadBackAsTheirText) {
    struct Case {
        std::string in, json, back;
    };
    const Case cases[] = {
        {"", R"("")", ""},
        {"plain words", R"("plain words")", "plain words"},
        {"say \"hi\" \\ now", R"("say \"hi\" \\ now")", "say \"hi\" \\ now"},
        {std::string("a\nb\tc\x01", 6), R"("a\u000ab\u0009c\u0001")", std::string("a\nb\tc\x01", 6)},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80!", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80!\"",
         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80!"},
        {"bad \xFF( byte", "\"bad \xEF\xBF\xBD( byte\"", "bad \xEF\xBF\xBD( byte"},
    };
    for (const auto& c : cases) {
        std::string out = "[";
        VIZidivuviv::appendJSONString(out, c.in);
        EXPECT_EQ(out.substr(1), c.json);
        EXPECT_EQ(nlohmann::json::parse(out + "]")[0].get<std::string>(), c.back);
    }
}
