/*
 * Pins down which texts Json::Deserialize reads, which it turns into none and which make it throw,
 * and the exact text Json::Serialize writes. Larger sets of cases are tables of input and expected
 * result walked by one loop, with SCOPED_TRACE naming the row that failed. Reader and writer meet
 * in a round trip, and both are checked at the nesting bound Json::kMaxDepth.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "scripts/plugin/Json.h"

// gtest finds this overload by argument-dependent lookup, so it stands outside the unnamed
// namespace. Failed comparisons then show JSON text instead of raw bytes.
void PrintTo(const JsonValue& v, std::ostream* os) { *os << Json::Serialize(v); }

namespace {

// Both helpers return a JsonValue, so a call can stand as an element inside another one.
JsonValue table(std::initializer_list<JsonTable::Item> items) { return JsonTable(items); }
JsonValue list(std::initializer_list<JsonValue> items) { return JsonList(items); }

} // namespace

TEST(JsonReader, ReadsTheLenientGrammar) {
    struct Case {
        const char* name;
        std::string text;
        JsonValue expected;
    };
    // An expected {} is the none value. Damage stays local in an object, where an unquoted word
    // makes only its own member none, but in an array it makes the whole array none. The smallest
    // integer is written as -9223372036854775807 - 1 because 9223372036854775808 does not fit a
    // signed 64-bit literal.
    const Case cases[] = {
        {"empty text", "", {}},
        {"spaces and line breaks", "  \r\n\t ", {}},
        {"a word that is no keyword", "hello", {}},
        {"keywords", "[true,false,null]", list({true, false, {}})},
        {"a keyword must match exactly", "True", {}},
        {"duplicate key: last wins", R"({"a":1,"a":2})", table({{"a", std::int64_t{2}}})},
        {"members without commas", R"({"a":1 "b":"x"})", table({{"a", std::int64_t{1}}, {"b", "x"}})},
        {"trailing and repeated commas", R"({"a":[1,,2,],,})", table({{"a", list({std::int64_t{1}, std::int64_t{2}})}})},
        {"unquoted member value reads as none, the rest goes on", R"({"a":bob,"b":1})",
         table({{"a", {}}, {"b", std::int64_t{1}}})},
        {"unquoted array element makes the array none", "[1,bob,2]", {}},
        {"a stray '}' in an array appends none", "[1}]", list({std::int64_t{1}, {}})},
        {"a colon in an array ends it as none", "[1:2]", {}},
        {"a key without a colon", R"({"a" 1})", {}},
        {"an object the text ends inside", R"({"a":1)", {}},
        {"an array the text ends inside", "[1,2", {}},
        {"negative integer", "-5", std::int64_t{-5}},
        {"leading zeros", "007", std::int64_t{7}},
        {"largest integer", "9223372036854775807", std::int64_t{9223372036854775807}},
        {"smallest integer", "-9223372036854775808", std::int64_t(-9223372036854775807 - 1)},
        {"floating value with exponent", "1.5e3", 1500.0},
        {"floating value without fraction digits", "-5.", -5.0},
        {"tiny floating value reads as zero", "1.0e-400", 0.0},
        {"e-acute escape", R"("\u00e9")", "\xC3\xA9"},
        {"surrogate pair escapes join", R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {"a lone high half", R"("\ud83dx")", "\xEF\xBF\xBDx"},
        {"a lone low half", R"("\ude00")", "\xEF\xBF\xBD"},
        {"two-character escapes", R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {"an unknown escape is dropped", R"("a\xb")", "ab"},
        {"unterminated string keeps what was read", "\"abc", "abc"},
        {"a backslash at the very end", "\"ab\\", "ab"},
        {"raw UTF-8 passes through", "\"\xEC\x95\x88\"", "\xEC\x95\x88"},
        {"invalid UTF-8 becomes U+FFFD", "\"a\xC3(\"", "a\xEF\xBF\xBD("},
        {"text after the first value is ignored", R"({"a":1} [2] }}})", table({{"a", std::int64_t{1}}})},
        {"a second value is ignored", "1 2", std::int64_t{1}},
        {"a key that is no string drops its first character", R"({5b":1})", table({{"b", std::int64_t{1}}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Json::Deserialize(c.text), c.expected) << Json::Serialize(Json::Deserialize(c.text));
    }
    // The cast selects the const char* overload; a null pointer reads as none, like empty text,
    // and does not throw.
    EXPECT_TRUE(Json::Deserialize(static_cast<const char*>(nullptr)).isNone());
}

TEST(JsonReader, KeepsIntegersAndFloatingValuesApart) {
    auto v = Json::Deserialize("[-5, 2.0, 0.1]");
    const auto& items = *v.get<JsonList>();
    // The decimal point decides the kind, not the value: 2.0 is whole and still reads as a double.
    EXPECT_TRUE(items[0].is<std::int64_t>());
    EXPECT_TRUE(items[1].is<double>());
    // Exact comparison is intended: the reader has to round 0.1 to the same double as the compiler
    // does.
    EXPECT_EQ(*items[2].get<double>(), 0.1);
}

TEST(JsonReader, NumbersTakeTrailingFormFeedsAndVerticalTabs) {
    // Comparing with the result for the plain text shows that the extra characters leave no trace
    // in the value.
    EXPECT_EQ(Json::Deserialize("[5\f]"), Json::Deserialize("[5]"));
    EXPECT_EQ(Json::Deserialize("[-5\v\f,2.5\v]"), Json::Deserialize("[-5,2.5]"));
    EXPECT_EQ(Json::Deserialize("{\"a\":7\f}"), Json::Deserialize("{\"a\":7}"));
    // Only after the number: not between its sign and digits, nor before more characters.
    EXPECT_THROW(Json::Deserialize("[-\f5]"), JsonError);
    EXPECT_THROW(Json::Deserialize("[5\fx]"), JsonError);
    EXPECT_THROW(Json::Deserialize("[-\f]"), JsonError);
}

TEST(JsonReader, ThrowsOnlyForBadNumbersAndEscapes) {
    struct Case {
        const char* text;
        bool overflow;
    };
    const Case cases[] = {
        {"1e5", false},                      // an exponent without '.'
        {"12345678901234567890", true},      // twenty digits
        {"-9223372036854775809", true},
        {"1.5e400", true},
        {"-", false},
        {"--5", false},
        {"5-", false},
        {"1.2.3", false},
        {"-.", false},
        {"1.5e", false},
        {"[1, 2x]", false},
        {R"({"a":"\u00g9"})", false},
        {R"("\u00)", true},                  // cut short by the end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // EXPECT_THROW also accepts types derived from the one it names, so the second branch
        // checks only that some JsonError arrives.
        if (c.overflow)
            EXPECT_THROW(Json::Deserialize(c.text), JsonOverflowError);
        else
            EXPECT_THROW(Json::Deserialize(c.text), JsonError);
    }
}

TEST(JsonReader, NestingBeyondTheBoundReadsAsNoneWithoutExhaustingTheStack) {
    // nested(2) gives "[[]]". One level too many turns the whole value into none, not just the
    // innermost list.
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(Json::Deserialize(nested(Json::kMaxDepth)).is<JsonList>());
    EXPECT_TRUE(Json::Deserialize(nested(Json::kMaxDepth + 1)).isNone());
    // Unclosed brackets read as none at any depth, so the point here is that the call returns at
    // all: one stack frame for each of a million brackets could exhaust the stack.
    EXPECT_TRUE(Json::Deserialize(std::string(1'000'000, '[')).isNone());
    EXPECT_TRUE(Json::Deserialize(std::string(500'000, '{')).isNone());
}

TEST(JsonReader, ReadsALargeObjectByName) {
    std::string text = "{";
    // Each member ends with a comma, so the repeated "k7" can follow directly. It replaces the
    // value 7 but adds no entry, which is why the size stays 20000 and k7 keeps its place at index
    // 7.
    for (int i = 0; i < 20000; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    text += "\"k7\":\"last\"}";
    auto v = Json::Deserialize(text);
    const auto& t = *v.get<JsonTable>();
    EXPECT_EQ(t.size(), 20000u);
    EXPECT_EQ(v["k19999"], JsonValue(std::int64_t{19999}));
    EXPECT_EQ(v["k7"], JsonValue("last"));
    EXPECT_TRUE(v["missing"].isNone());
    // Keys stay in the order they first came.
    EXPECT_EQ(t.begin()->first, "k0");
    EXPECT_EQ((t.begin() + 7)->first, "k7");
}

TEST(JsonWriter, WritesCompactTextWithItsEscapeTable) {
    struct Case {
        const char* name;
        JsonValue value;
        std::string expected;
    };
    // The control-character row passes the length 8 explicitly, and the last row needs the R"x(
    // delimiter because its text contains )". Floating values keep their point, as in 1.0e+21,
    // which matters because the reader rejects an exponent without one and takes plain digits as
    // an integer. The largest unsigned value is written in full although it is beyond what the
    // reader accepts.
    const Case cases[] = {
        {"inner quote", table({{"key", "say \"hi\""}}), R"({"key":"say \"hi\""})"},
        {"e-acute", "\xC3\xA9", R"("\u00e9")"},
        {"slash unescaped", "a/b", R"("a/b")"},
        {"beyond U+FFFF: each UTF-16 half", "\xF0\x9F\x98\x80", R"("\ud83d\ude00")"},
        {"controls, DEL and vertical tab", std::string("\b\f\n\r\t\x0b\x01\x7f", 8), R"("\b\f\n\r\t\u000b\u0001\u007f")"},
        {"backslash", "a\\b", R"("a\\b")"},
        {"invalid UTF-8", "\xFF", R"("\ufffd")"},
        {"true", true, "true"},
        {"false", false, "false"},
        {"null", {}, "null"},
        {"nested, in order", table({{"b", list({std::int64_t{1}, {}, "x"})}, {"a", JsonTable{}}}), R"({"b":[1,null,"x"],"a":{}})"},
        {"integer kinds", list({std::int64_t{-5}, std::int8_t{-8}, std::uint8_t{200}, std::uint64_t{18446744073709551615ull}}),
         "[-5,-8,200,18446744073709551615]"},
        {"floating values keep a point", list({1500.0, 0.1, -0.0, 1e21, 2.5f}), "[1500.0,0.1,-0.0,1.0e+21,2.5]"},
        {"no JSON form for infinity or NaN", list({INFINITY, NAN}), "[null,null]"},
        {"a single character", JsonChar{U'\u00e9'}, R"("\u00e9")"},
        {"another object by its text", JsonOther{"Vector3(1, 2)"}, R"x("Vector3(1, 2)")x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Json::Serialize(c.value), c.expected);
    }
}

TEST(JsonWriter, WhatItWritesReadsBackTheSame) {
    // 0.30000000000000004 differs from 0.3 only in its last digits, so a writer that shortened it
    // would fail the comparison below.
    JsonValue v = table({{"s", "\xF0\x9F\x98\x80 \"q\" \xC3\xA9/\\"},
                         {"f", 0.30000000000000004},
                         {"e", 1.5e-300},
                         {"i", std::int64_t{-9223372036854775807 - 1}},
                         {"l", list({true, false, {}, table({{"", ""}})})}});
    EXPECT_EQ(Json::Deserialize(Json::Serialize(v)), v);
}

TEST(JsonWriter, NestingBeyondTheBoundIsWrittenAsNull) {
    JsonValue v = JsonList{};
    // v starts as one empty list and gets kMaxDepth more around it, one level beyond the bound.
    for (int i = 0; i < Json::kMaxDepth; ++i) v = JsonList{std::move(v)};
    std::string text = Json::Serialize(v);
    // The innermost list becomes null, so the text has kMaxDepth opening brackets and the last is
    // at kMaxDepth - 1. With a bound of 2 it would be "[[null]]", and position 1 starts "[null]".
    EXPECT_EQ(text.substr(Json::kMaxDepth - 1, 6), "[null]");
}

TEST(JsonValue, TextFormOfEachKind) {
    // toText is not Serialize: none gives empty text instead of null, a string has no quotes, and
    // true is capitalised. A list comes out as JSON.
    EXPECT_EQ(JsonValue().toText(), "");
    EXPECT_EQ(JsonValue("x").toText(), "x");
    EXPECT_EQ(JsonValue(std::int64_t{0}).toText(), "0");
    EXPECT_EQ(JsonValue(true).toText(), "True");
    EXPECT_EQ(JsonValue(list({std::int64_t{1}})).toText(), "[1]");
}
