// The mail composer's message with odd recipients, attachment names and types: either it makes
// no message, or the message reads back with only the composer's own header fields, every
// attachment's name, type and bytes as given, and every recipient an address as given.
#include <fuzzer/FuzzedDataProvider.h>
#include <gmime/gmime.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <strings.h>
#include <vector>

#include "platform/MailComposer.h"

using platform::MailComposeViewController;

namespace {

// Aborting is what makes the fuzzer keep the input as a failure; the line number tells which check
// it was.
void fail(int line) {
    std::fprintf(stderr, "mail_composer: check at line %d failed\n", line);
    std::abort();
}
// A macro, so that __LINE__ is the line of the check itself. Unlike assert it stays active when
// NDEBUG is defined.
#define check(ok) ((ok) ? (void)0 : fail(__LINE__))

// Names are in lower case here because checkFields lowers what it reads before looking it up.
const std::set<std::string>& ownFields() {
    static const std::set<std::string> fields{"from",         "to",           "subject",
                                              "date",         "message-id",   "mime-version",
                                              "content-type", "content-disposition", "content-transfer-encoding"};
    return fields;
}

// A value that managed to start a header line of its own would show up here as a field outside the
// set. The message and each attachment part go through it.
void checkFields(GMimeObject* object) {
    GMimeHeaderList* headers = g_mime_object_get_header_list(object);
    for (int i = 0; i < g_mime_header_list_get_count(headers); ++i) {
        std::string name = g_mime_header_get_name(g_mime_header_list_get_header_at(headers, i));
        // Header names compare without regard to case. The cast is needed because tolower is
        // undefined for negative char values.
        for (auto& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
        check(ownFields().count(name) == 1);
    }
}

// Writing the wrapper out undoes the transfer encoding, so the result can be compared with the
// bytes first given. The byte array belongs to the memory stream, so the text is copied before the
// stream is released.
std::string contentOf(GMimePart* part) {
    GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
    GMimeStream* out = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(wrapper, out);
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
    std::string text(reinterpret_cast<const char*>(bytes->data), bytes->len);
    g_object_unref(out);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    auto composer = std::make_shared<MailComposeViewController>();
    std::vector<std::string> recipients;
    for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; --n) recipients.push_back(in.ConsumeRandomLengthString(200));
    std::string givenRecipients;
    for (const auto& r : recipients) givenRecipients += r + "\n";
    composer->setToRecipients(recipients);
    std::vector<MailComposeViewController::Attachment> given;
    for (int n = in.ConsumeIntegralInRange(0, 2); n > 0; --n) {
        MailComposeViewController::Attachment a;
        a.mimeType = in.ConsumeRandomLengthString(60);
        a.fileName = in.ConsumeRandomLengthString(200);
        a.data = in.ConsumeRandomLengthString(200);
        composer->addAttachmentData(a.data, a.mimeType, a.fileName);
        given.push_back(a);
    }
    composer->setSubject("[KXSDK] Log file");
    composer->setMessageBody("Log file is attached.", false);

    const std::string text = composer->messageText();
    if (text.empty()) return 0;
    // Every line ends in CRLF: no value brought a line end of its own.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') check(i > 0 && text[i - 1] == '\r');
        if (text[i] == '\r') check(i + 1 < text.size() && text[i + 1] == '\n');
    }

    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(text.data(), text.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    check(message != nullptr);
    checkFields(GMIME_OBJECT(message));
    InternetAddressList* to = g_mime_message_get_to(message);
    int addresses = internet_address_list_length(to);
    check(addresses >= int(recipients.size()));
    for (int i = 0; i < addresses; ++i) {
        InternetAddress* a = internet_address_list_get_address(to, i);
        check(INTERNET_ADDRESS_IS_MAILBOX(a));
        const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
        check(addr && std::string(addr).find('@') != std::string::npos);
        // Written as given: the address in its written (ASCII) form is one of the recipients'.
        const char* written = internet_address_mailbox_get_idn_addr(INTERNET_ADDRESS_MAILBOX(a));
        check(written && givenRecipients.find(written) != std::string::npos);
    }

    GMimeObject* top = g_mime_message_get_mime_part(message);
    if (!given.empty()) {
        check(GMIME_IS_MULTIPART(top));
        GMimeMultipart* mixed = GMIME_MULTIPART(top);
        check(g_mime_multipart_get_count(mixed) == int(given.size()) + 1);
        for (std::size_t i = 0; i < given.size(); ++i) {
            GMimeObject* object = g_mime_multipart_get_part(mixed, int(i) + 1);
            checkFields(object);
            check(GMIME_IS_PART(object));
            GMimePart* part = GMIME_PART(object);
            const char* name = g_mime_part_get_filename(part);
            check(given[i].fileName.empty() ? !name || !*name : name && given[i].fileName == name);
            char* type = g_mime_content_type_get_mime_type(g_mime_object_get_content_type(object));
            const std::string expected = given[i].mimeType.find('/') == std::string::npos ? "application/octet-stream"
                                                                                           : given[i].mimeType;
            check(strcasecmp(type, expected.c_str()) == 0);
            g_free(type);
            check(contentOf(part) == given[i].data);
        }
    }
    g_object_unref(message);
    g_object_unref(parser);
    g_object_unref(stream);
    return 0;
}
