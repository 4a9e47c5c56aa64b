#pragma once
// Named notifications with observer steps, delivered synchronously on the posting thread.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {

struct Notification {
    std::string name;
    nlohmann::json userInfo;  // null when the poster gave none
};

using ObserverId = std::uint64_t;

class NotificationCenter {
public:
    static NotificationCenter& defaultCenter();

    // Observe one name (an empty name observes every notification). Answers a token for removal.
    ObserverId addObserver(const std::string& name, std::function<void(const Notification&)> step);
    void removeObserver(ObserverId id);
    // Delivers to the observers registered at the time of posting, in registration order. User
    // information nested deeper than a decoded JSON text may be is dropped, with a console line.
    void post(const std::string& name, const nlohmann::json& userInfo = nullptr);
    std::size_t observerCount(const std::string& name) const;
    void removeAll();

private:
    struct Entry {
        ObserverId id;
        std::string name;
        std::function<void(const Notification&)> step;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    ObserverId next_ = 1;
};

} // namespace platform
