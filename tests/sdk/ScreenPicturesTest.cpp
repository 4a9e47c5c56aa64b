// The SDK's screens drawn headless as a player sees them: every text in a font that has its
// glyphs, every text whole inside its view, every picture found. The pictures are kept in
// <build>/screens/ for a look.
#include <cstdlib>
#include <filesystem>

#include "platform/AlertController.h"
#include "platform/Application.h"
#include "platform/AtomicFile.h"
#include "platform/Renderer.h"
#include "platform/Sandbox.h"
#include "platform/Storyboard.h"
#include "platform/Window.h"
#include "sdk/KXUtil.h"
#include "sdk/screens/AccountInfoViewController.h"
#include "sdk/screens/LogViewController.h"
#include "tests/sdk/ScreenFixture.h"

using platform::RunLoop;

namespace {

std::string withoutSpaces(std::string text) {
    std::erase_if(text, [](unsigned char c) { return c == ' ' || c == '\n'; });
    return text;
}

bool hasHangul(const std::string& text) {
    // U+AC00...U+D7A3 in UTF-8 start with 0xEA...0xED.
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c >= 0xEA && c <= 0xED; });
}

class ScreenPicturesTest : public ScreenTest {
protected:
    ScreenPicturesTest() { std::filesystem::create_directories(outDir); }

    platform::ViewControllerPtr present(const char* scene) {
        auto vc = this->scene(scene);
        root->presentViewController(vc, false);
        RunLoop::main().runUntilIdle();
        return vc;
    }

    // Draws the screen into <name>.png and checks what a player would see of the shown tree.
    void drawAndCheck(const std::string& name, const platform::ViewControllerPtr& top) {
        auto& renderer = platform::Renderer::shared();
        const auto& image = renderer.drawScreen();
        ASSERT_EQ(image.width, 640);
        ASSERT_EQ(image.height, 1136);
        platform::Error error;
        ASSERT_TRUE(platform::Renderer::writePNG(image, outDir / (name + ".png"), &error)) << error.description();

        std::map<std::string, std::string> drawn;  // view identifier: its runs joined
        bool korean = false;
        for (const auto& t : renderer.drawnTexts()) {
            EXPECT_TRUE(platform::fontProvidesText({t.fontFile, t.fontIndex}, t.text))
                << name << ": " << t.fontFile << " lacks glyphs of \"" << t.text << "\"";
            drawn[t.viewIdentifier] += t.text;
            korean = korean || hasHangul(t.text);
        }
        EXPECT_TRUE(korean) << name;
        for (const auto& v : top->view()->allSubviews()) {
            if (v->isHiddenInTree()) continue;
            std::string text;
            if (auto l = std::dynamic_pointer_cast<platform::Label>(v)) text = l->text();
            if (auto b = std::dynamic_pointer_cast<platform::Button>(v); b && b->imageName().empty()) text = b->title();
            if (auto i = std::dynamic_pointer_cast<platform::ImageView>(v)) {
                EXPECT_TRUE(platform::resolveImagePath(i->imageName())) << name << ": no picture " << i->imageName();
            }
            if (text.empty()) continue;
            EXPECT_FALSE(v->identifier().empty()) << name << ": " << v->description();
            // Identifiers repeat across the screens drawn one above the other.
            EXPECT_NE(withoutSpaces(drawn[v->identifier()]).find(withoutSpaces(text)), std::string::npos)
                << name << ": cut text in " << v->identifier();
        }
    }

    std::filesystem::path outDir = std::filesystem::path(KX_BINARY_DIR) / "screens";
};

TEST_F(ScreenPicturesTest, EachScreenDrawsWholeTextsInHangulAndItsPictures) {
    for (const char* scene : {"LoginView", "LogoView", "AccountLink"}) {
        SCOPED_TRACE(scene);
        auto vc = present(scene);
        if (std::string(scene) == "LogoView") {
            // The logo has only pictures: the notice below it carries the Hangul check.
            KXUtil::showAlertController(std::string("잠시만 기다려 주세요"), vc);
            drawAndCheck("LogoView", vc->presentedViewController());
            vc->dismissViewControllerAnimated(false);
        } else {
            drawAndCheck(scene, vc);
        }
        root->dismissViewControllerAnimated(false);
        RunLoop::main().runUntilIdle();
    }

    KXLog::pushLog("[login] type : %d", 1000);
    KXLog::pushLog("[KXPush] 알림 등록");
    auto viewer = present("LogViewer");
    drawAndCheck("LogViewer", viewer);
    root->dismissViewControllerAnimated(false);
    RunLoop::main().runUntilIdle();

    // The account screen before and after a sign-in: the status label's pixels follow its text.
    auto info = std::dynamic_pointer_cast<AccountInfoViewController>(present("AccountInfo"));
    KXSDK::replacGameRootViewController(info);
    KXSDK::setAccountInfoViewController(info);
    drawAndCheck("AccountInfo-signed-out", info);
    auto before = platform::Renderer::shared().drawView(*info->labelStatus());
    answerLogin(200, "3F2504E0-4F89-11D3-9A0C-0305E82C3301");
    KXSDK::Login(EPlatformTypeGuest);
    waitForJournal(1);
    ASSERT_EQ(journal, Journal{"didFinishedLogin"});
    KXSDK::updateAccountInfoViewController();
    EXPECT_EQ(info->labelStatus()->text(), "인증 상태 : Guest");
    drawAndCheck("AccountInfo", info);
    auto after = platform::Renderer::shared().drawView(*info->labelStatus());
    EXPECT_NE(before.rgba, after.rgba);

    // A dialog with a Korean title over the link screen.
    info->performAction("pushAccountLink:", nullptr);
    auto link = info->presentedViewController();
    ASSERT_TRUE(link);
    KXSDK::sharedManager()->setPlatformType(EPlatformTypeFacebook);
    ASSERT_TRUE(platform::tapButtonWithTitle(link, "Facebook 계정 연동"));
    auto dialog = link->presentedViewController();
    ASSERT_TRUE(std::dynamic_pointer_cast<platform::AlertController>(dialog));
    drawAndCheck("SameProviderDialog", dialog);
}

TEST_F(ScreenPicturesTest, AScreenshotOfAViewLandsInTheDocumentsDirectory) {
    auto info = present("AccountInfo");
    auto path = KXUtil::saveScreenshot(info->view());
    EXPECT_EQ(path, (platform::Sandbox::documentsDirectory() / "GLAttachImage.png").string());
    auto png = platform::readFileContents(path);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->substr(1, 3), "PNG");
    EXPECT_EQ(*png, *platform::Renderer::shared().pngOfView(*info->view()));
}

} // namespace
