#pragma once
// The menu scene's script: service-mode buttons, a notice line, sign-in, sign-out, a local
// notification, a test purchase, the log viewer and the account screen, all drawn with the
// immediate-mode GUI; every SDK result comes back as a listener event and is shown in the
// SDK's alert.
#include <memory>
#include <optional>
#include <string>

#include "engine/Component.h"
#include "engine/GUI.h"

class SampleMenu : public engine::Component {
public:
    static constexpr const char* kClassName = "SampleMenu";

    // Captions and fixed texts that tests and scripts look for.
    static constexpr const char* kAlphaCaption = "Alpha";
    static constexpr const char* kBetaCaption = "Beta";
    static constexpr const char* kRealCaption = "Real";
    static constexpr const char* kLoginCaption = "Sign in";
    static constexpr const char* kLogoutCaption = "Sign out";
    static constexpr const char* kLocalPushCaption = "Local notification";
    static constexpr const char* kPurchaseCaption = "Buy test item";
    static constexpr const char* kLogViewerCaption = "Log viewer";
    // One the store catalogue holds.
    static constexpr const char* kTestProductID = "kxsample.gem100";
    static constexpr const char* kLocalPushText = "Hello from the KX sample";
    static constexpr const char* kNoticeResource = "Notice";

    SampleMenu();

    void Start() override;
    void LoadNotice();
    void OnGUI() override;

    void HandleFinishedLogin();
    void HandleFinishedLoginForLink();
    void HandleFailedLogin(const std::string& code);
    void HandleFinishedLogout();
    void HandleFailedLogout();
    void HandleFinishedBilling(const std::string& code);
    void HandleReceivePushUrl(const std::string& url);
    void HandleFinishedGetAccountLinkStatus();

    // Scene field: the face of the account button.
    engine::TexturePtr accountPicture;

    // What the GUI passes keep (tests read them).
    bool firstRun = true;
    engine::GUIStylePtr alphaStyle, betaStyle, realStyle;
    std::optional<std::string> noticeText;
};

// The runtime's text formatting with no arguments: "{{" and "}}" stand for one brace each;
// any other brace starts a placeholder that nothing fills, and throws std::invalid_argument.
std::string formatWithNoArguments(const std::string& text);
