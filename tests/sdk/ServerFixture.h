#pragma once
// SDK tests that talk to a platform server: the SDK initialised by hand against a recording
// loopback server (the service server address of the beta mode), a network that is reachable,
// and one journal in which the delegate, the account screen and completions write in turn.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Console.h"
#include "platform/RunLoop.h"
#include "platform/ViewController.h"
#include "sdk/KXLog.h"
#include "sdk/KXPlatformAPI.h"
#include "sdk/KXSDK.h"
#include "tests/sdk/SdkFixture.h"
#include "tests/support/LoopbackServer.h"

using Journal = std::vector<std::string>;

class JournalDelegate : public KXSDKDelegate {
public:
    explicit JournalDelegate(Journal& journal)
        : KXSDKDelegate({Message::didFinishedLoginForLink, Message::didFinishedLogout, Message::didFailedLogout,
                         Message::didFinishedGetAccountLinkStatus}),
          journal_(journal) {}
    void didFinishedLogin() override { journal_.push_back("didFinishedLogin"); }
    void didFailedLogin(std::int32_t code) override { journal_.push_back("didFailedLogin " + std::to_string(code)); }
    void didFinishedLoginForLink() override { journal_.push_back("didFinishedLoginForLink"); }
    void didFinishedLogout() override { journal_.push_back("didFinishedLogout"); }
    void didFailedLogout() override { journal_.push_back("didFailedLogout"); }
    void didFinishedGetAccountLinkStatus() override { journal_.push_back("didFinishedGetAccountLinkStatus"); }

private:
    Journal& journal_;
};

// The account screen while it is shown.
class JournalScreen : public platform::ViewController, public KXUpdatesControls {
public:
    explicit JournalScreen(Journal& journal) : journal_(journal) {}
    void updateControls() override { journal_.push_back("updateAccountInfoViewController"); }

private:
    Journal& journal_;
};

class ServerTest : public SdkTest {
protected:
    static constexpr const char* kGameKey = "7";
    static constexpr const char* kSdkVersion = "0.8.4";

    ServerTest() {
        platform::Console::setSink([this](std::string_view m) { console.emplace_back(m); });
        platform::ConnectivityProbe::setStatusSource([](const std::string&) { return platform::ReachableViaWiFi; });
        useServer(server.baseUrl());
        auto sdk = KXSDK::sharedManager();
        sdk->setGameKey(kGameKey);
        sdk->setSdkVersion(kSdkVersion);
        KXSDK::setServiceMode(EServiceModeBeta);
        KXSDK::setDelgate(std::make_shared<JournalDelegate>(journal));
    }
    ~ServerTest() override {
        KXSDK::setDelgate(nullptr);
        platform::Console::setSink({});
    }

    static void useServer(const std::string& baseUrl) { setenv("KXServiceServerBaseURL", baseUrl.c_str(), 1); }

    // Runs the main loop until the journal has n entries.
    void waitForJournal(std::size_t n) {
        ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return journal.size() >= n; }))
            << "journal has " << journal.size() << " of " << n << " entries";
        platform::RunLoop::main().runUntilIdle();
    }

    KXPlatformAPI::Completion journalCompletion() {
        return [this](bool ok) { journal.push_back(ok ? "completion YES" : "completion NO"); };
    }

    // The body of the only request so far, decoded.
    nlohmann::json onlyRequestBody() {
        auto requests = server.requests();
        if (requests.size() != 1) {
            ADD_FAILURE() << requests.size() << " requests";
            return nullptr;
        }
        return nlohmann::json::parse(requests[0].body, nullptr, false);
    }

    std::string collectedLog() const {
        std::string all = KXLog::sharedManager()->logText();
        for (const auto& line : console) all += line + "\n";
        return all;
    }

    std::shared_ptr<KXUser> user = KXSDK::getUser();
    std::shared_ptr<KXDevice> device = KXSDK::getDevice();
    testsupport::LoopbackServer server;
    Journal journal;
    std::vector<std::string> console;
};
