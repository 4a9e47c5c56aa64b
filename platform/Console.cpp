/*
 * Passes each message to the installed sink or else to standard error; the sink runs with the
 * mutex held, so it must not call back into this class.
 */
#include "platform/Console.h"

#include <cstdio>
#include <mutex>

namespace platform {

namespace {
std::mutex gMutex;
std::function<void(std::string_view)> gSink;
} // namespace

void Console::write(std::string_view message) {
    std::lock_guard lock(gMutex);
    if (gSink) {
        gSink(message);
        return;
    }
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
}

void Console::setSink(std::function<void(std::string_view)> sink) {
    std::lock_guard lock(gMutex);
    gSink = std::move(sink);
}

} // namespace platform
