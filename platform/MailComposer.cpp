#include "platform/MailComposer.h"

#include <gmime/gmime.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>

#include "platform/AtomicFile.h"
#include "platform/Bundle.h"
#include "platform/Format.h"
#include "platform/Sandbox.h"
#include "platform/SystemScreens.h"

namespace platform {

namespace {

// The device's own mail account, as the sender of every mail it sends.
constexpr char kSenderAddress[] = "player@device.local";

// GMime has to be initialized before its first object is made; call_once keeps this to one run
// even when several threads build messages.
void initGMime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

bool textSaysNo(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text == "no" || text == "false" || text == "0";
}

// Owns one reference of a GObject.
template <class T>
struct GRef {
    // Takes over the reference that the creating call returned. Adding the object to a message or
    // multipart makes GMime take a reference of its own, so dropping this one at the end of the
    // scope leaves the part alive there.
    T* p;
    explicit GRef(T* object) : p(object) {}
    ~GRef() {
        if (p) g_object_unref(p);
    }
    GRef(const GRef&) = delete;
    GRef& operator=(const GRef&) = delete;
};

// Text parts go out in the best encoding for their bytes (else GMime writes raw 8-bit lines).
void setBestEncoding(GMimePart* part) {
    // The choice is made by scanning the content, so the part must already have its text. The 7BIT
    // constraint keeps the result within ASCII lines.
    g_mime_part_set_content_encoding(part, g_mime_part_get_best_content_encoding(part, GMIME_ENCODING_CONSTRAINT_7BIT));
}

// Header values: no byte of one may end a header line or control a terminal, and only UTF-8
// is written back as it was given.
bool isHeaderText(std::string_view text) {
    // The first test also bars tab, CR and LF. Bytes from 0x80 up pass it and are judged by the
    // UTF-8 check. An empty text is accepted.
    return std::none_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; }) &&
           g_utf8_validate(text.data(), gssize(text.size()), nullptr);
}

// The result points into the caller's bytes, so it must not outlive them.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// A MIME token: printable ASCII without blanks and the special marks.
bool isToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        // The range test comes first because strchr would find a 0 byte as the terminator of the
        // mark list.
        return c > 0x20 && c < 0x7F && !std::strchr("()<>@,;:\\\"/[]?=", c);
    });
}

// local@domain, both dot-separated runs of the characters an unquoted address may hold; the
// domain may be a bracketed literal.
bool isAddress(std::string_view text) {
    // Splits at the last "@". An earlier one lands in the local part, whose marks do not include
    // it, so the text is refused.
    auto at = text.rfind('@');
    if (at == std::string_view::npos) return false;
    // Refuses an empty part, a dot at either end and two dots in a row.
    auto dotted = [](std::string_view part, const char* marks) {
        if (part.empty() || part.front() == '.' || part.back() == '.' || part.find("..") != std::string_view::npos)
            return false;
        return std::all_of(part.begin(), part.end(), [&](unsigned char c) {
            // Testing c < 0x80 first keeps isalnum from accepting letters of a wider locale; c !=
            // 0 keeps strchr from matching its own terminator.
            return c < 0x80 && (std::isalnum(c) || c == '.' || (c != 0 && std::strchr(marks, c)));
        });
    };
    std::string_view local = text.substr(0, at), domain = text.substr(at + 1);
    if (!dotted(local, "!#$%&'*+/=?^_`{|}~-")) return false;
    // The size test demands something between the brackets. Colons are allowed inside for IPv6
    // literals.
    if (domain.size() > 2 && domain.front() == '[' && domain.back() == ']')
        return dotted(domain.substr(1, domain.size() - 2), ":-");
    return dotted(domain, "-");
}

// GMime takes an "xn--" label for the name it encodes and writes that name in its own form
// again, so a label that is not in canonical form would go out as another address. Only an
// address that GMime writes exactly as given is taken.
bool writtenAsGiven(const std::string& address) {
    initGMime();
    GRef<InternetAddress> mailbox(internet_address_mailbox_new("", address.c_str()));
    const char* written = internet_address_mailbox_get_idn_addr(INTERNET_ADDRESS_MAILBOX(mailbox.p));
    return written && address == written;
}

struct Mailbox {
    std::string name;
    std::string address;
};

// One recipient text: an address, "Name <address>" or '"Name" <address>', or a comma list of
// these. Nothing is left out: a text with any part that is none of these gives nothing.
std::optional<std::vector<Mailbox>> parseRecipients(std::string_view text) {
    if (!isHeaderText(text)) return std::nullopt;
    std::vector<std::string_view> pieces;
    bool quoted = false, escaped = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (escaped) escaped = false;
        else if (quoted && c == '\\') escaped = true;
        else if (c == '"') quoted = !quoted;
        else if (c == ',' && !quoted) {
            pieces.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    if (quoted) return std::nullopt;
    pieces.push_back(text.substr(start));

    std::vector<Mailbox> mailboxes;
    for (std::string_view piece : pieces) {
        piece = trimmed(piece);
        if (piece.empty()) continue;  // "a@b.c," names one
        Mailbox box;
        std::string_view address = piece;
        if (piece.back() == '>') {
            auto open = piece.rfind('<');
            if (open == std::string_view::npos) return std::nullopt;
            address = piece.substr(open + 1, piece.size() - open - 2);
            std::string_view name = trimmed(piece.substr(0, open));
            if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
                name = name.substr(1, name.size() - 2);
                for (std::size_t i = 0; i < name.size(); ++i) {
                    if (name[i] == '\\' && i + 1 < name.size()) ++i;
                    else if (name[i] == '"') return std::nullopt;
                    box.name += name[i];
                }
            } else if (name.find_first_of("\"<>") != std::string_view::npos) {
                return std::nullopt;
            } else {
                box.name = name;
            }
        }
        box.address = address;
        if (!isAddress(address) || !writtenAsGiven(box.address)) return std::nullopt;
        mailboxes.push_back(std::move(box));
    }
    if (mailboxes.empty()) return std::nullopt;
    return mailboxes;
}

// "type/subtype" of tokens; a type without "/" (the empty one too) goes as application/octet-stream.
std::optional<std::pair<std::string, std::string>> parseMimeType(std::string_view text) {
    auto slash = text.find('/');
    if (slash == std::string_view::npos) {
        if (!text.empty() && !isToken(text)) return std::nullopt;
        return std::pair<std::string, std::string>("application", "octet-stream");
    }
    std::string_view type = text.substr(0, slash), subtype = text.substr(slash + 1);
    // Splitting at the first slash leaves a second one in the subtype, where it is no token
    // character. Parameters are refused the same way: "text/plain; charset=utf-8" fails on its
    // semicolon.
    if (!isToken(type) || !isToken(subtype)) return std::nullopt;
    return std::pair<std::string, std::string>(type, subtype);
}

// What makes the message unfit to be written, for the user; nothing when it is fit.
std::optional<std::string> refusalOf(const std::vector<std::string>& recipients,
                                     const std::vector<MailComposeViewController::Attachment>& attachments) {
    // Stops at the first problem, recipients before attachments. Positions are told counting from
    // 1.
    for (std::size_t i = 0; i < recipients.size(); ++i)
        if (!parseRecipients(recipients[i]))
            return stringWithFormat("Recipient %zu is not a list of mail addresses.", i + 1);
    for (std::size_t i = 0; i < attachments.size(); ++i) {
        if (!isHeaderText(attachments[i].fileName))
            return stringWithFormat("The name of attachment %zu holds a control character or is not UTF-8.", i + 1);
        if (!parseMimeType(attachments[i].mimeType))
            return stringWithFormat("The type of attachment %zu is not a MIME type.", i + 1);
    }
    return std::nullopt;
}

// Only for an attachment that refusalOf passed.
GMimeObject* newAttachmentPart(const MailComposeViewController::Attachment& a) {
    const auto [type, subtype] = *parseMimeType(a.mimeType);
    GMimePart* part = g_mime_part_new_with_type(type.c_str(), subtype.c_str());
    // GMime copies the bytes into the stream. The DEFAULT encoding on the wrapper says they are
    // not yet encoded; the base64 set on the part is applied when the message is written.
    GRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(a.data.data(), a.data.size()));
    GRef<GMimeDataWrapper> content(g_mime_data_wrapper_new_with_stream(stream.p, GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(part, content.p);
    g_mime_object_set_disposition(GMIME_OBJECT(part), GMIME_DISPOSITION_ATTACHMENT);
    if (!a.fileName.empty()) g_mime_part_set_filename(part, a.fileName.c_str());
    // Base64 keeps every byte as it is, line ends included.
    g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
    return GMIME_OBJECT(part);
}

// The milliseconds come first so that names follow the time of sending, and the random UUID keeps
// two mails of the same millisecond apart. Its text is 36 characters, hence 37 with the
// terminator.
std::string uniqueMailName() {
    uuid_t raw;
    uuid_generate_random(raw);
    char id[37] = {};
    uuid_unparse_lower(raw, id);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    return stringWithFormat("%lld-%s.eml", (long long)ms.count(), id);
}

} // namespace

bool MailComposeViewController::canSendMail() {
    // An empty variable does not count as an override; the Info.plist value is then asked.
    if (const char* v = std::getenv(kCanSendMailSettingKey); v && *v) return !textSaysNo(v);
    auto value = Bundle::mainBundle()->objectForInfoDictionaryKey(kCanSendMailSettingKey);
    // A missing value, or one that is neither boolean nor text, such as a number, falls through to
    // yes.
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_string()) return !textSaysNo(value.get<std::string>());
    return true;
}

std::filesystem::path MailComposeViewController::outboxDirectory() { return Sandbox::libraryDirectory() / "Outbox"; }

void MailComposeViewController::addAttachmentData(std::string data, std::string mimeType, std::string fileName) {
    attachments_.push_back({std::move(data), std::move(mimeType), std::move(fileName)});
}

void MailComposeViewController::setMessageBody(std::string body, bool isHTML) {
    body_ = std::move(body);
    html_ = isHTML;
}

// Built afresh on each call, with a new date and Message-ID, so two calls give different texts.
// The refusal check has to stay first: the parse results below are dereferenced without a test.
std::string MailComposeViewController::messageText() const {
    if (refusalOf(to_, attachments_)) return "";
    initGMime();
    GRef<GMimeMessage> message(g_mime_message_new(TRUE));
    g_mime_message_add_mailbox(message.p, GMIME_ADDRESS_TYPE_FROM, "", kSenderAddress);
    for (const auto& r : to_) {
        const auto mailboxes = parseRecipients(r);
        for (const auto& box : *mailboxes)
            g_mime_message_add_mailbox(message.p, GMIME_ADDRESS_TYPE_TO, box.name.c_str(), box.address.c_str());
    }
    g_mime_message_set_subject(message.p, subject_.c_str(), "utf-8");
    GDateTime* now = g_date_time_new_now_local();
    g_mime_message_set_date(message.p, now);
    g_date_time_unref(now);
    char* id = g_mime_utils_generate_message_id("device.local");
    g_mime_message_set_message_id(message.p, id);
    g_free(id);

    GRef<GMimeTextPart> body(g_mime_text_part_new_with_subtype(html_ ? "html" : "plain"));
    g_mime_text_part_set_text(body.p, body_.c_str());
    g_mime_text_part_set_charset(body.p, "utf-8");
    setBestEncoding(GMIME_PART(body.p));
    // A lone body is the message's part itself; with attachments, a multipart/mixed holds the body
    // first and then the attachments in the order they were added.
    if (attachments_.empty()) {
        g_mime_message_set_mime_part(message.p, GMIME_OBJECT(body.p));
    } else {
        GRef<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
        g_mime_multipart_add(mixed.p, GMIME_OBJECT(body.p));
        for (const auto& a : attachments_) {
            GRef<GMimeObject> part(newAttachmentPart(a));
            g_mime_multipart_add(mixed.p, part.p);
        }
        g_mime_message_set_mime_part(message.p, GMIME_OBJECT(mixed.p));
    }

    GMimeFormatOptions* options = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
    char* text = g_mime_object_to_string(GMIME_OBJECT(message.p), options);
    g_mime_format_options_free(options);
    // Copied before g_free releases GMime's buffer; a null result becomes the empty text.
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

void MailComposeViewController::send() {
    if (finished_) return;
    // Asked here as well as in messageText, whose empty answer would otherwise be written out as
    // an empty mail and reported as sent.
    if (auto why = refusalOf(to_, attachments_)) {
        finish(MailComposeResult::Failed, Error("MFMailComposeErrorDomain", 1, *why));
        return;
    }
    auto path = outboxDirectory() / uniqueMailName();
    // A failed write finishes the composer too: pressing Send again does nothing. Mode 0600 keeps
    // the mail readable by its owner alone.
    if (writeFileAtomically(path, messageText(), 0600)) {
        finish(MailComposeResult::Sent, std::nullopt);
    } else {
        finish(MailComposeResult::Failed,
               Error("MFMailComposeErrorDomain", 1, stringWithFormat("The mail could not be saved to %@.", path.string())));
    }
}

void MailComposeViewController::cancel() {
    if (finished_) return;
    finish(MailComposeResult::Cancelled, std::nullopt);
}

void MailComposeViewController::finish(MailComposeResult result, const std::optional<Error>& error) {
    // Set before the delegate is called, so a send or cancel from inside its callback returns at
    // once. The local self keeps the composer alive through the call, even if the delegate drops
    // the last other reference; it requires that a shared_ptr owns the composer. With the delegate
    // gone, the composer still counts as finished.
    finished_ = true;
    auto self = shared_from_this();
    if (auto d = delegate_.lock()) d->mailComposeController(self, std::int64_t(result), error);
}

void MailComposeViewController::loadView() {
    Rect screen = Screen::mainScreen().bounds();
    auto root = std::make_shared<View>(screen);
    root->setBackgroundColor(Color::white());
    double width = screen.width - 2 * kSystemMargin;

    auto cancelButton = barButton(systemText("Cancel", "취소"), "Cancel");
    auto sendButton = barButton(systemText("Send", "보내기"), "Send");
    // The buttons hold the composer weakly, so their steps do not keep it alive; a press after it
    // is gone does nothing.
    std::weak_ptr<MailComposeViewController> weakSelf =
        std::static_pointer_cast<MailComposeViewController>(shared_from_this());
    cancelButton->addAction([weakSelf](const ButtonPtr&) {
        if (auto self = weakSelf.lock()) self->cancel();
    });
    sendButton->addAction([weakSelf](const ButtonPtr&) {
        if (auto self = weakSelf.lock()) self->send();
    });
    root->addSubview(navigationBar(screen.width, systemText("New Message", "새로운 메시지"), cancelButton, sendButton));

    // Names and recipients are shown as they were given, unparsed, so a malformed one comes to
    // light when Send is pressed.
    std::string names;
    for (const auto& a : attachments_) names += (names.empty() ? "" : ", ") + a.fileName;
    std::string recipients;
    for (const auto& r : to_) recipients += (recipients.empty() ? "" : ", ") + r;
    // The header rows as the mail app lists them, each over a hairline; the body follows at once.
    double y = kNavigationBarHeight;
    // Captures y by reference and moves it down one row per call, so the order of the calls is the
    // order on screen. The hairline lies at y - 1, within the row just added.
    auto addRow = [&](const char* id, const std::string& name, const std::string& value) {
        auto label = std::make_shared<Label>(Rect{kSystemMargin, y, width, kTouchSize});
        label->setIdentifier(id);
        label->setText(name + " " + value);
        label->setFontSize(kSystemFontSize);
        root->addSubview(label);
        y += kTouchSize;
        root->addSubview(separatorLine(kSystemMargin, y - 1, screen.width - kSystemMargin));
    };
    addRow("to", systemText("To:", "받는 사람:"), recipients);
    addRow("subject", systemText("Subject:", "제목:"), subject_);
    addRow("attachments", systemText("Attachments:", "첨부 파일:"), names);
    // The text view draws from its top, a few pixels in: its text lines up with the rows'.
    constexpr double kTextViewInset = 4, kBodyGap = 16;
    // Widened by the inset on both sides. The height takes up what is left: y + kBodyGap plus it
    // equals the screen height.
    auto body = std::make_shared<TextView>(
        Rect{kSystemMargin - kTextViewInset, y + kBodyGap, width + 2 * kTextViewInset, screen.height - y - kBodyGap});
    body->setIdentifier("body");
    body->setText(body_);
    body->setFontSize(kSystemFontSize);
    root->addSubview(body);
    setView(root);
}

} // namespace platform
