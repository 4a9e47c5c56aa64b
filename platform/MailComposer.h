#pragma once
// The mail composer of the phone-OS stand-in: a screen with the recipients, the subject, the
// attachments' names and the body, and Send and Cancel buttons. Send writes the mail as one
// RFC 5322 message (MIME, attachments base64) into the sandbox's outbox folder, atomically, one
// file per mail, then the delegate hears sent; a failed write is heard as failed with the
// error; Cancel is heard as cancelled. The composer never dismisses itself: its delegate does.
//
// Whether the device can send mail is the setting KXCanSendMail (Info.plist boolean or text,
// overridden by the environment variable of that name; "NO", "false", "0" say no), default yes.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "platform/ViewController.h"

namespace platform {

inline constexpr char kCanSendMailSettingKey[] = "KXCanSendMail";

// The platform's result numbers.
enum class MailComposeResult : std::int64_t { Cancelled = 0, Saved = 1, Sent = 2, Failed = 3 };

class MailComposeDelegate {
public:
    virtual ~MailComposeDelegate() = default;
    virtual void mailComposeController(const ViewControllerPtr& controller, std::int64_t result,
                                       const std::optional<Error>& error) = 0;
};

class MailComposeViewController;
using MailComposeViewControllerPtr = std::shared_ptr<MailComposeViewController>;

class MailComposeViewController : public ViewController {
public:
    struct Attachment {
        std::string data;
        std::string mimeType;
        std::string fileName;
    };

    static bool canSendMail();
    // The folder Send writes into (Library/Outbox of the sandbox).
    static std::filesystem::path outboxDirectory();

    // Held weakly, as the platform holds it.
    void setMailComposeDelegate(std::weak_ptr<MailComposeDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<MailComposeDelegate> mailComposeDelegate() const { return delegate_.lock(); }

    void setSubject(std::string subject) { subject_ = std::move(subject); }
    const std::string& subject() const { return subject_; }
    void setToRecipients(std::vector<std::string> recipients) { to_ = std::move(recipients); }
    const std::vector<std::string>& toRecipients() const { return to_; }
    void addAttachmentData(std::string data, std::string mimeType, std::string fileName);
    const std::vector<Attachment>& attachments() const { return attachments_; }
    void setMessageBody(std::string body, bool isHTML);
    const std::string& messageBody() const { return body_; }
    bool isBodyHTML() const { return html_; }

    // The whole message as Send writes it (CRLF line ends). Each recipient text is an address,
    // "Name <address>", or a comma list of these, every address written as given (one with an
    // "xn--" domain label not in canonical form is no address); a text that is not, an
    // attachment name with a control character or that is not UTF-8, or a type that is not
    // "type/subtype" makes no message (""), and Send then fails with an error that says which.
    std::string messageText() const;

    // The two buttons' steps; each tells the delegate once (later presses do nothing).
    void send();
    void cancel();

    // Labels "to", "subject" and "attachments", the text view "body", and the buttons
    // identified "Cancel" and "Send" (titled in the system's language).
    void loadView() override;

private:
    void finish(MailComposeResult result, const std::optional<Error>& error);

    std::weak_ptr<MailComposeDelegate> delegate_;
    std::string subject_;
    std::vector<std::string> to_;
    std::vector<Attachment> attachments_;
    std::string body_;
    bool html_ = false;
    bool finished_ = false;
};

} // namespace platform
