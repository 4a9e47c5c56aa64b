#pragma once
// The stand-alone alert view: a title, a message and buttons, shown by itself over the whole
// application in a window of the system's own (above every window of the application), tied
// to no view controller. Pressing a button closes the alert, then tells the delegate the
// button's index: the cancel button first (index 0) when there is one, then the further
// buttons in order.
//
// A shown alert is kept alive by the system until a button is pressed. The delegate is held
// weakly, as the platform's is: its owner keeps it alive.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class AlertView;
using AlertViewPtr = std::shared_ptr<AlertView>;
class AlertController;
class Window;

class AlertViewDelegate {
public:
    virtual ~AlertViewDelegate() = default;
    virtual void alertViewClickedButtonAtIndex(AlertView& /*alertView*/, std::int64_t /*buttonIndex*/) {}
};

class AlertView : public std::enable_shared_from_this<AlertView> {
public:
    static AlertViewPtr alertViewWithTitle(std::string title, std::string message,
                                           std::weak_ptr<AlertViewDelegate> delegate,
                                           std::optional<std::string> cancelButtonTitle,
                                           std::vector<std::string> otherButtonTitles = {});

    const std::string& title() const { return title_; }
    const std::string& message() const { return message_; }
    std::int32_t tag() const { return tag_; }
    void setTag(std::int32_t tag) { tag_ = tag; }
    std::shared_ptr<AlertViewDelegate> delegate() const { return delegate_.lock(); }

    // Every button title, in index order.
    const std::vector<std::string>& buttonTitles() const { return buttons_; }
    std::int64_t numberOfButtons() const { return std::int64_t(buttons_.size()); }
    // -1 without a cancel button.
    std::int64_t cancelButtonIndex() const { return hasCancel_ ? 0 : -1; }

    // Shows the alert in its own window, made key and frontmost. A second show does nothing.
    void show();
    bool isVisible() const { return window_ != nullptr; }

    // The simulated user presses a button (by index, or the first with this title). Answers
    // whether the alert was shown and had such a button.
    bool pressButtonAtIndex(std::int64_t index);
    bool pressButtonWithTitle(const std::string& title);

    // The alerts shown and not yet closed, oldest first.
    static std::vector<AlertViewPtr> visibleAlertViews();
    // Closes every shown alert without telling a delegate (tests).
    static void dismissAll();

private:
    void close();

    std::string title_;
    std::string message_;
    std::weak_ptr<AlertViewDelegate> delegate_;
    std::vector<std::string> buttons_;
    bool hasCancel_ = false;
    std::int32_t tag_ = 0;
    std::shared_ptr<Window> window_;
    std::shared_ptr<AlertController> panel_;
};

} // namespace platform
