#pragma once
// Purchase tests: the store stand-in answers with the bundle's catalogue, its payment sheet is
// scripted, and the platform server is the recording loopback server (or a devserver).
#include <optional>
#include <string>
#include <vector>

#include "platform/Application.h"
#include "platform/Store.h"
#include "sdk/KXBilling.h"
#include "tests/sdk/ServerFixture.h"

// Writes each purchase result and sign-in outcome into the journal.
class BillingDelegate : public KXSDKDelegate {
public:
    explicit BillingDelegate(Journal& journal) : KXSDKDelegate({Message::didFinishedBilling}), journal_(journal) {}
    void didFinishedLogin() override { journal_.push_back("didFinishedLogin"); }
    void didFailedLogin(std::int32_t code) override { journal_.push_back("didFailedLogin " + std::to_string(code)); }
    void didFinishedBilling(std::int32_t result) override { journal_.push_back("didFinishedBilling " + std::to_string(result)); }

private:
    Journal& journal_;
};

class PurchaseTest : public ServerTest {
protected:
    using Outcome = platform::PaymentQueue::SheetOutcome;

    PurchaseTest() {
        KXSDK::setDelgate(std::make_shared<BillingDelegate>(journal));
        server.setReply(KXPlatformAPI::kVerifyItemPath, testsupport::ScriptedReply::json({{"code", 200}}));
        server.setReply(KXPlatformAPI::kLogIAPPath, testsupport::ScriptedReply::json({{"code", 200}}));
    }
    ~PurchaseTest() override { queue().reset(); }

    static platform::PaymentQueue& queue() { return platform::PaymentQueue::defaultQueue(); }
    static std::shared_ptr<KXBilling> record() { return KXBilling::sharedInstance(); }

    // Buys through the SDK with the sheet answered as given, and waits for the result.
    void buy(const std::string& productId, Outcome outcome) {
        const auto before = journal.size();
        queue().setScriptedSheetOutcome(outcome);
        KXSDK::PurchaseItem(productId);
        waitForJournal(before + 1);
    }

    // Buys on the payment sheet that is open and expects the receipt check of that product.
    void buyOnTheOpenSheetAndExpectCheckOf(const char* product, const char* price, const char* currency) {
        ASSERT_TRUE(platform::Application::shared().tapButtonWithTitle("Buy"));
        waitForJournal(1);
        EXPECT_EQ(journal, (Journal{"didFinishedBilling 0"}));
        auto checks = bodiesTo(KXPlatformAPI::kVerifyItemPath);
        ASSERT_EQ(checks.size(), 1u);
        EXPECT_EQ(checks[0].value("pProductId", ""), product);
        EXPECT_EQ(checks[0].value("pAmount", ""), price);
        EXPECT_EQ(checks[0].value("pCurrency", ""), currency);
    }

    // The requests to one path, bodies decoded.
    std::vector<nlohmann::json> bodiesTo(const std::string& path) const {
        std::vector<nlohmann::json> out;
        for (const auto& r : server.requests())
            if (r.path == path) out.push_back(nlohmann::json::parse(r.body, nullptr, false));
        return out;
    }

    // The console lines that begin with the text.
    std::vector<std::string> linesStartingWith(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& l : console)
            if (l.starts_with(prefix)) out.push_back(l);
        return out;
    }

    static platform::ProductPtr catalogueProduct(const std::string& id) {
        for (const auto& p : platform::loadProductCatalogue().value_or(std::vector<platform::ProductPtr>{}))
            if (p->productIdentifier() == id) return p;
        return nullptr;
    }
};
