/*
 * Queues script messages through UnityQueueScriptMessage and checks what comes out when they are
 * handed on. Most tests load a scene, queue some texts, run a frame, then read the recorder's
 * events or the captured console lines. The last two load no scene and pass deliver() a sink of
 * their own, which shows the queue's order and counts without any receiver. Nothing is delivered
 * at the moment of queueing; a frame or a call of deliver() has to follow.
 */
#include <thread>

#include "engine/Shell.h"
#include "tests/engine/EngineFixture.h"

using engine::GameObject;

TEST_F(EngineTest, MessagesReachTheNamedObjectsReceiversInOrderWithTheirTexts) {
    writeTwoScenes();
    ASSERT_TRUE(player().loadSceneNow("First"));
    UnityQueueScriptMessage("KXListener", "hello", "one");
    UnityQueueScriptMessage("KXListener", "ping", "ignored");
    UnityQueueScriptMessage("KXListener", "hello", "");
    auto recorder = recorderOf("KXListener");
    ASSERT_TRUE(recorder);
    EXPECT_TRUE(recorder->events.empty()) << "delivery waits for the frame";
    player().runFrame();
    // The messages stand before Start, so a frame empties the queue before it starts the
    // components. An empty text still leaves the colon, as in "hello:", while "ping" is recorded
    // without the text it was sent.
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"hello:one", "ping", "hello:", "Start", "afterStart"}));
    EXPECT_TRUE(player().messages().empty());
}

TEST_F(EngineTest, UndeliverableMessagesAreDroppedWithTheirConsoleLines) {
    writeTwoScenes();
    ASSERT_TRUE(player().loadSceneNow("First"));
    UnityQueueScriptMessage("Nobody", "hello", "x");
    UnityQueueScriptMessage("Hidden", "hello", "x");  // inactive: not found either
    UnityQueueScriptMessage("Mute", "hello", "x");
    UnityQueueScriptMessage("KXListener", "unknownMethod", "x");
    // Queued behind four messages that cannot be delivered, so it arrives only if a drop does not
    // end the delivery.
    UnityQueueScriptMessage("KXListener", "hello", "after");
    player().runFrame();
    EXPECT_EQ(console, (std::vector<std::string>{
                           "SendMessage: object Nobody not found!",
                           "SendMessage: object Hidden not found!",
                           "SendMessage: object Mute does not have receiver for function hello!",
                           "SendMessage: object KXListener does not have receiver for function unknownMethod!",
                       }));
    // Being the first event also shows that none of the four dropped messages reached this
    // recorder.
    EXPECT_EQ(recorderOf("KXListener")->events.front(), "hello:after");
}

TEST_F(EngineTest, AReceiverErrorIsLoggedAndDeliveryGoesOn) {
    writeTwoScenes();
    ASSERT_TRUE(player().loadSceneNow("First"));
    UnityQueueScriptMessage("KXListener", "fail", "");
    UnityQueueScriptMessage("KXListener", "hello", "next");
    player().runFrame();
    EXPECT_TRUE(consoleHas("Script error: receiver failed"));
    EXPECT_EQ(recorderOf("KXListener")->events.front(), "hello:next");
}

TEST_F(EngineTest, AMessageQueuedBeforeTheStartWaitsForTheFirstFrame) {
    writeTwoScenes();
    std::string text = "early";
    UnityQueueScriptMessage("KXListener", "hello", text.c_str());
    text.assign("overwritten");  // the queue holds its own copy
    UnityQueueScriptMessage(nullptr, nullptr, nullptr);  // counts as empty texts
    // A whole second passes on the main loop, yet without a start no frame runs and both messages
    // stay queued.
    platform::RunLoop::main().advance(1.0);
    EXPECT_FALSE(player().isStarted());
    EXPECT_FALSE(player().messages().empty());

    UnityStartEngine();
    EXPECT_EQ(engine::Application::loadedLevelName(), "First");
    EXPECT_EQ(recorderOf("KXListener")->events.size(), 0u) << "nothing runs before the first frame";
    platform::RunLoop::main().advance(engine::Player::kFrameInterval);
    EXPECT_EQ(player().frameCount(), 1u);
    EXPECT_EQ(recorderOf("KXListener")->events.front(), "hello:early");
    // The two spaces are right: the empty object name stands between them.
    EXPECT_TRUE(consoleHas("SendMessage: object  not found!"));
}

TEST_F(EngineTest, TheFrameLoopRunsSixtyFramesASecondOnTheLoopsClock) {
    writeTwoScenes();
    UnityStartEngine();
    UnityStartEngine();  // once only
    // One second at sixty frames a second gives 60; a second loop from the repeated start would
    // push the count higher.
    platform::RunLoop::main().advance(1.0);
    EXPECT_EQ(player().frameCount(), 60u);
    auto recorder = recorderOf("KXListener");
    EXPECT_EQ(recorder->updates, 60);
    EXPECT_EQ(std::count(recorder->events.begin(), recorder->events.end(), "Start"), 1);
    player().stop();
    platform::RunLoop::main().advance(1.0);
    EXPECT_EQ(player().frameCount(), 60u);
}

// Eight writers at once: every message arrives exactly once, each writer's in its order,
// while the frame loop delivers beside them.
TEST_F(EngineTest, MessagesFromEightThreadsAllArriveOnceInEachWritersOrder) {
    constexpr int kWriters = 8, kPerWriter = 5000;
    std::vector<std::vector<int>> seen(kWriters);
    std::size_t total = 0;
    bool ordered = true;
    auto sink = [&](std::string_view object, std::string_view method, std::string_view text) {
        int writer = std::stoi(std::string(object));
        int n = std::stoi(std::string(text));
        // Each number must be one above the writer's last: after 4, a 6 means a lost message and
        // another 4 a doubled one.
        if (method != "m" || (!seen[writer].empty() && seen[writer].back() + 1 != n)) ordered = false;
        // The check above lets a writer's first message pass whatever its number, so the start at
        // 0 is tested here.
        if (seen[writer].empty() && n != 0) ordered = false;
        seen[writer].push_back(n);
        ++total;
    };
    std::atomic<int> done{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([w, &done] {
            std::string name = std::to_string(w);
            for (int i = 0; i < kPerWriter; ++i) UnityQueueScriptMessage(name.c_str(), "m", std::to_string(i).c_str());
            // Counted only after the writer's last message is queued, so the loop below cannot end
            // while someone is still writing.
            ++done;
        });
    while (done.load() < kWriters) player().messages().deliver(sink);
    for (auto& t : writers) t.join();
    // Messages queued after the loop's last delivery are still waiting when it ends; this call
    // takes the remainder before the totals are compared.
    player().messages().deliver(sink);
    EXPECT_TRUE(ordered);
    EXPECT_EQ(total, std::size_t(kWriters) * kPerWriter);
    for (const auto& s : seen) EXPECT_EQ(s.size(), std::size_t(kPerWriter));
}

TEST_F(EngineTest, MessagesQueuedDuringDeliveryWaitForTheNextStep) {
    int handed = 0;
    UnityQueueScriptMessage("a", "m", "");
    std::size_t first = player().messages().deliver([&](auto, auto, auto) {
        // The sink queues a new message while it handles one. If deliver() ran until the queue was
        // empty, it would return 100; it returns 1, and the message added meanwhile is the 1 of
        // the next call.
        ++handed;
        if (handed < 100) UnityQueueScriptMessage("a", "m", "");
    });
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(player().messages().deliver([&](auto, auto, auto) {}), 1u);
}
