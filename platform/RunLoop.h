#pragma once
// The main run loop and main queue of the phone-OS stand-in.
//
// Every SDK step runs on the thread that runs the main loop. Other threads hand
// work over with post(), which is the only thread-safe entry. Delayed steps and
// timers are measured on the loop's clock; tests switch the clock to virtual
// time and advance it by hand, so nothing sleeps.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

using Step = std::function<void()>;
using TimerId = std::uint64_t;

class RunLoop {
public:
    // The application's main loop (created on first use).
    static RunLoop& main();

    RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // Thread-safe: queue a step to run on the loop's thread, after the steps already queued.
    void post(Step step);
    // Run a step once `seconds` have passed on the loop's clock. Main thread or any thread.
    TimerId postAfter(double seconds, Step step);
    // A one-shot timer is a delayed step that can be cancelled; cancel is a no-op for a fired id.
    TimerId scheduleTimer(double seconds, Step step) { return postAfter(seconds, std::move(step)); }
    void cancel(TimerId id);

    // Seconds on the loop's clock (monotonic; in virtual time the tests' value).
    double now() const;

    // Virtual time: the clock stands still until advance() moves it.
    void setVirtualTime(bool on);
    bool virtualTime() const;
    // Move the virtual clock forward, running every step that falls due, in time order.
    void advance(double seconds);

    // Run queued steps and due timers until none is ready. Answers how many ran.
    std::size_t runUntilIdle();
    // Run for a span of the loop's clock (in virtual time: advance by it).
    void runFor(double seconds);
    // Run until the condition holds, waiting up to `realTimeoutSeconds` of wall time for
    // posts from other threads. Answers whether the condition held.
    bool runUntil(const std::function<bool()>& condition, double realTimeoutSeconds = 15.0);

    // Number of steps waiting (queued and timers).
    std::size_t pendingCount() const;
    // Drop every queued step and timer, reset the clock (tests between cases).
    void reset();

    // Whether the calling thread is the one that last ran this loop (or made it).
    bool isLoopThread() const;

private:
    bool runOneReady();
    double realNow() const;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Step> queue_;
    std::multimap<std::pair<double, TimerId>, Step> timers_;
    TimerId nextId_ = 1;
    bool virtual_ = false;
    double virtualNow_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::thread::id owner_;
};

} // namespace platform
