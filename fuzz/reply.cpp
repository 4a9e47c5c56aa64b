// Any bytes as a platform server's reply: decoded, its code read, masked for the log and written back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Format.h"
#include "platform/JSON.h"
#include "sdk/KXNetwork.h"
#include "sdk/KXPlatformAPI.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    auto reply = platform::JSONSerialization::JSONObjectWithData(bytes);
    KXPlatformAPI::replyCode(reply);
    KXNetwork::maskedBodyForLog(bytes);
    if (reply) {
        auto masked = KXNetwork::maskedForLog(*reply);
        platform::stringWithFormat("%@", masked);
        platform::JSONSerialization::dataWithJSONObject(*reply, platform::JSONWritingOptions::PrettyPrinted);
    }
    return 0;
}
