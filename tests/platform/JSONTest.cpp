#include <gtest/gtest.h>

#include "platform/JSON.h"

using platform::JSONSerialization;
using platform::JSONWritingOptions;

TEST(JSON, OnlyAnObjectOrAnArrayAtTheTopLevelDecodes) {
    struct Case {
        std::string text;
        bool decodes;
    };
    const Case cases[] = {
        {R"({"code":200,"userkey":"k"})", true},
        {R"([{"cIdp":"3"},{"cIdp":5}])", true},
        {" \n{ } \n", true},
        {"\xEF\xBB\xBF{}", true},  // a byte-order mark is skipped
        {"200", false},
        {"\"text\"", false},
        {"true", false},
        {"null", false},
        {"", false},
        {"   ", false},
        {"{", false},
        {"{} trailing", false},
        {"<html></html>", false},
        {"{\"a\":\"\xC3\x28\"}", false},  // invalid UTF-8 inside a text
        {std::string("{\"a\":1}\0", 8), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto value = JSONSerialization::JSONObjectWithData(c.text);
        EXPECT_EQ(value.has_value(), c.decodes);
        if (value) {
            EXPECT_TRUE(value->is_object() || value->is_array());
        }
    }
}

TEST(JSON, DecodedContainersAreMutablePlainValues) {
    auto value = JSONSerialization::JSONObjectWithData(R"({"list":[1,2],"n":1.5,"big":9007199254740993})");
    ASSERT_TRUE(value);
    (*value)["list"].push_back(3);
    (*value)["added"] = "x";
    EXPECT_EQ((*value)["list"].size(), 3u);
    EXPECT_EQ((*value)["n"].get<double>(), 1.5);
    EXPECT_EQ((*value)["big"].get<std::int64_t>(), 9007199254740993);
}

TEST(JSON, NestingBeyondTheLimitDoesNotDecodeNorCrash) {
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(JSONSerialization::JSONObjectWithData(nested(JSONSerialization::kMaxDepth)));
    EXPECT_FALSE(JSONSerialization::JSONObjectWithData(nested(JSONSerialization::kMaxDepth + 1)));
    EXPECT_FALSE(JSONSerialization::JSONObjectWithData(nested(1'000'000)));
    // Brackets inside texts do not count.
    EXPECT_TRUE(JSONSerialization::JSONObjectWithData("{\"a\":\"" + std::string(10'000, '[') + "\\\"\"}"));
}

TEST(JSON, ATextThatDoesNotDecodeSaysWhy) {
    struct Case {
        std::string text;
        const char* why;
    };
    const Case cases[] = {
        {"", "is empty"},
        {" \n\t", "is empty"},
        {std::string("{\"a\":1}\0", 8), "holds a NUL byte"},
        {std::string(513, '[') + std::string(513, ']'), "nests deeper than 512 levels"},
        {"{\"a\": tru}", "is not valid JSON (at byte 10)"},
        {"{} trailing", "is not valid JSON (at byte 6)"},
        {"[1e999]", "is not valid JSON (a number out of range)"},
        {"42", "is a bare number, not an object or a list"},
        {"\"text\"", "is a bare string, not an object or a list"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        std::string why;
        EXPECT_FALSE(JSONSerialization::JSONObjectWithData(c.text, why));
        EXPECT_EQ(why, c.why);
    }
}

TEST(JSON, TheDepthOfABuiltValueIsMeasuredWithoutRecursion) {
    const auto deep = nlohmann::json::parse(std::string(200'000, '[') + std::string(200'000, ']'));
    EXPECT_TRUE(JSONSerialization::nestsDeeperThan(deep, 512));
    EXPECT_FALSE(JSONSerialization::nestsDeeperThan(nlohmann::json::parse("[[1], {\"a\": [2]}]"), 3));
    EXPECT_TRUE(JSONSerialization::nestsDeeperThan(nlohmann::json::parse("[[1], {\"a\": [[2]]}]"), 3));
    EXPECT_FALSE(JSONSerialization::nestsDeeperThan("a scalar", 0));
}

TEST(JSON, WritingIsCompactOrPrettyAndReplacesInvalidUTF8) {
    nlohmann::json value{{"pGameIdx", "7"}, {"list", {1, 2}}};
    EXPECT_EQ(JSONSerialization::dataWithJSONObject(value), R"({"list":[1,2],"pGameIdx":"7"})");
    std::string pretty = JSONSerialization::dataWithJSONObject(value, JSONWritingOptions::PrettyPrinted);
    EXPECT_NE(pretty.find("\n  \"pGameIdx\": \"7\""), std::string::npos) << pretty;
    EXPECT_EQ(JSONSerialization::JSONObjectWithData(pretty), value);

    nlohmann::json bad{{"name", std::string("a\xFF") + "b"}};
    std::string text;
    EXPECT_NO_THROW(text = JSONSerialization::dataWithJSONObject(bad));
    EXPECT_EQ(text, "{\"name\":\"a\xEF\xBF\xBD" "b\"}");
}
