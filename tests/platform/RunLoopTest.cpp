/*
 * Exercises three platform pieces that share no state: a run loop, a printf-like formatter that
 * also knows %@, and a notification center. Each test builds its own loop or center on the stack
 * and hands it lambdas that write to local variables by reference; what those locals hold after
 * the loop ran or a post returned is the result being checked. The formatter cases compare whole
 * strings, or only sizes where the output is very long.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cmath>
#include <thread>

#include "platform/Format.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"

using platform::RunLoop;

TEST(RunLoop, VirtualTimeRunsDelayedStepsInTimeOrderWithoutSleeping) {
    RunLoop loop;
    loop.setVirtualTime(true);
    std::vector<std::string> order;
    // The entries are posted out of time order on purpose, so the order seen below can only come
    // from their due times.
    loop.postAfter(1.0, [&] { order.push_back("1.0@" + std::to_string(loop.now())); });
    loop.postAfter(0.5, [&] { order.push_back("0.5"); });
    auto cancelled = loop.scheduleTimer(0.7, [&] { order.push_back("cancelled"); });
    loop.post([&] { order.push_back("now"); });
    loop.cancel(cancelled);
    loop.advance(0.4);
    EXPECT_EQ(order, (std::vector<std::string>{"now"}));
    // Virtual time goes from 0.4 to 1.0, which makes both the 0.5 and the 1.0 step due within one
    // call.
    loop.advance(0.6);
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[1], "0.5");
    // Only the prefix is compared: std::to_string prints six decimals of now(), and the leading
    // "1." shows that the clock already stood at the step's due time.
    EXPECT_EQ(order[2].substr(0, 6), "1.0@1.");
    EXPECT_EQ(loop.pendingCount(), 0u);
}

TEST(RunLoop, PostFromOtherThreadsWakesRunUntil) {
    RunLoop loop;
    std::atomic<int> ran{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int j = 0; j < 100; ++j) loop.post([&] { ++ran; });
        });
    // The four threads post 100 steps each, so the predicate holds at 400; 5.0 bounds the wait. A
    // timeout is only an EXPECT, so the joins below still run, as destroying a joinable
    // std::thread would end the process.
    EXPECT_TRUE(loop.runUntil([&] { return ran == 400; }, 5.0));
    for (auto& t : threads) t.join();
}

TEST(RunLoop, StepsPostedWhileRunningRunAfterTheQueued) {
    RunLoop loop;
    std::string seen;
    loop.post([&] {
        seen += "a";
        loop.post([&] { seen += "c"; });
    });
    loop.post([&] { seen += "b"; });
    // The count includes the step posted from inside the first one: a, b, then c make 3.
    EXPECT_EQ(loop.runUntilIdle(), 3u);
    EXPECT_EQ(seen, "abc");
}

TEST(Format, NSStringConversions) {
    using platform::stringWithFormat;
    EXPECT_EQ(stringWithFormat("[login] type : %d", 1000), "[login] type : 1000");
    // An empty optional prints as (null), as a nil object does in NSString formats.
    EXPECT_EQ(stringWithFormat("%@(%@)", std::string("Guest"), std::optional<std::string>{}), "Guest((null))");
    EXPECT_EQ(stringWithFormat("%.2f", 1200.0), "1200.00");
    EXPECT_EQ(stringWithFormat("%ld items, 100%%", 3L), "3 items, 100%");
    EXPECT_EQ(stringWithFormat("%@", nlohmann::json{{"code", 200}}), "{\"code\":200}");
    // The %d finds no argument left and prints 0 instead of reading past the list.
    EXPECT_EQ(stringWithFormat("%@ %d", "only"), "only 0");
    // Bare conversions of every kind of value.
    EXPECT_EQ(stringWithFormat("%d %i %d %d", INT64_MIN, -7, std::string("42abc"), 2.9), "-9223372036854775808 -7 42 2");
    EXPECT_EQ(stringWithFormat("%@|%@|%@|%s", -3, UINT64_MAX, 0.5, nullptr), "-3|18446744073709551615|0.5|(null)");
    // The explicit length 3 keeps the bytes after the NUL; a plain literal would end at "a".
    EXPECT_EQ(stringWithFormat("%@!", std::string("a\0b", 3)), std::string("a\0b!", 4));
}

TEST(Format, PaddedAndPreciseConversionsKeepLongTextsWhole) {
    using platform::stringWithFormat;
    const std::string longText(2000, 'x');
    EXPECT_EQ(stringWithFormat("%-5@|", longText), longText + "|");
    EXPECT_EQ(stringWithFormat("%10s|", longText), longText + "|");
    EXPECT_EQ(stringWithFormat("[%6@]", "ab"), "[    ab]");
    // One digit, the point and 600 decimals make 602 characters.
    EXPECT_EQ(stringWithFormat("%.600f", 1.0).size(), 602u);
    EXPECT_EQ(stringWithFormat("%700d", 7).size(), 700u);
}

TEST(Format, ArgumentsAndFieldsOutOfRangeAreHandledAsPrintfWould) {
    using platform::stringWithFormat;
    // Both strings are computed while the table is built; the loop at the end compares them pair
    // by pair.
    struct Case {
        std::string got, want;
    } cases[] = {
        // Floating values into integer conversions: truncated, clamped, NaN as 0.
        {stringWithFormat("%d", 2.9), "2"},
        {stringWithFormat("%d", 1e300), "9223372036854775807"},
        {stringWithFormat("%d", -1e300), "-9223372036854775808"},
        {stringWithFormat("%d", std::nan("")), "0"},
        {stringWithFormat("%x", -HUGE_VAL), "8000000000000000"},
        // '*' fields: a negative precision is none, a negative width left-aligns.
        {stringWithFormat("%.*d", -1, 42), "42"},
        {stringWithFormat("%.*f", -3, 0.5), "0.500000"},
        {stringWithFormat("[%*d]", -4, 42), "[42  ]"},
        {stringWithFormat("[%-*d]", -4, 42), "[42  ]"},
        {stringWithFormat("[%.*s]", -1, "abc"), "[abc]"},
        {stringWithFormat("[%.d]", 0), "[]"},
        // A second '*' is no part of the field: it and what follows stay as written.
        {stringWithFormat("%**d|%d", 3, 4, 5), "%**d|4"},
        // Texts holding NUL are padded and cut by their length.
        {stringWithFormat("[%5@]", std::string("a\0b", 3)), std::string("[  a\0b]", 7)},
        {stringWithFormat("[%-5s]", std::string("a\0b", 3)), std::string("[a\0b  ]", 7)},
        {stringWithFormat("[%.2@]", std::string("a\0b", 3)), std::string("[a\0]", 4)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, HugeWidthsAndPrecisionsAreBoundedNotDropped) {
    using platform::stringWithFormat;
    // Beyond what snprintf takes (INT_MAX): the conversion is kept, at the bounded width.
    EXPECT_EQ(stringWithFormat("%99999999999999999999d|", 7).size(), 10001u);
    EXPECT_EQ(stringWithFormat("%*d|", 3000000000LL, 7).size(), 10001u);
    // The precision is held at 10000 too: "1." plus 10000 decimals is 10002.
    EXPECT_EQ(stringWithFormat("%.*f", 3000000000LL, 1.0).size(), 10002u);
    EXPECT_EQ(stringWithFormat("%*@", -3000000000LL, "x").size(), 10000u);
    // Many '*' in a row, each with a huge argument: output and work stay small.
    std::string stars = "%" + std::string(80, '*') + "d";
    // There are more arguments than the 80 stars and the d could consume, so running out of
    // arguments is not what keeps the output small.
    std::vector<platform::FormatArg> args(100, platform::FormatArg(999999999));
    EXPECT_LT(platform::formatArgs(stars, args).size(), 20000u);
}

TEST(NotificationCenter, DeliversToObserversOfTheNameOnThePostingThread) {
    platform::NotificationCenter center;
    int a = 0, any = 0;
    // A post without "n" would add the default 1, so the final 5 shows that neither "B" nor the
    // post after the removal reached this observer. The empty name receives all three posts.
    auto id = center.addObserver("A", [&](const platform::Notification& n) { a += n.userInfo.value("n", 1); });
    center.addObserver("", [&](const platform::Notification&) { ++any; });
    center.post("A", {{"n", 5}});
    center.post("B");
    center.removeObserver(id);
    center.post("A");
    EXPECT_EQ(a, 5);
    EXPECT_EQ(any, 3);
}
