#include "scripts/sample/SampleMenu.h"

#include <cctype>
#include <stdexcept>

#include "engine/Application.h"
#include "scripts/plugin/KXEventListener.h"
#include "scripts/plugin/KXSDKPlugin.h"

using engine::Color;
using engine::GUI;
using engine::GUIStyle;
using engine::GUIStylePtr;
using engine::Rect;
using engine::TextAnchor;

namespace {

// The same numbers that KXSDKPlugin::Init passes to the SDK for its modes.
constexpr int kModeAlpha = -1, kModeBeta = 0, kModeReal = 1;
constexpr int kLargeFont = 50;
constexpr int kNoticeFont = 35;

constexpr const char* kLog = "[SampleMenu] ";
constexpr const char* kNoticePrefix = "Notice (";
// Windows line ends in the asset leave their carriage returns behind once the line feeds go.
constexpr const char* kNoticeStripped = "\r";

void log(const std::string& text) { engine::Debug::Log(kLog + text); }

std::string orEmpty(const std::optional<std::string>& text) { return text.value_or(""); }

// The search resumes after the inserted text, so a replacement containing the pattern is not
// replaced again: "a" to "aa" turns "aba" into "aabaa". An empty pattern is refused because it
// would match at every position.
void replaceAll(std::string& text, const std::string& what, const std::string& with) {
    if (what.empty()) return;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// Callers change alignment and colours on the copy, leaving the shared skin style alone. The style
// must not be null.
GUIStylePtr copyOf(const GUIStylePtr& style) { return std::make_shared<GUIStyle>(*style); }

float h(int n) { return static_cast<float>(engine::Screen::height() / n); }

} // namespace

// Applies the brace rules of a format string that has no arguments: a doubled brace becomes one
// and a single brace throws. "a{{b}}" gives "a{b}", while "{0}" throws at its first character.
std::string formatWithNoArguments(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool brace = c == '{' || c == '}';
        if (!brace) {
            out.push_back(c);
        } else if (i + 1 < text.size() && text[i + 1] == c) {
            out.push_back(c);
            // Skips the second brace of the pair, so that it is not taken for the start of
            // another.
            ++i;
        } else {
            throw std::invalid_argument("Input string was not in a correct format.");
        }
    }
    return out;
}

SampleMenu::SampleMenu() {
    addField("accountPicture", &accountPicture);
    addStartStep(&SampleMenu::LoadNotice);
}

void SampleMenu::Start() {
    KXSDKPlugin::Init();
    // shared_from_this needs an object already owned by a shared_ptr, so the subscriptions cannot
    // move into the constructor.
    auto self = std::static_pointer_cast<SampleMenu>(shared_from_this());
    KXEventListener::add_OnFinishedLogin(FinishedLoginHandler(self, &SampleMenu::HandleFinishedLogin));
    KXEventListener::add_OnFailedLogin(FailedLoginHandler(self, &SampleMenu::HandleFailedLogin));
    KXEventListener::add_OnFinishedLogout(FinishedLogoutHandler(self, &SampleMenu::HandleFinishedLogout));
    KXEventListener::add_OnFailedLogout(FailedLogoutHandler(self, &SampleMenu::HandleFailedLogout));
    KXEventListener::add_OnReceivePushUrl(ReceivePushUrlHandler(self, &SampleMenu::HandleReceivePushUrl));
    KXEventListener::add_OnFinishedBilling(FinishedBillingHandler(self, &SampleMenu::HandleFinishedBilling));
    KXEventListener::add_OnFinishedLoginForLink(
        FinishedLoginForLinkHandler(self, &SampleMenu::HandleFinishedLoginForLink));
    KXEventListener::add_OnFinishedGetAccountLinkStatus(
        FinishedGetAccountLinkStatusHandler(self, &SampleMenu::HandleFinishedGetAccountLinkStatus));
}

// Without the asset noticeText stays unset and the label is drawn empty. Otherwise the lines are
// joined with nothing between them: "a\r\nb" becomes "Notice (ab)". A literal brace in the asset
// has to be doubled, because the result goes through formatWithNoArguments.
void SampleMenu::LoadNotice() {
    auto asset = engine::Resources::Load<engine::TextAsset>(kNoticeResource);
    if (!engine::exists(asset)) return;
    std::string text = asset->text();
    replaceAll(text, "\n", "");
    replaceAll(text, kNoticeStripped, "");
    noticeText = formatWithNoArguments(kNoticePrefix + text + ")");
}

// The event brings no user data, so the record is fetched here; without a user no alert is shown.
// Unset properties appear as empty text.
void SampleMenu::HandleFinishedLogin() {
    log("HandleFinishedLogin");
    auto user = KXSDKPlugin::GetUser();
    if (!user) return;
    KXSDKPlugin::ShowAlert(formatWithNoArguments("Signed in\nprovider : " + orEmpty(user->provider()) +
                                                 "\nid : " + orEmpty(user->id()) +
                                                 "\nuser key : " + orEmpty(user->platformUID())));
}

// Continues the link at once, without asking the player.
void SampleMenu::HandleFinishedLoginForLink() {
    log("HandleFinishedLoginForLink");
    KXSDKPlugin::ProcessLoginForLink();
}

void SampleMenu::HandleFailedLogin(const std::string& code) {
    log("HandleFailedLogin : " + engine::Debug::Escaped(code));
    int n = parseEventCode(code);
    KXSDKPlugin::ShowAlert(formatWithNoArguments("Sign-in failed : " + std::to_string(n)));
}

void SampleMenu::HandleFinishedLogout() {
    log("HandleFinishedLogout");
    KXSDKPlugin::ShowAlert("Signed out");
}

void SampleMenu::HandleFailedLogout() {
    log("HandleFailedLogout");
    KXSDKPlugin::ShowAlert("Sign-out failed");
}

// The alert shows the code as received, and the log gets the parsed number.
void SampleMenu::HandleFinishedBilling(const std::string& code) {
    int n = parseEventCode(code);
    KXSDKPlugin::ShowAlert("Purchase result : " + code);
    log("purchase result code : " + std::to_string(n));
}

void SampleMenu::HandleReceivePushUrl(const std::string& url) {
    log("HandleReceivePushUrl");
    KXSDKPlugin::ShowAlert(formatWithNoArguments("Push URL : " + url));
}

void SampleMenu::HandleFinishedGetAccountLinkStatus() {
    log("HandleFinishedGetAccountLinkStatus");
    auto user = KXSDKPlugin::GetUser();
    if (!user) return;
    KXSDKPlugin::ShowAlert(formatWithNoArguments("Link status\nuser key : " + orEmpty(user->platformUID()) +
                                                 "\nFacebook : " + orEmpty(user->facebookID()) +
                                                 "\nGoogle : " + orEmpty(user->googlePlusID())));
}

// Each GUI::Button call both draws its button and reports a press, so the action stands directly
// in its branch. Colours set on GUI apply to whatever is drawn after them, which makes the order
// of these statements matter.
void SampleMenu::OnGUI() {
    const auto skin = GUI::skin();
    // Copied before the skin's font sizes change below, so on the first pass these copies still
    // have the skin's earlier sizes.
    GUIStylePtr B = copyOf(skin->button), X = copyOf(skin->box), L = copyOf(skin->label);
    skin->button->fontSize = kLargeFont;
    skin->box->fontSize = kLargeFont;
    B->alignment = TextAnchor::MiddleCenter;
    GUI::setBackgroundColor(Color::black());

    // Brings the buttons in line with the mode the SDK reports, once. Later passes rely on the
    // stored styles.
    if (firstRun) {
        firstRun = false;
        std::string mode = KXSDKPlugin::GetServiceMode();
        // The SDK's "BETA" must match the lower-case constant "beta". The cast to unsigned char is
        // needed because tolower is undefined for negative char values.
        for (auto& c : mode) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (mode == KXSDKPlugin::kBetaModeName) {
            alphaStyle = B, betaStyle = X, realStyle = B;
            KXSDKPlugin::SetServiceMode(kModeBeta);
        } else if (mode == KXSDKPlugin::kRealModeName) {
            alphaStyle = B, betaStyle = B, realStyle = X;
            KXSDKPlugin::SetServiceMode(kModeReal);
        } else {
            alphaStyle = X, betaStyle = B, realStyle = B;
            KXSDKPlugin::SetServiceMode(kModeAlpha);
        }
        // The three pointers share B and X, so this also enlarges the B used by the action buttons
        // further down in this pass.
        alphaStyle->fontSize = betaStyle->fontSize = realStyle->fontSize = kLargeFont;
    }

    GUI::setContentColor(Color::black());
    L->alignment = TextAnchor::UpperCenter;
    L->normal.textColor = Color::red();
    L->fontSize = kNoticeFont;

    const float W = static_cast<float>(engine::Screen::width());
    const float H = static_cast<float>(engine::Screen::height());
    GUI::setContentColor(Color::red());
    GUI::Label(Rect(0, 0.31f * H, W, h(14)), orEmpty(noticeText), L);
    GUI::setContentColor(Color::black());

    // The mode captions are drawn light: under the black background tint a black caption would
    // vanish into its button.
    struct Mode {
        const char* caption;
        float x;
        GUIStylePtr* style;
        int mode;
    };
    // Each entry points at a style member rather than holding a copy, so a press can change the
    // look of all three.
    const Mode modes[] = {{kAlphaCaption, 10, &alphaStyle, kModeAlpha},
                          {kBetaCaption, 160, &betaStyle, kModeBeta},
                          {kRealCaption, 310, &realStyle, kModeReal}};
    GUI::setContentColor(Color::white());
    for (const auto& m : modes) {
        if (!GUI::Button(Rect(m.x, 10, 160, 120), m.caption, *m.style)) continue;
        log(m.caption);
        // Compares the addresses of the members, not the styles: the pressed mode gets the box
        // look and the other two the button look. Buttons already drawn in this pass keep their
        // old look until the next.
        for (const auto& other : modes) *other.style = other.style == m.style ? X : B;
        KXSDKPlugin::SetServiceMode(m.mode);
    }
    GUI::setContentColor(Color::black());

    // With a clear background tint the buttons below show only their content.
    GUI::setBackgroundColor(Color::clear());
    // A full-width row whose top is the fraction f of the screen height: at height 1300,
    // row(0.35f) starts near 455 and is 100 high.
    const auto row = [&](float f) { return Rect(0, f * H, W, h(13)); };
    if (GUI::Button(row(0.35f), kLoginCaption)) {
        log(kLoginCaption);
        KXSDKPlugin::ShowLoginPopup();
    }
    if (GUI::Button(row(0.42f), kLogoutCaption, B)) {
        log(kLogoutCaption);
        KXSDKPlugin::Logout();
    }
    if (GUI::Button(row(0.49f), kLocalPushCaption, B)) {
        log(kLocalPushCaption);
        // The 5 here and the seconds named in the alert must be changed together.
        KXSDKPlugin::SendLocalPush(5, kLocalPushText);
        KXSDKPlugin::ShowAlert("A local notification comes in 5 seconds");
    }
    if (GUI::Button(row(0.56f), kPurchaseCaption, B)) {
        log(kPurchaseCaption);
        KXSDKPlugin::PurchaseItem(kTestProductID);
    }

    // A separate copy, because X may be in use as the selected mode's style and must keep its
    // alignment.
    GUIStylePtr V = copyOf(skin->box);
    V->alignment = TextAnchor::MiddleLeft;
    if (GUI::Button(Rect(20, H - 80, 300, 70), kLogViewerCaption, V)) {
        log(kLogViewerCaption);
        KXSDKPlugin::ShowLogViewer();
    }
    // Anchored to the bottom right corner: 138 minus the 128 side leaves a margin of 10.
    if (GUI::Button(Rect(W - 138, H - 138, 128, 128), accountPicture)) {
        log("Account info");
        KXSDKPlugin::ShowAccountInfo();
    }
}
