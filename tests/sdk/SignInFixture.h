#pragma once
// Sign-in tests: the SDK initialised as a host does (a root view controller, the journal
// delegate kept), a recording loopback server for the platform server, and the two sign-in
// clients with scripted outcomes in place of their screens.
#include <algorithm>
#include <string>

#include "clients/FacebookLoginClient.h"
#include "clients/GoogleLoginClient.h"
#include "platform/RunLoop.h"
#include "platform/ViewController.h"
#include "sdk/KXUtil.h"
#include "tests/sdk/ServerFixture.h"

// The journal delegate that also notes the platform type and its cache entry at the moment the
// host hears of a finished sign-in.
class SnapshotDelegate : public JournalDelegate {
public:
    SnapshotDelegate(Journal& journal, std::string& snapshot) : JournalDelegate(journal), snapshot_(snapshot) {}
    void didFinishedLogin() override {
        snapshot_ = "type " + std::to_string(KXSDK::sharedManager()->platformType()) + ", cache " +
                    KXUtil::getCacheData("platformtype").value_or("(none)");
        JournalDelegate::didFinishedLogin();
    }

private:
    std::string& snapshot_;
};

class SignInTest : public ServerTest {
protected:
    static constexpr const char* kLogin = "/v1/login.aspx?";
    static constexpr const char* kLogout = "/v1/logout.aspx?";

    SignInTest() {
        KXSDK::setDelgate(std::make_shared<SnapshotDelegate>(journal, snapshot));
        KXSDK::initSDK(kGameKey, EServiceModeBeta, root, nullptr);
        console.clear();
    }

    void answerLogin(int code, const std::string& userKey = "UK-1") {
        server.setReply(kLogin, testsupport::ScriptedReply::json({{"code", code}, {"userkey", userKey}, {"linktoken", "LT-0123456789"}}));
    }
    void answerLogout(int code) { server.setReply(kLogout, testsupport::ScriptedReply::json({{"code", code}})); }

    bool logged(const std::string& line) const { return std::find(console.begin(), console.end(), line) != console.end(); }
    bool loggedStartingWith(const std::string& prefix) const {
        return std::any_of(console.begin(), console.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }
    std::size_t requestsTo(const std::string& path) const {
        auto all = server.requests();
        return std::count_if(all.begin(), all.end(), [&](const auto& r) { return r.path == path; });
    }
    nlohmann::json lastBodyTo(const std::string& path) const {
        auto all = server.requests();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->path == path) return nlohmann::json::parse(it->body, nullptr, false);
        return nullptr;
    }

    std::string snapshot;
    platform::ViewControllerPtr root = std::make_shared<platform::ViewController>();
    std::shared_ptr<clients::FacebookLoginClient> facebook = clients::FacebookLoginClient::shared();
    std::shared_ptr<clients::GoogleLoginClient> google = clients::GoogleLoginClient::sharedInstance();
};
