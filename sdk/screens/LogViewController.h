#pragma once
// The log viewer (scene "LogViewer"): a snapshot of the SDK log framed by an empty line above
// and below, with reload, clear, close and mail.
#include <memory>
#include <string>

#include "platform/View.h"
#include "platform/ViewController.h"

class LogViewController : public platform::ViewController {
public:
    LogViewController();

    bool prefersStatusBarHidden() const override { return true; }
    void viewDidLoad() override;

    // Appends "\n", the text and "\n", then scrolls to the end.
    void setTextLog(const std::string& text);

    void pushReloadLogs(const platform::ViewPtr& sender);
    void pushClearLogs(const platform::ViewPtr& sender);
    void pushClose(const platform::ViewPtr& sender);
    void pushSendToEMail(const platform::ViewPtr& sender);

    std::shared_ptr<platform::TextView> textviewLog() const { return textviewLog_.lock(); }
    void setTextviewLog(const std::shared_ptr<platform::TextView>& view) { textviewLog_ = view; }

private:
    std::weak_ptr<platform::TextView> textviewLog_;
};
