/*
 * Runs posted steps and timed steps on whichever thread drives the loop, measured against a real
 * or a virtual clock. post and postAfter fill queue_ and timers_ under mutex_ and wake a sleeping
 * loop. Each running method drains work through runUntilIdle, which calls runOneReady until
 * nothing is ready. The mutex is not recursive, so steps and conditions run with it released and
 * may call back into the loop.
 */
#include "platform/RunLoop.h"

namespace platform {

RunLoop& RunLoop::main() {
    static RunLoop loop;
    return loop;
}

RunLoop::RunLoop() : start_(std::chrono::steady_clock::now()), owner_(std::this_thread::get_id()) {}

// Reads only start_, which is fixed at construction, so it needs no lock. Methods that already
// hold mutex_ call this, because now() would lock it a second time.
double RunLoop::realNow() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

double RunLoop::now() const {
    std::lock_guard lock(mutex_);
    return virtual_ ? virtualNow_ : realNow();
}

void RunLoop::post(Step step) {
    // runOneReady uses an empty step to mean that nothing was ready, so a queued empty one would
    // end a drain early.
    if (!step) return;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(step));
    }
    wake_.notify_all();
}

TimerId RunLoop::postAfter(double seconds, Step step) {
    if (!step) return 0;
    TimerId id;
    {
        std::lock_guard lock(mutex_);
        id = nextId_++;
        double base = virtual_ ? virtualNow_ : realNow();
        // The key is due time, then id, so timers due together fire in the order they were made. A
        // negative delay counts as zero: -1 at clock 2.0 is due at 2.0.
        timers_.emplace(std::make_pair(base + (seconds > 0 ? seconds : 0), id), std::move(step));
    }
    wake_.notify_all();
    return id;
}

void RunLoop::cancel(TimerId id) {
    std::lock_guard lock(mutex_);
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->first.second == id) {
            timers_.erase(it);
            return;
        }
    }
}

void RunLoop::setVirtualTime(bool on) {
    std::lock_guard lock(mutex_);
    if (on == virtual_) return;
    // Keep pending timers' remaining spans when the clock changes.
    double from = virtual_ ? virtualNow_ : realNow();
    double to = on ? 0.0 : realNow();
    decltype(timers_) moved;
    // With the real clock at 12, a timer due at 15 moves to 15 - 12 + 0 = 3 in virtual time. Ids
    // are kept, so cancel still finds it.
    for (auto& [key, step] : timers_) moved.emplace(std::make_pair(key.first - from + to, key.second), std::move(step));
    timers_.swap(moved);
    virtual_ = on;
    virtualNow_ = 0;
}

bool RunLoop::virtualTime() const {
    std::lock_guard lock(mutex_);
    return virtual_;
}

// Runs the oldest queued step, else the earliest due timer. Steps run without the lock held.
bool RunLoop::runOneReady() {
    Step step;
    {
        std::lock_guard lock(mutex_);
        owner_ = std::this_thread::get_id();
        if (!queue_.empty()) {
            step = std::move(queue_.front());
            queue_.erase(queue_.begin());
        } else if (!timers_.empty()) {
            double t = virtual_ ? virtualNow_ : realNow();
            auto it = timers_.begin();
            if (it->first.first <= t) {
                step = std::move(it->second);
                timers_.erase(it);
            }
        }
    }
    if (!step) return false;
    step();
    return true;
}

std::size_t RunLoop::runUntilIdle() {
    std::size_t n = 0;
    while (runOneReady()) ++n;
    return n;
}

void RunLoop::advance(double seconds) {
    double target;
    {
        std::lock_guard lock(mutex_);
        if (!virtual_) return;
        target = virtualNow_ + (seconds > 0 ? seconds : 0);
    }
    // Advancing from 0 to 5 with a timer at 2 stops the clock at 2; if its step schedules another
    // one second later, that runs at 3, before the clock reaches 5.
    for (;;) {
        runUntilIdle();
        {
            std::lock_guard lock(mutex_);
            if (timers_.empty() || timers_.begin()->first.first > target) {
                virtualNow_ = target;
                break;
            }
            // Step the clock to the next due timer so steps see their own fire time.
            virtualNow_ = std::max(virtualNow_, timers_.begin()->first.first);
        }
    }
    runUntilIdle();
}

void RunLoop::runFor(double seconds) {
    if (virtualTime()) {
        advance(seconds);
        return;
    }
    double end = realNow() + seconds;
    for (;;) {
        runUntilIdle();
        std::unique_lock lock(mutex_);
        double t = realNow();
        if (t >= end) break;
        double until = end;
        if (!timers_.empty()) until = std::min(until, timers_.begin()->first.first);
        // The lock is held from this check until the wait releases it, so a post cannot slip in
        // between and be slept through.
        if (!queue_.empty()) continue;
        wake_.wait_for(lock, std::chrono::duration<double>(std::max(0.0, until - t)));
    }
}

bool RunLoop::runUntil(const std::function<bool()>& condition, double realTimeoutSeconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                           std::chrono::duration<double>(realTimeoutSeconds));
    for (;;) {
        runUntilIdle();
        if (condition()) return true;
        std::unique_lock lock(mutex_);
        if (!queue_.empty()) continue;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        auto wakeAt = deadline;
        // Waiting cannot make a virtual timer due, so in virtual time only posts or the deadline
        // end the sleep.
        if (!virtual_ && !timers_.empty()) {
            auto due = start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(timers_.begin()->first.first));
            wakeAt = std::min(wakeAt, due);
        }
        wake_.wait_until(lock, wakeAt);
    }
    runUntilIdle();
    return condition();
}

std::size_t RunLoop::pendingCount() const {
    std::lock_guard lock(mutex_);
    return queue_.size() + timers_.size();
}

void RunLoop::reset() {
    std::lock_guard lock(mutex_);
    queue_.clear();
    timers_.clear();
    virtualNow_ = 0;
}

bool RunLoop::isLoopThread() const {
    std::lock_guard lock(mutex_);
    return owner_ == std::this_thread::get_id();
}

} // namespace platform
