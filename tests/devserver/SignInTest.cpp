// Sign-in, link, link status and sign-out over real HTTP.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>
#include <vector>

#include "DevServerFixture.h"

namespace devserver_test {
namespace {

using devserver::kLinkStatusPath;
using devserver::kLoginPath;
using devserver::kLogoutPath;

// The database holds user keys and token hashes: only its owner may read it, whatever the umask
// and however it is named.
TEST_F(DevServerTest, TheDatabaseAndItsSideFilesArePrivate) {
    for (const std::string& name : {dbPath(), "file:" + dbPath(), "file://" + dbPath() + "?mode=rwc"}) {
        server_.reset();
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(dbPath() + suffix);
        devserver::ServerOptions options;
        options.dbPath = name;
        options.storeKey = kStoreKey;
        const mode_t before = ::umask(022);
        server_ = std::make_unique<devserver::Server>(options);
        server_->start();
        ::umask(before);
        ASSERT_EQ(codeOf(guestSignIn("device-1")), 200) << name;
        int checked = 0;
        for (const char* suffix : {"", "-wal", "-shm"}) {
            struct stat st {};
            if (::stat((dbPath() + suffix).c_str(), &st) != 0) continue;
            EXPECT_EQ(st.st_mode & 0777, 0600u) << name << suffix;
            ++checked;
        }
        EXPECT_GE(checked, 2) << name;  // the database and its write-ahead log
    }
}

TEST_F(DevServerTest, GuestSignsInTwiceWithOneDeviceToOneAccount) {
    const json first = guestSignIn("device-1");
    const json second = guestSignIn("device-1");
    ASSERT_EQ(codeOf(first), 200) << first;
    ASSERT_EQ(codeOf(second), 200) << second;
    const std::string key = first.at("userkey");
    EXPECT_FALSE(key.empty());
    EXPECT_EQ(second.at("userkey"), key);
    EXPECT_FALSE(first.at("linktoken").get<std::string>().empty());
    // Comparing the keys alone would miss a spare row, so the table is counted too: two sign-ins,
    // one account.
    EXPECT_EQ(rowCount("accounts"), 1);

    const json other = guestSignIn("device-2");
    EXPECT_NE(other.at("userkey"), key);
    EXPECT_EQ(rowCount("accounts"), 2);
}

TEST_F(DevServerTest, SocialAccountsAreKeptApartByProviderAndUserId) {
    const json facebook = socialSignIn("3", "fb-1");
    ASSERT_EQ(codeOf(facebook), 200) << facebook;
    EXPECT_EQ(socialSignIn("3", "fb-1").at("userkey"), facebook.at("userkey"));
    // The same id at another provider, or as a guest device id, is another account.
    EXPECT_NE(socialSignIn("5", "fb-1").at("userkey"), facebook.at("userkey"));
    EXPECT_NE(guestSignIn("fb-1").at("userkey"), facebook.at("userkey"));
    // Four sign-ins have run, two of them with the same provider and id, which leaves three
    // accounts.
    EXPECT_EQ(rowCount("accounts"), 3);
}

TEST_F(DevServerTest, MembersGivenAsNumbersAreReadAsTheirText) {
    // The provider and id go out as JSON numbers here and as strings in the sign-in below. Equal
    // keys show that 12345 and "12345" name one identity.
    const json byNumber = post(kLoginPath, {{"pIDP", 3}, {"pUserId", 12345}});
    ASSERT_EQ(codeOf(byNumber), 200) << byNumber;
    EXPECT_EQ(socialSignIn("3", "12345").at("userkey"), byNumber.at("userkey"));
}

TEST_F(DevServerTest, CheckAccountAnswersTheKeyOrEmptyAndChangesNothing) {
    const std::string known = socialSignIn("3", "fb-known").at("userkey");
    // Taken after the known account exists, so that any later difference can only come from the
    // two checks.
    const Counts before = counts();

    const json found = socialSignIn("3", "fb-known", {{"pCheckAcc", "1"}});
    EXPECT_EQ(codeOf(found), 200);
    EXPECT_EQ(found.at("userkey"), known);
    // A check reports the key without handing out a token, unlike a real sign-in.
    EXPECT_FALSE(found.contains("linktoken"));

    const json unknown = socialSignIn("5", "gp-new", {{"pCheckAcc", "1"}});
    EXPECT_EQ(codeOf(unknown), 200);
    // An identity nobody has used is still answered with 200; the empty key is what tells the
    // caller that there is no account.
    EXPECT_EQ(unknown.at("userkey"), "");
    EXPECT_EQ(counts(), before);

    // A later real sign-in of the checked identity makes a new account.
    EXPECT_NE(socialSignIn("5", "gp-new").at("userkey"), known);
}

TEST_F(DevServerTest, LinkJoinsTheSocialIdentityToTheCurrentAccount) {
    const std::string guestKey = guestSignIn("device-1").at("userkey");
    const json linked = socialSignIn("3", "fb-1", {{"pIsLink", "1"}, {"pCurrUserKey", guestKey}});
    ASSERT_EQ(codeOf(linked), 200) << linked;
    EXPECT_EQ(linked.at("userkey"), guestKey);
    EXPECT_FALSE(linked.at("linktoken").get<std::string>().empty());
    // The count stays at one because the social identity was attached to the guest's account and
    // got none of its own.
    EXPECT_EQ(rowCount("accounts"), 1);

    // Either identity now signs in to the one account, and the check sees the link.
    EXPECT_EQ(socialSignIn("3", "fb-1").at("userkey"), guestKey);
    EXPECT_EQ(guestSignIn("device-1").at("userkey"), guestKey);
    EXPECT_EQ(socialSignIn("3", "fb-1", {{"pCheckAcc", "1"}}).at("userkey"), guestKey);

    // JSON arrays compare in order, so this also fixes the order of the reply: the guest identity
    // first, then the linked one. The provider comes back as a string.
    const json status = linkStatus(guestKey);
    EXPECT_EQ(status, json::parse(R"([{"cIdp":"1","cUserId":"device-1"},{"cIdp":"3","cUserId":"fb-1"}])"));
}

TEST_F(DevServerTest, RelinkMovesTheIdentityFromItsOldAccount) {
    const std::string oldKey = socialSignIn("5", "gp-1").at("userkey");
    const std::string guestKey = guestSignIn("device-1").at("userkey");
    // The identity already has an account of its own here, so the link must take it away from
    // there and not merely add it to the guest's.
    ASSERT_EQ(codeOf(socialSignIn("5", "gp-1", {{"pIsLink", "1"}, {"pCurrUserKey", guestKey}})), 200);
    EXPECT_EQ(socialSignIn("5", "gp-1").at("userkey"), guestKey);
    // The old account loses its last identity but is still known: it answers an empty array, not
    // the 404 that an unknown key gets.
    EXPECT_EQ(linkStatus(oldKey), json::array());
    // The guest's own device-1 and the moved gp-1.
    EXPECT_EQ(linkStatus(guestKey).size(), 2u);
}

TEST_F(DevServerTest, LinkToAnUnknownAccountIsRefusedWithoutChange) {
    guestSignIn("device-1");
    const Counts before = counts();
    // The current key has to be checked before the new identity is stored, or a refused link would
    // leave rows behind and change the counts.
    const json reply = socialSignIn("3", "fb-1", {{"pIsLink", "1"}, {"pCurrUserKey", "no-such-key"}});
    EXPECT_EQ(codeOf(reply), 404);
    EXPECT_TRUE(reply.contains("message"));
    EXPECT_EQ(counts(), before);
}

TEST_F(DevServerTest, LinkWithoutCurrentKeyIsAPlainSignIn) {
    const std::string guestKey = guestSignIn("device-1").at("userkey");
    // The link flag has no effect without a current key: the identity gets its own account
    // although a guest signed in just before.
    const json reply = socialSignIn("3", "fb-1", {{"pIsLink", "1"}});
    ASSERT_EQ(codeOf(reply), 200);
    EXPECT_NE(reply.at("userkey"), guestKey);
}

TEST_F(DevServerTest, LinkStatusOfAnUnknownKeyIsAFailure) {
    const json reply = post(kLinkStatusPath, {{"pGameIdx", "7"}, {"pUserKey", "no-such-key"}});
    EXPECT_EQ(codeOf(reply), 404);
    EXPECT_TRUE(reply.contains("message"));
}

TEST_F(DevServerTest, SignOutNeedsTheMatchingLinkToken) {
    const json session = guestSignIn("device-1");
    const std::string key = session.at("userkey");
    const std::string token = session.at("linktoken");
    const json otherSession = guestSignIn("device-2");

    // An invented token, a real token of another session, and the right token under another
    // account's key. The last two show that token and key are checked as a pair, not each for
    // itself.
    const json wrong[] = {
        {{"pUserKey", key}, {"pLinkToken", "not-the-token"}},
        {{"pUserKey", key}, {"pLinkToken", otherSession.at("linktoken")}},
        {{"pUserKey", otherSession.at("userkey")}, {"pLinkToken", token}},
    };
    // The refusals must also leave the session alone, since the sign-out after the loop still has
    // to succeed with the same token.
    for (const json& body : wrong) {
        const json reply = post(kLogoutPath, body);
        EXPECT_EQ(codeOf(reply), 401) << body;
        EXPECT_TRUE(reply.contains("message"));
    }

    EXPECT_EQ(codeOf(post(kLogoutPath, {{"pGameIdx", "7"}, {"pUserKey", key}, {"pLinkToken", token}})), 200);
    // The token ends with the session.
    EXPECT_EQ(codeOf(post(kLogoutPath, {{"pUserKey", key}, {"pLinkToken", token}})), 401);
    // The account stays, and signing in again gives a fresh token.
    const json again = guestSignIn("device-1");
    EXPECT_EQ(again.at("userkey"), key);
    EXPECT_NE(again.at("linktoken"), token);
}

TEST_F(DevServerTest, LinkTokensAreNotStoredInTheClear) {
    const std::string token = guestSignIn("device-1").at("linktoken");
    std::ifstream file(dbPath(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // If the file could not be read, the search below would find nothing and pass without having
    // tested anything.
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.find(token), std::string::npos);
}

// One refused request. The body is raw text because several cases are not JSON at all, and an
// owned string because some are joined with a key known only at run time.
struct BadRequest {
    const char* name;
    const char* path;
    std::string body;
};

TEST_F(DevServerTest, MalformedOrIncompleteRequestsAreRefusedWithoutChange) {
    const json session = guestSignIn("device-1");
    const std::string key = session.at("userkey");
    const Counts before = counts();

    // Cases that carry a user key use the one of the live session, so the member left out is the
    // reason for the refusal and not an unknown account.
    const BadRequest cases[] = {
        {"not JSON", kLoginPath, "pIDP=1&pDeviceId=d"},
        {"truncated JSON", kLoginPath, R"({"pIDP":"1","pDeviceId":)"},
        {"empty body", kLoginPath, ""},
        {"array", kLoginPath, R"([{"pIDP":"1","pDeviceId":"d"}])"},
        {"bare text", kLoginPath, R"("pIDP")"},
        {"no provider", kLoginPath, R"({"pDeviceId":"d"})"},
        {"unknown provider", kLoginPath, R"({"pIDP":"9","pUserId":"u"})"},
        {"guest without device", kLoginPath, R"({"pIDP":"1","pUserId":"u"})"},
        {"social without user id", kLoginPath, R"({"pIDP":"3","pDeviceId":"d"})"},
        {"empty user id", kLoginPath, R"({"pIDP":"5","pUserId":""})"},
        {"user id of another kind", kLoginPath, R"({"pIDP":"5","pUserId":{"id":"u"}})"},
        {"link without user id", kLoginPath, R"({"pIDP":"3","pIsLink":"1","pCurrUserKey":")" + key + R"("})"},
        {"sign-out without token", kLogoutPath, R"({"pUserKey":")" + key + R"("})"},
        {"sign-out not JSON", kLogoutPath, "userkey"},
        {"status without key", kLinkStatusPath, R"({"pGameIdx":"7"})"},
        {"report without product", devserver::kPurchaseFailurePath, R"({"pResponse":"2","pReason":"x"})"},
        {"receipt without receipt", devserver::kReceiptPath,
         R"({"pProductId":"p","pAmount":"0.99","pCurrency":"USD"})"},
    };
    for (const auto& c : cases) {
        // A request that lacks one of the SDK's standard members is answered 400 as well, which
        // would hide the fault under test. That is why the body goes through withSdkMembers first.
        const json reply = postText(c.path, withSdkMembers(c.path, c.body));
        EXPECT_EQ(codeOf(reply), 400) << c.name << ": " << reply;
        // The order of the conditions matters: at() throws when the member is absent, so
        // contains() has to be asked before it.
        EXPECT_TRUE(reply.is_object() && reply.contains("message") && reply.at("message").is_string()) << c.name;
    }
    EXPECT_EQ(counts(), before);
}

TEST_F(DevServerTest, ARequestWithoutAMemberTheSdkAlwaysSendsIsRefusedNamingIt) {
    const json session = guestSignIn("device-1");
    // The sign-out case needs a real key and token, because the complete request is sent at the
    // end and must not be refused as malformed.
    const json signedIn = {{"pUserKey", session.at("userkey")}, {"pLinkToken", session.at("linktoken")}};
    struct Case {
        const char* path;
        json body;  // a request that the server accepts when complete
    };
    const Case cases[] = {
        {kLoginPath, {{"pIDP", "1"}, {"pDeviceId", "device-2"}}},
        {kLinkStatusPath, {{"pUserKey", session.at("userkey")}}},
        {devserver::kPurchaseFailurePath, {{"pProductId", "com.kx.gem100"}}},
        {devserver::kReceiptPath, {{"pReceipt", "AAAA"}, {"pProductId", "p"}, {"pAmount", "0.99"}, {"pCurrency", "USD"}}},
        {kLogoutPath, signedIn},  // last: a complete one signs out
    };
    const Counts before = counts();
    for (const auto& c : cases) {
        const json members = sdkMembers(c.path);
        json complete = members;
        // The case's own members are laid over the standard ones, which gives a complete request
        // to take members from one at a time.
        complete.update(c.body);
        for (const auto& [member, value] : members.items()) {
            // Each standard member is tried in two ways: a null stands for taking it out, and the
            // empty string is sent as its value. Both must be refused alike.
            for (const json& absent : {json(), json("")}) {
                json body = complete;
                if (absent.is_null()) body.erase(member);
                else body[member] = absent;
                const json reply = postText(c.path, body.dump());
                EXPECT_EQ(codeOf(reply), 400) << c.path << " without " << member << ": " << reply;
                // An absent message reads as the empty string, in which the name is not found, so
                // that case fails the check instead of throwing.
                EXPECT_NE(reply.value("message", "").find(member), std::string::npos) << reply;
            }
        }
    }
    EXPECT_EQ(counts(), before);
    // Complete, the same requests go through (the receipt only as far as its check).
    for (const auto& c : cases) EXPECT_NE(codeOf(post(c.path, c.body)), 400) << c.path;
}

TEST_F(DevServerTest, AnyContentTypeIsAccepted) {
    json body = sdkMembers(kLoginPath);
    body.update({{"pIDP", "1"}, {"pDeviceId", "device-1"}});
    // The body is the same JSON text each time and only the declared type differs, so the server
    // has to parse the body without regard to the header.
    for (const char* type : {"text/plain", "application/x-www-form-urlencoded", "application/octet-stream"})
        EXPECT_EQ(codeOf(postText(kLoginPath, body.dump(), type)), 200) << type;
}

TEST_F(DevServerTest, UnknownPathsAndMethodsAnswerJsonFailures) {
    httplib::Client client("127.0.0.1", server_->port());
    auto unknown = client.Post("/v1/nothing.aspx", "{}", "application/json");
    // The result is false when no response came back, and reading the body would then be invalid,
    // hence the assertion first.
    ASSERT_TRUE(unknown);
    // With exceptions turned off, a body that is not JSON gives a discarded value here instead of
    // throwing.
    EXPECT_EQ(codeOf(json::parse(unknown->body, nullptr, false)), 404);
    auto get = client.Get(kLoginPath);
    ASSERT_TRUE(get);
    EXPECT_NE(codeOf(json::parse(get->body, nullptr, false)), 200);
}

TEST_F(DevServerTest, ConcurrentSignInsOfOneDeviceMakeOneAccount) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 10;
    // Each thread writes only to its own slot of these two vectors, which keep their size while
    // the threads run, so no lock is needed.
    std::vector<std::set<std::string>> keys(kThreads);
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value because the loop goes on changing it. The rest is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // One device shared by all threads and one of each thread's own.
                for (const std::string& device : {std::string("shared"), "own-" + std::to_string(t)}) {
                    httplib::Client client("127.0.0.1", server_->port());
                    json body = sdkMembers(kLoginPath);
                    body.update({{"pIDP", "1"}, {"pDeviceId", device}});
                    auto res = client.Post(kLoginPath, body.dump(), "application/json");
                    json reply = res ? json::parse(res->body, nullptr, false) : json();
                    if (codeOf(reply) != 200) {
                        // Failures are counted and checked on the main thread after the join. The
                        // rest of the round is skipped because reading a missing key would throw,
                        // and an exception leaving a thread ends the process.
                        ++failures[t];
                        continue;
                    }
                    if (device == "shared") keys[t].insert(reply.at("userkey").get<std::string>());
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Merging the sets shows whether the threads agree: a second account made in a race would
    // appear as a second key.
    std::set<std::string> sharedKeys;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], 0);
        sharedKeys.insert(keys[t].begin(), keys[t].end());
    }
    EXPECT_EQ(sharedKeys.size(), 1u);
    // 4 threads, 10 rounds and 2 devices make 80 sign-ins, but only 5 accounts: the shared one and
    // one for each thread.
    EXPECT_EQ(rowCount("accounts"), 1 + kThreads);
    EXPECT_EQ(rowCount("identities"), 1 + kThreads);
}

TEST_F(DevServerTest, StateSurvivesARestartOnTheSameFile) {
    const json session = guestSignIn("device-1");
    // Unlike the file mode test, this start leaves the files in place and uses the same store key.
    startServer(kStoreKey);
    EXPECT_EQ(guestSignIn("device-1").at("userkey"), session.at("userkey"));
    // The token was issued before the restart, so a 200 shows that sessions are kept in the file
    // and not just in memory.
    EXPECT_EQ(codeOf(post(kLogoutPath, {{"pUserKey", session.at("userkey")}, {"pLinkToken", session.at("linktoken")}})),
              200);
}

TEST_F(DevServerTest, EachRequestLogsOneLineWithSecretsMasked) {
    const json session = post(kLoginPath, {{"pIDP", "1"}, {"pDeviceId", "device-1"},
                                           {"pPushKey", "push-key-0123456789abcdef"}});
    const std::string token = session.at("linktoken");
    post(kLogoutPath, {{"pUserKey", session.at("userkey")}, {"pLinkToken", token}});
    // This body has no members to mask by name, yet the key in it must stay out of the log too.
    postText(kLoginPath, "not json with push-key-0123456789abcdef");

    const std::string log = log_.str();
    // Three requests were sent, the malformed one included, so there are three line ends.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
    EXPECT_EQ(log.find(token), std::string::npos) << log;
    EXPECT_EQ(log.find("push-key-0123456789abcdef"), std::string::npos) << log;
    // The user key is logged in full, so that a line can be tied to its account; only the token
    // and push key are hidden.
    EXPECT_NE(log.find(session.at("userkey").get<std::string>()), std::string::npos) << log;
    EXPECT_NE(log.find(kLogoutPath), std::string::npos) << log;
}

} // namespace
} // namespace devserver_test
