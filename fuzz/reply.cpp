// Any bytes as a platform server's reply: decoded, its code read, masked for the log and written
// back. The reply's log text must be the beginning of its masked text, cut only past the bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/Format.h"
#include "platform/JSON.h"
#include "sdk/KXLog.h"
#include "sdk/KXNetwork.h"
#include "sdk/KXPlatformAPI.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    auto reply = platform::JSONSerialization::JSONObjectWithData(bytes);
    KXPlatformAPI::replyCode(reply);
    KXNetwork::maskedBodyForLog(bytes);
    if (reply) {
        auto masked = KXNetwork::maskedForLog(*reply);
        const std::string text = platform::stringWithFormat("%@", masked);
        const std::string logged = KXNetwork::replyForLog(*reply);
        if (text.size() <= KXLog::kMaxValueBytes ? logged != text
                                                 : logged != KXLog::cutLongValue(text.substr(0, KXLog::kMaxValueBytes), text.size()))
            std::abort();
        platform::JSONSerialization::dataWithJSONObject(*reply, platform::JSONWritingOptions::PrettyPrinted);
    }
    return 0;
}
