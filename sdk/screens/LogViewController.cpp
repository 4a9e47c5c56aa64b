/*
 * Shows a copy of the SDK log in a text view and lets the user refresh, clear or mail it. Loading
 * the view goes through the same reload path as the button, and new log lines appear only after
 * another reload.
 */
#include "sdk/screens/LogViewController.h"

#include "sdk/KXLog.h"
#include "sdk/KXSDK.h"
#include "sdk/KXUtil.h"

namespace {

constexpr char kLogFileName[] = "log.txt";

void setText(const std::shared_ptr<platform::TextView>& view, std::string text) {
    if (view) view->setText(std::move(text));
}

} // namespace

LogViewController::LogViewController() {
    bindOutlet("textviewLog", textviewLog_);
    bindAction("pushReloadLogs:", [this](const platform::ViewPtr& s) { pushReloadLogs(s); });
    bindAction("pushClearLogs:", [this](const platform::ViewPtr& s) { pushClearLogs(s); });
    bindAction("pushClose:", [this](const platform::ViewPtr& s) { pushClose(s); });
    bindAction("pushSendToEMail:", [this](const platform::ViewPtr& s) { pushSendToEMail(s); });
}

void LogViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    // The handler ignores its sender, so null is fine here.
    pushReloadLogs(nullptr);
}

void LogViewController::setTextLog(const std::string& text) {
    auto view = textviewLog();
    if (!view) return;
    // Joined in one buffer: a full log is about a megabyte.
    std::string joined;
    // The extra 2 covers both newlines: an empty view and "abc" need 0 + 3 + 2 = 5 characters.
    joined.reserve(view->text().size() + text.size() + 2);
    joined.append(view->text()).append(1, '\n').append(text).append(1, '\n');
    view->setText(std::move(joined));
    // The length is read back from the view because joined has been moved from; the empty range
    // there marks the end.
    view->scrollRangeToVisible({view->text().size(), 0});
}

void LogViewController::pushReloadLogs(const platform::ViewPtr&) {
    // Emptied first because setTextLog appends; otherwise each reload would add another copy.
    setText(textviewLog(), "");
    setTextLog(KXLog::sharedManager()->logText());
}

void LogViewController::pushClearLogs(const platform::ViewPtr&) {
    KXLog::clearLogs();
    setText(textviewLog(), "");
}

void LogViewController::pushClose(const platform::ViewPtr&) { dismissViewControllerAnimated(true); }

void LogViewController::pushSendToEMail(const platform::ViewPtr&) {
    // Takes the log afresh, so the mail can hold lines newer than those on screen.
    KXUtil::sendLogFileToEmail(std::string(kLogFileName), KXLog::sharedManager()->logText(), KXSDK::sharedManager());
}
