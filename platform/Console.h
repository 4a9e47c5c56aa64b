#pragma once
// The system console: one message per line on standard error. Tests and benchmarks can
// catch what is written.
#include <functional>
#include <string_view>

namespace platform {

class Console {
public:
    // Writes the text as data (never as a format) followed by a line feed.
    static void write(std::string_view message);
    // An empty function returns to standard error.
    static void setSink(std::function<void(std::string_view)> sink);
};

} // namespace platform
