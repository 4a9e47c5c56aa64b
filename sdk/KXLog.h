#pragma once
// The SDK's one log. pushLog() writes each message to the console and keeps it, with a time
// stamp "yyyy-MM-dd HH:mm:ss.SSS", in a list of at most 10000 lines (the oldest goes first).
// In the real service mode every operation does nothing: no console output, no change.
//
// Main thread only, like every caller in the SDK.
#include <cstddef>
#include <deque>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Format.h"

class KXLogDelegate {
public:
    enum class Message : unsigned { didPushedLog, didClearedLog };

    virtual ~KXLogDelegate() = default;
    // A time-stamped line is about to be stored.
    virtual void didPushedLog(const std::string& line) { (void)line; }
    // The log is about to be emptied.
    virtual void didClearedLog() {}

    // Only the messages named to the constructor are sent (or decide here at run time).
    virtual bool respondsTo(Message message) const { return implemented_ & (1u << static_cast<unsigned>(message)); }

protected:
    KXLogDelegate(std::initializer_list<Message> implemented = {}) {
        for (Message m : implemented) implemented_ |= 1u << static_cast<unsigned>(m);
    }

private:
    unsigned implemented_ = 0;
};

class KXLog {
public:
    static constexpr std::size_t kMaxLines = 10000;

    static std::shared_ptr<KXLog> sharedManager();

    // Formats NSString-style ("%@", "%d", "%f" ...) and logs the message.
    template <class... A>
    static void pushLog(std::string_view format, A&&... args) {
        if (isSilent()) return;  // nothing is formatted in the real mode
        pushMessage(platform::formatArgs(format, std::vector<platform::FormatArg>{platform::FormatArg(std::forward<A>(args))...}));
    }
    // Logs a message that is already formatted (a percent sign in it stays as it is).
    static void pushMessage(const std::string& message);

    // Stores one line (called by pushLog).
    void addLogData(const std::string& line);
    // Drops the oldest line (called by addLogData at the cap).
    void popLogData();
    // Empties the log (the log viewer).
    static void clearLogs();

    // Every stored line followed by "\n", oldest first.
    std::string logText() const { return text_.substr(head_); }
    void setLogText(std::string text);
    const std::deque<std::string>& logs() const { return logs_; }

    std::shared_ptr<KXLogDelegate> delegate() const { return delegate_.lock(); }
    // Not owned: the log forgets an observer that goes away.
    void setDelegate(const std::shared_ptr<KXLogDelegate>& delegate) { delegate_ = delegate; }

    // The one masking rule for secrets in log lines: a few leading characters and a filler, only
    // the filler for short values; "" stays "", an unset value prints "(null)".
    static std::string maskSecret(const std::optional<std::string>& value);
    // The members that carry tokens, masked wherever they occur in a JSON value.
    static const std::vector<std::string>& secretMembers();
    static nlohmann::json maskSecrets(nlohmann::json value, const std::vector<std::string>& members = secretMembers());
    // A JSON text (the user record's, a request body) with those members masked, pretty-printed
    // (one without them comes back as it is); a text that is not JSON is masked whole.
    static std::string maskSecretsInJSON(const std::string& text, const std::vector<std::string>& members = secretMembers());

    // True in the real service mode.
    static bool isSilent();

private:
    std::deque<std::string> logs_;
    // logText is text_ from head_ on: dropping the oldest line moves head_ instead of copying
    // the text; the dropped front is cut off once it is most of the buffer.
    std::string text_;
    std::size_t head_ = 0;
    std::weak_ptr<KXLogDelegate> delegate_;
};
