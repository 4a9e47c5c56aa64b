// KXUtil's alerts and dialogs, its files in the documents directory, and the log mail.
#include <utility>
#include <vector>

#include "platform/AlertController.h"
#include "platform/AlertView.h"
#include "platform/AtomicFile.h"
#include "platform/MailComposer.h"
#include "platform/Renderer.h"
#include "platform/RunLoop.h"
#include "platform/Sandbox.h"
#include "platform/Settings.h"
#include "sdk/KXDefines.h"
#include "sdk/KXLog.h"
#include "sdk/KXSDK.h"
#include "sdk/KXUtil.h"

using platform::AlertAction;
using platform::AlertController;
using platform::AlertView;

namespace {

constexpr double kNoticeSeconds = 3.0;
constexpr char kScreenshotFileName[] = "GLAttachImage.png";
constexpr char kLogMailSubject[] = "[KXSDK] Log file";
constexpr char kLogMailBody[] = "Log file is attached.";
// The player's notice where the device has no mail account to send with: the string tables
// hold it in each language; without one, it is in English like the button's own fallback.
constexpr char kCannotSendMailKey[] = "TEXT_CANNOT_SEND_MAIL";
constexpr char kCannotSendMailNotice[] = "This device cannot send mail. Please check its mail account settings.";

std::string okTitle() {
    // Without the language's table the button still needs a title.
    auto text = KXUtil::getLocalString(std::string("TEXT_OK"));
    return text && !text->empty() ? *text : "OK";
}

std::string cannotSendMailNotice() {
    // A table without the key answers the key itself.
    auto text = KXUtil::getLocalString(std::string(kCannotSendMailKey));
    return text && !text->empty() && *text != kCannotSendMailKey ? *text : kCannotSendMailNotice;
}

void showSimpleAlert(const KXUtil::Text& title, const KXUtil::Text& message, std::int32_t tag,
                     const std::shared_ptr<platform::AlertViewDelegate>& delegate, std::string cancelTitle,
                     std::vector<std::string> otherTitles) {
    auto alert = AlertView::alertViewWithTitle(title.value_or(""), message.value_or(""), delegate, std::move(cancelTitle),
                                               std::move(otherTitles));
    alert->setTag(tag);
    alert->show();
}

void dismissLater(const platform::AlertControllerPtr& dialog) {
    // The step holds the dialog until it has run.
    platform::RunLoop::main().postAfter(kNoticeSeconds, [dialog] { dialog->dismissViewControllerAnimated(true); });
}

void showDialog(const KXUtil::Text& title, std::vector<KXUtil::Text> buttons, std::int64_t style,
                const platform::ViewControllerPtr& viewController, const KXUtil::Handler& handler) {
    if (!viewController) return;
    auto dialog = AlertController::alertControllerWithTitle(
        title.value_or(""), "", style == 0 ? AlertController::Style::ActionSheet : AlertController::Style::Alert);
    for (const auto& b : buttons) {
        if (!b || b->empty()) continue;
        // The platform dismisses the dialog before it runs the action.
        std::string pressed = *b;
        dialog->addAction(AlertAction::actionWithTitle(pressed, AlertAction::Style::Default,
                                                       [handler, pressed](const platform::AlertActionPtr&) {
                                                           if (handler) handler(pressed);
                                                       }));
    }
    viewController->presentViewController(dialog, true);
    // Every title empty: a dialog with no way to close goes away by itself, as the notice does.
    if (dialog->actions().empty()) dismissLater(dialog);
}

std::filesystem::path documentsPath(const std::string& fileName) {
    return platform::Sandbox::documentsDirectory().string() + "/" + fileName;
}

// One name inside the documents directory, never a path that leaves it or makes folders.
bool isOneFileName(const std::string& fileName) {
    return !fileName.empty() && fileName != "." && fileName != ".." &&
           fileName.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

} // namespace

// Alerts

void KXUtil::showAlert(const Text& message) { showSimpleAlert("", message, 0, nullptr, okTitle(), {}); }

void KXUtil::showAlert(const Text& title, const Text& message) { showSimpleAlert(title, message, 0, nullptr, okTitle(), {}); }

void KXUtil::showAlert(const Text& message, const Text& stringOK, const Text& stringCancel, std::int32_t tag,
                       const std::shared_ptr<platform::AlertViewDelegate>& delegate) {
    std::vector<std::string> others;
    if (stringCancel) others.push_back(*stringCancel);
    showSimpleAlert("", message, tag, delegate, stringOK.value_or(""), std::move(others));
}

void KXUtil::showAlertController(const Text& title, const platform::ViewControllerPtr& viewController) {
    if (!viewController) return;
    auto dialog = AlertController::alertControllerWithTitle(title.value_or(""), "", AlertController::Style::Alert);
    viewController->presentViewController(dialog, true);
    dismissLater(dialog);
}

void KXUtil::showAlertController(const Text& title, const Text& stringOK, const platform::ViewControllerPtr& viewController,
                                 Handler handler) {
    showDialog(title, {stringOK}, 1, viewController, handler);
}

void KXUtil::showAlertController(const Text& title, const Text& stringOK, const Text& stringCancel,
                                 const platform::ViewControllerPtr& viewController, Handler handler) {
    showDialog(title, {stringOK, stringCancel}, 1, viewController, handler);
}

void KXUtil::showAlertController(const Text& title, const Text& stringOK, const Text& stringCancel, std::int64_t style,
                                 const platform::ViewControllerPtr& viewController, Handler handler) {
    showDialog(title, {stringOK, stringCancel}, style, viewController, handler);
}

void KXUtil::showAlertController(const Text& title, const Text& stringOK, const Text& stringCancel1, const Text& stringCancel2,
                                 const platform::ViewControllerPtr& viewController, Handler handler) {
    showDialog(title, {stringOK, stringCancel1, stringCancel2}, 1, viewController, handler);
}

// Files

bool KXUtil::saveStreamToFile(const Text& fileName, const Text& stream) {
    if (!fileName || fileName->empty()) return false;
    auto path = documentsPath(*fileName);
    if (!isOneFileName(*fileName)) {
        platform::reportFailedWrite(path, "the name is not the name of one file");
        return false;
    }
    std::string error;
    if (platform::writeFileAtomically(path, stream.value_or(""), 0644, &error)) return true;
    platform::reportFailedWrite(path, error);
    return false;
}

std::string KXUtil::saveScreenshot(const platform::ViewPtr& view) {
    if (!view) return "";
    auto path = documentsPath(kScreenshotFileName);
    // The path is the answer also when the write failed.
    platform::Renderer::shared().saveViewPNG(*view, path);
    return path.string();
}

// The log mail

void KXUtil::sendToEMailForLogFile(const Text& fileName, const std::shared_ptr<platform::MailComposeDelegate>& delegate) {
    if (!platform::MailComposeViewController::canSendMail()) {
        KXLog::pushLog("[sendToEMailForLogFile] this device cannot send mail");
        showAlert(cannotSendMailNotice());
        return;
    }
    const std::string name = fileName.value_or("");
    if (!isOneFileName(name)) {
        KXLog::pushLog("[sendToEMailForLogFile] cannot mail \"%@\": the name is not the name of one file in Documents", name);
        return;
    }
    auto path = documentsPath(name);
    // Never a pipe, a device or a file too large for a log: the mail holds it whole.
    std::string problem;
    auto bytes = platform::readRegularFile(path, KXUtil::kMaxLogMailBytes, &problem);
    if (!bytes) {
        if (problem.empty()) KXLog::pushLog("[sendToEMailForLogFile] cannot read %@", path.string());
        else KXLog::pushLog("[sendToEMailForLogFile] cannot mail %@: %@", path.string(), problem);
        return;
    }
    auto composer = std::make_shared<platform::MailComposeViewController>();
    composer->setMailComposeDelegate(delegate);
    composer->setSubject(kLogMailSubject);
    composer->setToRecipients({platform::settingValue(kKXLogMailRecipientKey, kKXDefaultLogMailRecipient)});
    composer->addAttachmentData(std::move(*bytes), "text/plain", name);
    composer->setMessageBody(kLogMailBody, false);

    auto root = KXSDK::getGameRootViewController();
    if (!root) return;
    // Only what it presents (the log viewer): a root that presents nothing would dismiss itself.
    if (root->presentedViewController()) root->dismissViewControllerAnimated(true);
    root->presentViewController(composer, true);
}

void KXUtil::sendLogFileToEmail(const Text& fileName, const Text& stream,
                                const std::shared_ptr<platform::MailComposeDelegate>& delegate) {
    if (saveStreamToFile(fileName, stream)) sendToEMailForLogFile(fileName, delegate);
}
