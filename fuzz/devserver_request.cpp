// The devserver's request handling in process: the first byte picks the endpoint (or a
// request no endpoint takes), the rest is the body.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tools/devserver/Database.h"
#include "tools/devserver/Requests.h"

namespace {

struct Target {
    const char* method;
    const char* path;
};

constexpr Target kTargets[] = {
    {"POST", devserver::kLoginPath},       {"POST", devserver::kLogoutPath},
    {"POST", devserver::kReceiptPath},     {"POST", devserver::kPurchaseFailurePath},
    {"POST", devserver::kLinkStatusPath},  {"GET", "/v1/login.aspx?x=1"},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static devserver::Database db(":memory:");
    static devserver::RequestHandler handler(db, "fuzz-store-key", nullptr);
    if (size == 0) return 0;
    const Target& target = kTargets[data[0] % (sizeof kTargets / sizeof kTargets[0])];
    handler.handle(target.method, target.path, std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    return 0;
}
