#pragma once
// A log stream that server threads write while a test reads it: each write and each read
// holds one lock, so a reader sees whole writes and the threads never race.
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>

namespace testsupport {

class LockedLog : public std::ostream {
public:
    LockedLog() : std::ostream(&buffer_) {}
    std::string str() const {
        std::lock_guard lock(buffer_.mutex);
        return buffer_.text;
    }

private:
    struct Buffer : std::streambuf {
        int_type overflow(int_type c) override {
            if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
            std::lock_guard lock(mutex);
            text.push_back(traits_type::to_char_type(c));
            return c;
        }
        std::streamsize xsputn(const char* s, std::streamsize n) override {
            std::lock_guard lock(mutex);
            text.append(s, static_cast<std::size_t>(n));
            return n;
        }
        mutable std::mutex mutex;
        std::string text;
    };
    Buffer buffer_;
};

} // namespace testsupport
