#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/Format.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"

using platform::RunLoop;

TEST(RunLoop, VirtualTimeRunsDelayedStepsInTimeOrderWithoutSleeping) {
    RunLoop loop;
    loop.setVirtualTime(true);
    std::vector<std::string> order;
    loop.postAfter(1.0, [&] { order.push_back("1.0@" + std::to_string(loop.now())); });
    loop.postAfter(0.5, [&] { order.push_back("0.5"); });
    auto cancelled = loop.scheduleTimer(0.7, [&] { order.push_back("cancelled"); });
    loop.post([&] { order.push_back("now"); });
    loop.cancel(cancelled);
    loop.advance(0.4);
    EXPECT_EQ(order, (std::vector<std::string>{"now"}));
    loop.advance(0.6);
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[1], "0.5");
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
    EXPECT_EQ(loop.runUntilIdle(), 3u);
    EXPECT_EQ(seen, "abc");
}

TEST(Format, NSStringConversions) {
    using platform::stringWithFormat;
    EXPECT_EQ(stringWithFormat("[login] type : %d", 1000), "[login] type : 1000");
    EXPECT_EQ(stringWithFormat("%@(%@)", std::string("Guest"), std::optional<std::string>{}), "Guest((null))");
    EXPECT_EQ(stringWithFormat("%.2f", 1200.0), "1200.00");
    EXPECT_EQ(stringWithFormat("%ld items, 100%%", 3L), "3 items, 100%");
    EXPECT_EQ(stringWithFormat("%@", nlohmann::json{{"code", 200}}), "{\"code\":200}");
    EXPECT_EQ(stringWithFormat("%@ %d", "only"), "only 0");
}

TEST(Format, PaddedAndPreciseConversionsKeepLongTextsWhole) {
    using platform::stringWithFormat;
    const std::string longText(2000, 'x');
    EXPECT_EQ(stringWithFormat("%-5@|", longText), longText + "|");
    EXPECT_EQ(stringWithFormat("%10s|", longText), longText + "|");
    EXPECT_EQ(stringWithFormat("[%6@]", "ab"), "[    ab]");
    EXPECT_EQ(stringWithFormat("%.600f", 1.0).size(), 602u);
    EXPECT_EQ(stringWithFormat("%700d", 7).size(), 700u);
}

TEST(NotificationCenter, DeliversToObserversOfTheNameOnThePostingThread) {
    platform::NotificationCenter center;
    int a = 0, any = 0;
    auto id = center.addObserver("A", [&](const platform::Notification& n) { a += n.userInfo.value("n", 1); });
    center.addObserver("", [&](const platform::Notification&) { ++any; });
    center.post("A", {{"n", 5}});
    center.post("B");
    center.removeObserver(id);
    center.post("A");
    EXPECT_EQ(a, 5);
    EXPECT_EQ(any, 3);
}
