#pragma once
// The SDK's one log. pushLog() writes each message to the console and keeps it, with a time
// stamp "yyyy-MM-dd HH:mm:ss.SSS", in a list of at most 10000 lines (the oldest goes first).
// In the real service mode every operation does nothing: no console output, no change.
//
// Main thread only, like every caller in the SDK.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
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
    // What a log line shows of a value from outside (a server's reply); the rest is counted.
    static constexpr std::size_t kMaxValueBytes = 4096;
    // The value as it is when it is no longer than kMaxValueBytes; else its first bytes (never
    // half a UTF-8 sequence) and "... (N bytes)", N being the whole value's size. `fullSize`
    // names that size when `value` holds only the beginning of the value.
    static std::string cutLongValue(std::string_view value, std::size_t fullSize = 0);

    // The stored lines, oldest first, read-only. Each line is handed out as a copy: the log keeps
    // its text once, in one buffer, rather than a string per line beside the whole text.
    class Lines {
    public:
        class iterator {
        public:
            using iterator_category = std::random_access_iterator_tag;
            using value_type = std::string;
            using difference_type = std::ptrdiff_t;
            using pointer = void;
            using reference = std::string;

            iterator() = default;
            iterator(const KXLog* log, std::size_t i) : log_(log), i_(i) {}
            std::string operator*() const { return log_->lineAt(i_); }
            std::string operator[](difference_type n) const { return log_->lineAt(std::size_t(difference_type(i_) + n)); }
            iterator& operator++() { ++i_; return *this; }
            iterator operator++(int) { auto t = *this; ++i_; return t; }
            iterator& operator--() { --i_; return *this; }
            iterator operator--(int) { auto t = *this; --i_; return t; }
            iterator& operator+=(difference_type n) { i_ = std::size_t(difference_type(i_) + n); return *this; }
            iterator& operator-=(difference_type n) { return *this += -n; }
            friend iterator operator+(iterator it, difference_type n) { return it += n; }
            friend iterator operator+(difference_type n, iterator it) { return it += n; }
            friend iterator operator-(iterator it, difference_type n) { return it -= n; }
            friend difference_type operator-(const iterator& a, const iterator& b) { return difference_type(a.i_) - difference_type(b.i_); }
            friend bool operator==(const iterator& a, const iterator& b) { return a.i_ == b.i_; }
            friend auto operator<=>(const iterator& a, const iterator& b) { return a.i_ <=> b.i_; }

        private:
            const KXLog* log_ = nullptr;
            std::size_t i_ = 0;
        };

        explicit Lines(const KXLog* log) : log_(log) {}
        std::size_t size() const { return log_->starts_.size(); }
        bool empty() const { return log_->starts_.empty(); }
        std::string operator[](std::size_t i) const { return log_->lineAt(i); }
        std::string front() const { return log_->lineAt(0); }
        std::string back() const { return log_->lineAt(size() - 1); }
        iterator begin() const { return {log_, 0}; }
        iterator end() const { return {log_, size()}; }
        operator std::deque<std::string>() const { return {begin(), end()}; }

    private:
        const KXLog* log_;
    };

    static std::shared_ptr<KXLog> sharedManager();

    // Formats NSString-style ("%@", "%d", "%f" ...) and logs the message. The format's own line
    // breaks stay; in the values, control characters are escaped (see escapeControls), so that
    // text from outside can neither start a line of its own nor drive the terminal.
    template <class... A>
    static void pushLog(std::string_view format, A&&... args) {
        if (isSilent()) return;  // nothing is formatted in the real mode
        pushFormatted(format, std::vector<platform::FormatArg>{platform::FormatArg(std::forward<A>(args))...});
    }
    // A value as the log writes it: platform::escapeControls, the escaping the engine log uses too.
    static std::string escapeControls(std::string_view value);
    // Logs a message that is already formatted (a percent sign in it stays as it is).
    static void pushMessage(const std::string& message);

    // Stores one line (called by pushLog).
    void addLogData(const std::string& line);
    // Drops the oldest line (called by addLogData at the cap).
    void popLogData();
    // Empties the log (the log viewer).
    static void clearLogs();

    // Every stored line followed by "\n", oldest first.
    std::string logText() const;
    void setLogText(std::string text);
    Lines logs() const { return Lines(this); }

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

    // A URL for the log: the values of the query's and the fragment's parameters that carry
    // secrets (access_token, code, token ...) and the password of any user information,
    // masked; the rest as it is.
    static std::string maskSecretsInURL(std::string_view url);

    // True in the real service mode.
    static bool isSilent();

private:
    static void pushFormatted(std::string_view format, std::vector<platform::FormatArg> args);
    std::string lineAt(std::size_t i) const;
    // Copies `n` bytes of the ring from stream offset `at` into `out`.
    void copyOut(std::uint32_t at, std::size_t n, char* out) const;
    void append(std::string_view bytes);
    void resizeRing(std::size_t capacity);

    // The text of the lines, each followed by "\n", in a ring: storing a line writes after the
    // newest, dropping the oldest moves the start, so nothing is copied at the cap. Offsets are
    // positions in the stream of every byte ever stored, modulo 2^32.
    static constexpr std::size_t kMinRingBytes = 4096;
    std::vector<char> ring_;
    std::size_t ringStart_ = 0;  // ring index of the oldest stored byte
    std::size_t ringUsed_ = 0;
    std::deque<std::uint32_t> starts_;  // stream offset of each line, oldest first
    std::uint32_t end_ = 0;             // stream offset after the newest line
    // A logText set from outside no longer follows the lines; it is kept apart until cleared.
    std::optional<std::string> outsideText_;
    std::weak_ptr<KXLogDelegate> delegate_;
};
