// The --server option: every setting that names the server follows it, the reachability probe's
// host among them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "app/SampleApp.h"

namespace {

std::string reachabilityHostFor(const std::string& server) {
    sample::Options options;
    options.headless = true;
    options.server = server;
    sample::SampleApp app(options);
    const char* host = std::getenv("KXReachabilityHost");
    return host ? host : "";
}

TEST(ServerOption, TheReachabilityHostIsTheHostTheRequestsGoTo) {
    struct Case {
        const char* server;
        const char* host;
    };
    const Case cases[] = {
        {"http://127.0.0.1:10021", "127.0.0.1"},
        {"http://user:pw@127.0.0.1:10021", "127.0.0.1"},
        {"http://user:p%40ss@127.0.0.1:10021", "127.0.0.1"},
        {"http://user@[::1]:10021", "::1"},
        {"https://[::1]", "::1"},
        {"http://kx.test", "kx.test"},
    };
    for (const auto& c : cases) {
        auto options = sample::parseOptions({"--headless", "--server", c.server});
        ASSERT_TRUE(options.server) << c.server;
        EXPECT_EQ(reachabilityHostFor(*options.server), c.host) << c.server;
    }
    unsetenv("KXDevServerBaseURL");
    unsetenv("KXServiceServerBaseURL");
    unsetenv("KXExternalIPService");
    unsetenv("KXReachabilityHost");
}

} // namespace
