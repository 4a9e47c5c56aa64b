#pragma once
// An alert: a title, a message and actions shown as buttons, presented like any view
// controller. Tapping an action's button dismisses the alert (animated), then runs the
// action's handler, so the handler may present again from the same presenter.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ViewController.h"

namespace platform {

class AlertAction;
using AlertActionPtr = std::shared_ptr<AlertAction>;

class AlertAction {
public:
    enum class Style { Default, Cancel, Destructive };
    using Handler = std::function<void(const AlertActionPtr& action)>;

    static AlertActionPtr actionWithTitle(std::string title, Style style, Handler handler = {});

    const std::string& title() const { return title_; }
    Style style() const { return style_; }
    const Handler& handler() const { return handler_; }

private:
    std::string title_;
    Style style_ = Style::Default;
    Handler handler_;
};

class AlertController;
using AlertControllerPtr = std::shared_ptr<AlertController>;

class AlertController : public ViewController {
public:
    enum class Style { ActionSheet, Alert };

    static AlertControllerPtr alertControllerWithTitle(std::string title, std::string message, Style style = Style::Alert);

    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    const std::string& message() const { return message_; }
    void setMessage(std::string message);
    Style preferredStyle() const { return style_; }

    void addAction(const AlertActionPtr& action);
    const std::vector<AlertActionPtr>& actions() const { return actions_; }

    // A centred panel with a title label, a message label and a button per action
    // (identifiers "title", "message" and the action's title), as tall as its texts need
    // while its buttons stay on the screen.
    void loadView() override;

private:
    void addButton(const AlertActionPtr& action);
    void layoutPanel();

    std::string title_;
    std::string message_;
    Style style_ = Style::Alert;
    std::vector<AlertActionPtr> actions_;
    std::shared_ptr<View> panel_;
    LabelPtr titleLabel_;
    LabelPtr messageLabel_;
    std::vector<ButtonPtr> buttons_;
    std::vector<ViewPtr> separators_;
};

} // namespace platform
