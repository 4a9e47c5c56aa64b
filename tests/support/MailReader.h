#pragma once
// Reads an RFC 5322 message back with GMime's parser, for checking what the composer wrote.
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct MailPart {
    std::string contentType;  // "type/subtype"
    std::string fileName;     // "" when none
    std::string content;      // decoded bytes
};

struct ParsedMail {
    std::string subject;
    std::string to;           // the To list as text
    std::vector<MailPart> parts;  // the leaves, in order
};

// nullopt when GMime finds no message.
std::optional<ParsedMail> parseMail(const std::string& text);

// The texts of the mails in the composer's outbox, in file-name order (oldest first).
std::vector<std::string> outboxMails();

} // namespace testsupport
