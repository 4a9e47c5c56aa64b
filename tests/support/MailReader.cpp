/*
 * Turns message text into plain structs through GMime, and lists the texts of stored mails so that
 * a caller can pass them to the parser. GMime's objects are reference counted: the stream, parser
 * and message made here are released here, and whatever is kept is copied into std::string first.
 */
#include "tests/support/MailReader.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "platform/AtomicFile.h"
#include "platform/MailComposer.h"

namespace testsupport {

namespace {

MailPart leaf(GMimeObject* object) {
    MailPart part;
    GMimeContentType* type = g_mime_object_get_content_type(object);
    part.contentType = std::string(g_mime_content_type_get_media_type(type)) + "/" + g_mime_content_type_get_media_subtype(type);
    // A nested multipart or an attached message is no GMimePart, so it yields its content type
    // alone.
    if (!GMIME_IS_PART(object)) return part;
    if (const char* name = g_mime_part_get_filename(GMIME_PART(object))) part.fileName = name;
    GMimeStream* out = g_mime_stream_mem_new();
    if (auto* content = g_mime_part_get_content(GMIME_PART(object))) g_mime_data_wrapper_write_to_stream(content, out);
    // The byte array belongs to the stream, so the bytes are copied before the unref.
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
    part.content.assign(reinterpret_cast<const char*>(bytes->data), bytes->len);
    g_object_unref(out);
    return part;
}

} // namespace

std::optional<ParsedMail> parseMail(const std::string& text) {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(text.data(), text.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    std::optional<ParsedMail> mail;
    if (message) {
        mail.emplace();
        if (const char* subject = g_mime_message_get_subject(message)) mail->subject = subject;
        char* to = internet_address_list_to_string(g_mime_message_get_to(message), nullptr, FALSE);
        mail->to = to ? to : "";
        g_free(to);
        GMimeObject* top = g_mime_message_get_mime_part(message);
        if (GMIME_IS_MULTIPART(top)) {
            // The parts are borrowed from the message and need no unref of their own.
            for (int i = 0; i < g_mime_multipart_get_count(GMIME_MULTIPART(top)); ++i)
                mail->parts.push_back(leaf(g_mime_multipart_get_part(GMIME_MULTIPART(top), i)));
        } else if (top) {
            mail->parts.push_back(leaf(top));
        }
        g_object_unref(message);
    }
    g_object_unref(parser);
    g_object_unref(stream);
    return mail;
}

std::vector<std::string> outboxMails() {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // With ec, a missing directory gives an empty range and not an exception.
    for (const auto& e : std::filesystem::directory_iterator(platform::MailComposeViewController::outboxDirectory(), ec))
        files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<std::string> texts;
    // A file whose read gives nothing still adds an empty text, keeping count and order.
    for (const auto& f : files) texts.push_back(platform::readFileContents(f).value_or(""));
    return texts;
}

} // namespace testsupport
