// The program's command line and the masking of secrets in its log.
#include <map>

#include <gtest/gtest.h>

#include "CommandLine.h"
#include "Masking.h"

namespace devserver_test {
namespace {

using devserver::parseCommandLine;

// Checks how an argument list and an environment turn into server options, and how secrets are
// masked. The environment is a lookup function over a captured copy of a map, so the process's own
// variables play no part, and a name missing from the map reads as an empty string. Parsing takes
// the arguments without the program name and reports trouble in an error text that stays empty on
// success.
devserver::Environment environment(std::map<std::string, std::string> values) {
    return [values](const char* name) {
        auto it = values.find(name);
        return it == values.end() ? std::string() : it->second;
    };
}

TEST(CommandLine, DefaultsAndOptions) {
    const auto env = environment({{"HOME", "/home/u"}});
    auto plain = parseCommandLine({}, env);
    EXPECT_TRUE(plain.error.empty());
    EXPECT_EQ(plain.options.host, "127.0.0.1");
    EXPECT_EQ(plain.options.port, 10021);
    EXPECT_EQ(plain.options.dbPath, "/home/u/.local/share/kxsample/devserver/devserver.db");
    EXPECT_TRUE(plain.defaultDb);
    EXPECT_EQ(plain.options.storeKey, "");

    auto given = parseCommandLine({"--host", "127.0.0.2", "--port", "0", "--db", "/tmp/x.db", "--store-key", "k1"}, env);
    EXPECT_TRUE(given.error.empty()) << given.error;
    EXPECT_EQ(given.options.host, "127.0.0.2");
    EXPECT_EQ(given.options.port, 0);
    EXPECT_EQ(given.options.dbPath, "/tmp/x.db");
    EXPECT_FALSE(given.defaultDb);
    EXPECT_EQ(given.options.storeKey, "k1");

    EXPECT_TRUE(parseCommandLine({"--help"}, env).help);
}

// With both set the option wins: KXStoreKey at from-env and --store-key from-option give
// from-option.
TEST(CommandLine, StoreKeyComesFromTheOptionElseTheEnvironment) {
    const auto env = environment({{"HOME", "/home/u"}, {"KXStoreKey", "from-env"}});
    EXPECT_EQ(parseCommandLine({}, env).options.storeKey, "from-env");
    EXPECT_EQ(parseCommandLine({"--store-key", "from-option"}, env).options.storeKey, "from-option");
}

TEST(CommandLine, DefaultDatabaseFollowsXdgDataHome) {
    EXPECT_EQ(devserver::defaultDatabasePath(environment({{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/u"}})),
              "/data/kxsample/devserver/devserver.db");
    // A relative XDG_DATA_HOME does not count.
    EXPECT_EQ(devserver::defaultDatabasePath(environment({{"XDG_DATA_HOME", "data"}, {"HOME", "/home/u"}})),
              "/home/u/.local/share/kxsample/devserver/devserver.db");
    // With neither variable there is nowhere to put the database: the path is empty, and parsing
    // without --db then reports an error.
    EXPECT_EQ(devserver::defaultDatabasePath(environment({})), "");
    EXPECT_FALSE(parseCommandLine({}, environment({})).error.empty());
}

TEST(CommandLine, BadArgumentsAreErrors) {
    const auto env = environment({{"HOME", "/home/u"}});
    // A value must be an argument of its own, so --port=10021 is refused like an unknown option.
    // 65536 is one past the highest TCP port.
    const std::vector<std::vector<std::string>> bad = {
        {"--bogus"}, {"--port"}, {"--port", "http"}, {"--port", "65536"}, {"--port", "-1"},
        {"--port", "123456"}, {"--db"}, {"--db", ""}, {"--host", ""}, {"extra"}, {"--port=10021"},
    };
    for (const auto& args : bad) EXPECT_FALSE(parseCommandLine(args, env).error.empty()) << args[0];
}

TEST(Masking, ShowsAFewCharactersOfLongValuesAndNothingOfShortOnes) {
    const std::string token = "0123456789abcdef0123456789abcdef";
    const std::string masked = devserver::maskSecret(token);
    EXPECT_EQ(masked.find(token.substr(0, 8)), std::string::npos);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test:
    // four characters show, the eight looked for above do not.
    EXPECT_EQ(masked.rfind("0123", 0), 0u);
    // Equal masks for five and four characters mean that a short secret does not give away its
    // length.
    EXPECT_EQ(devserver::maskSecret("short"), devserver::maskSecret("tiny"));
    EXPECT_EQ(devserver::maskSecret("short").find("sh"), std::string::npos);
    EXPECT_EQ(devserver::maskSecret(""), devserver::maskSecret("x"));

    const nlohmann::json body = {{"pLinkToken", token},   {"pReceipt", token}, {"pPushKey", token},
                                 {"linktoken", token},    {"pUserKey", token}, {"list", {{{"linktoken", token}}}},
                                 {"pLinkTokenX", "kept"}};
    // First and last position being equal means the token occurs at most once; the check after it
    // places that one under pUserKey. The linktoken nested under list must therefore be masked
    // too, while pLinkTokenX shows that a longer name does not match.
    const std::string text = devserver::maskedJsonText(body);
    // Only pUserKey is shown as it is.
    EXPECT_EQ(text.find(token), text.rfind(token)) << text;
    EXPECT_NE(text.find("\"pUserKey\":\"" + token), std::string::npos) << text;
    EXPECT_NE(text.find("kept"), std::string::npos);
}

} // namespace
} // namespace devserver_test
