#include "platform/NotificationCenter.h"

#include <algorithm>

#include "platform/Console.h"
#include "platform/JSON.h"

namespace platform {

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

ObserverId NotificationCenter::addObserver(const std::string& name, std::function<void(const Notification&)> step) {
    std::lock_guard lock(mutex_);
    ObserverId id = next_++;
    entries_.push_back({id, name, std::move(step)});
    return id;
}

void NotificationCenter::removeObserver(ObserverId id) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [id](const Entry& e) { return e.id == id; });
}

void NotificationCenter::post(const std::string& name, const nlohmann::json& userInfo) {
    std::vector<Entry> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& e : entries_)
            if (e.name.empty() || e.name == name) targets.push_back(e);
    }
    if (targets.empty()) return;
    // Observers get a copy, and copying is recursive: a value nested beyond what a decoded
    // text may hold is not handed on.
    const bool tooDeep = JSONSerialization::nestsDeeperThan(userInfo, JSONSerialization::kMaxDepth);
    if (tooDeep)
        Console::write("Notification '" + name + "' posted without its user information: it nests deeper than " +
                       std::to_string(JSONSerialization::kMaxDepth) + " levels.");
    Notification n{name, tooDeep ? nlohmann::json() : userInfo};
    // Steps run without the lock so that they may add or remove observers.
    for (const auto& e : targets) {
        if (e.step) e.step(n);
    }
}

std::size_t NotificationCenter::observerCount(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return std::count_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.name == name; });
}

void NotificationCenter::removeAll() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

} // namespace platform
