// The application object's notification and URL-opening services.
#include <spawn.h>
#include <sys/wait.h>

#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <thread>

#include "platform/Application.h"
#include "platform/AtomicFile.h"
#include "platform/Console.h"
#include "platform/Hex.h"
#include "platform/JSON.h"
#include "platform/RunLoop.h"
#include "platform/Sandbox.h"

// POSIX leaves this declaration to the program. openWithDesktop passes it on so that the child
// inherits the environment.
extern char** environ;

namespace platform {

namespace {

constexpr std::size_t kTokenBytes = 32;

std::optional<std::string> unhex(const std::string& text) {
    // Exactly 64 digits are accepted, which also keeps text[i + 1] below in range.
    if (text.size() != 2 * kTokenBytes) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        auto a = text[i], b = text[i + 1];
        // Checked before std::stoi, which would throw on a pair such as "zz" and accept a sign or
        // a space, as in "+f". A valid pair such as "1f" becomes the byte 31.
        if (!std::isxdigit(static_cast<unsigned char>(a)) || !std::isxdigit(static_cast<unsigned char>(b)))
            return std::nullopt;
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    }
    return out;
}

// The sandbox's token: read back when kept, else made once and kept.
std::optional<std::string> sandboxDeviceToken() {
    auto path = Sandbox::libraryDirectory() / "DeviceToken";
    if (auto kept = readFileContents(path)) {
        std::string text = *kept;
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
        // A file that does not hold a whole token, say 63 digits, is not an error: the code goes
        // on to make a new one and overwrite it.
        if (auto token = unhex(text)) return token;
    }
    std::string token(kTokenBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(token.data()), static_cast<int>(token.size())) != 1)
        return std::nullopt;
    // The token is handed out only once it is stored, since one that was not kept would differ at
    // the next registration. Mode 0600 limits the file to its owner.
    if (!writeFileAtomically(path, lowerHex(token) + "\n", 0600)) return std::nullopt;
    return token;
}

} // namespace

void Application::registerUserNotificationSettings(const UserNotificationSettings& settings) {
    settings_ = settings;
    // The settings can be read at once, but the delegate is looked up when the task runs, so one
    // set in the meantime gets the answer.
    RunLoop::main().post([this, settings] {
        if (auto d = delegate_) d->didRegisterUserNotificationSettings(*this, settings);
    });
}

void Application::registerForRemoteNotifications() {
    RunLoop::main().post([this] {
        auto token = sandboxDeviceToken();
        // Recorded before the delegate is checked, so the flag is right without one; a failed
        // attempt also turns an earlier true back to false.
        registeredRemote_ = token.has_value();
        auto d = delegate_;
        if (!d) return;
        if (token)
            d->didRegisterForRemoteNotificationsWithDeviceToken(*this, *token);
        else
            d->didFailToRegisterForRemoteNotificationsWithError(
                *this, Error("PushServiceErrorDomain", 3000, "The device token could not be kept in the sandbox."));
    });
}

std::optional<std::string> Application::remoteNotificationRefusal(const nlohmann::json& payload) {
    // The depth first: writing the text to measure it recurses.
    if (JSONSerialization::nestsDeeperThan(payload, JSONSerialization::kMaxDepth))
        return "it nests deeper than " + std::to_string(JSONSerialization::kMaxDepth) + " levels";
    // Counts the bytes of the serialized text, not characters: 4096 are accepted and 4097 refused.
    auto size = JSONSerialization::dataWithJSONObject(payload).size();
    if (size > kMaxRemoteNotificationBytes)
        return "it is " + std::to_string(size) + " bytes, more than " + std::to_string(kMaxRemoteNotificationBytes);
    return std::nullopt;
}

bool Application::receiveRemoteNotification(const nlohmann::json& payload) {
    auto d = delegate_;
    // Running includes the background, so a payload is delivered there too.
    if (!isRunning() || !d) return false;
    if (auto refusal = remoteNotificationRefusal(payload)) {
        Console::write("Remote notification refused: " + *refusal + ".");
        return false;
    }
    d->didReceiveRemoteNotification(*this, payload);
    return true;
}

void Application::scheduleLocalNotification(const LocalNotification& notification) {
    double delay = 0;
    if (auto when = notification.fireDate())
        delay = std::chrono::duration<double>(*when - std::chrono::system_clock::now()).count();
    std::uint64_t id = nextScheduled_++;
    // A fire date in the past gives a negative delay, raised to 0 here. The timer gets the id
    // rather than a position, as positions in scheduled_ shift when earlier entries fire. The
    // entry is added afterwards because it stores the timer's handle, so the callback must not run
    // inside postAfter.
    auto timer = RunLoop::main().postAfter(std::max(0.0, delay), [this, id] { fireLocalNotification(id); });
    scheduled_.push_back({id, timer, notification});
}

std::vector<LocalNotification> Application::scheduledLocalNotifications() const {
    std::vector<LocalNotification> out;
    for (const auto& s : scheduled_) out.push_back(s.notification);
    return out;
}

void Application::fireLocalNotification(std::uint64_t id) {
    auto it = std::find_if(scheduled_.begin(), scheduled_.end(), [id](const Scheduled& s) { return s.id == id; });
    if (it == scheduled_.end()) return;
    // Taken out before the erase, which invalidates the iterator. The entry is gone before the
    // delegate is called, so the delegate can schedule another notification.
    LocalNotification n = std::move(it->notification);
    scheduled_.erase(it);
    delivered_.push_back(n);
    // A badge number of 0 leaves the icon's badge as it is.
    if (n.applicationIconBadgeNumber() != 0) badge_ = n.applicationIconBadgeNumber();
    auto d = delegate_;
    // Delivery and badge are recorded above even when nobody is there to be told.
    if (isRunning() && d) d->didReceiveLocalNotification(*this, n);
}

bool Application::openURL(const URL& url) {
    if (url.scheme().empty()) return false;
    bool opened = opener_ ? opener_(url) : true;
    // An address the opener turns down is not recorded.
    if (opened) opened_.push_back(url);
    return opened;
}

bool Application::openWithDesktop(const URL& url) {
    std::string scheme = url.scheme();
    // Schemes are compared without regard to case, so "HTTPS" passes; the address itself goes on
    // unchanged. The unsigned char parameter matters because tolower is undefined for negative
    // values.
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    if (scheme != "http" && scheme != "https") return false;
    std::string program = "xdg-open";
    std::string address = url.absoluteString();
    char* argv[] = {program.data(), address.data(), nullptr};
    pid_t pid = 0;
    // posix_spawnp returns an error number, not -1, on failure. Success means the program was
    // started, not that it opened the address.
    if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
    // Reap the opener when it ends; nobody waits for the browser.
    std::thread([pid] {
        int status = 0;
        // A signal can interrupt the wait, so EINTR tries again; any other result ends the thread.
        // Without the wait, each finished opener would remain as a zombie process.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

} // namespace platform
