/*
 * Loads an existing manifest with libxml2, puts the settings in as entries under the application
 * element and saves the result. GenerateManifest() finds the path and the shorter WriteManifest()
 * fetches the settings; the longest overload does the work through FindChildNode() and
 * AddOrReplaceElement(). The new text is built wholly in memory and replaces the file in the last
 * step, so an earlier failure leaves the file as it was.
 */
#include "scripts/plugin/AndroidManifestWriter.h"

#include <array>
#include <filesystem>
#include <limits>
#include <memory>

#include <sys/stat.h>

#include <libxml/parser.h>
#include <libxml/xmlsave.h>

#include "engine/Application.h"
#include "platform/AtomicFile.h"
#include "scripts/plugin/KXSettings.h"

namespace {

constexpr const char* kRootName = "manifest";
constexpr const char* kApplicationName = "application";
constexpr const char* kAndroidPrefix = "android";
constexpr const char* kEntryElement = "meta-data";
constexpr const char* kErrorText = "AndroidManifestWriter: no manifest or application element in ";
constexpr std::array<const char*, 4> kEntryNames = {"kx.sdk.AppKey", "kx.sdk.AppKeyAlias", "kx.sdk.ClientKey",
                                                    "kx.sdk.Channel"};
// A leading backslash and space keeps a value that looks numeric a string for Android.
constexpr const char* kValuePrefix1 = "\\ ";
constexpr const char* kValuePrefix2 = "kx-";

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

struct DocFree {
    void operator()(xmlDocPtr d) const { xmlFreeDoc(d); }
};
struct CtxtFree {
    void operator()(xmlParserCtxtPtr c) const { xmlFreeParserCtxt(c); }
};
// xmlFree is a function pointer variable in libxml2, so it is called from a functor.
struct XmlCharFree {
    void operator()(xmlChar* s) const { xmlFree(s); }
};
using XmlText = std::unique_ptr<xmlChar, XmlCharFree>;

// Joins the prefix as written in the file, not the namespace address, with the local name: an
// element without a prefix gives just "manifest".
std::string qualifiedName(xmlNodePtr node) {
    std::string name = node->name ? reinterpret_cast<const char*>(node->name) : "";
    if (node->ns && node->ns->prefix) return reinterpret_cast<const char*>(node->ns->prefix) + (":" + name);
    return name;
}

// A doubled brace stands for one; any other brace would start a placeholder, and there are no
// arguments to fill one.
std::string formatWithoutArguments(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '{' || c == '}') {
            // "a{{b" becomes "a{b", while "a{b" throws. In "}}}" the first two make one brace and
            // the third, left alone, throws.
            if (i + 1 < text.size() && text[i + 1] == c) {
                out += c;
                ++i;
                continue;
            }
            throw ManifestError("input string was not in a correct format: " + std::string(text));
        }
        out += c;
    }
    return out;
}

// Whitespace between elements is layout, not content: dropped on reading so that the writer
// indents afresh (text under xml:space="preserve" stays).
void dropLayoutWhitespace(xmlNodePtr node) {
    for (xmlNodePtr child = node->children; child;) {
        // Taken before the child may be freed, as its next pointer is gone afterwards.
        xmlNodePtr next = child->next;
        // The parent is asked because a text node carries no attributes. The answer is -1 where
        // xml:space is not set, so the test is against 1 and not for truth.
        if (child->type == XML_TEXT_NODE && xmlIsBlankNode(child) && xmlNodeGetSpacePreserve(node) != 1) {
            xmlUnlinkNode(child);
            xmlFreeNode(child);
        } else if (child->type == XML_ELEMENT_NODE) {
            dropLayoutWhitespace(child);
        }
        child = next;
    }
}

// The search climbs from app through its ancestors, so a declaration on the manifest element is
// found; null when the prefix is not bound.
xmlNsPtr androidNamespace(xmlNodePtr app) { return xmlSearchNs(app->doc, app, X(kAndroidPrefix)); }

// Every line break as CRLF, those inside texts included.
int writeCRLF(void* context, const char* buffer, int len) {
    // The XML parser has already turned CRLF into a plain line feed, so no carriage return is
    // doubled. The return value is the count of bytes taken, not of bytes appended, as libxml2
    // expects.
    auto* out = static_cast<std::string*>(context);
    for (int i = 0; i < len; ++i) {
        if (buffer[i] == '\n') out->push_back('\r');
        out->push_back(buffer[i]);
    }
    return len;
}

} // namespace

void AndroidManifestWriter::GenerateManifest() {
    std::filesystem::path path = std::filesystem::path(engine::Application::dataPath()) / kManifestPath;
    // Makes only the folder; the manifest itself must exist, or WriteManifest() throws.
    std::filesystem::create_directories(path.parent_path());
    WriteManifest(path.string());
}

void AndroidManifestWriter::WriteManifest(const std::string& path) {
    WriteManifest(path, KXSettings::AndroidValue1(), KXSettings::AndroidValue2(), KXSettings::AndroidValue3());
}

void AndroidManifestWriter::WriteManifest(const std::string& path, const std::string& value1,
                                          const std::string& value2, const std::string& value3) {
    auto bytes = platform::readFileContents(path);
    if (!bytes) throw ManifestError("cannot read " + path);
    // libxml2 takes the length as an int, so the size is checked before the cast below.
    if (bytes->size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) throw ManifestError("too large: " + path);
    std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt(xmlNewParserCtxt());
    if (!ctxt) throw ManifestError("out of memory");
    // No network, no external entities or DTDs: the manifest is read as it stands.
    std::unique_ptr<xmlDoc, DocFree> doc(xmlCtxtReadMemory(ctxt.get(), bytes->data(), static_cast<int>(bytes->size()),
                                                           path.c_str(), nullptr,
                                                           XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc) {
        const char* why = ctxt->lastError.message ? ctxt->lastError.message : "unreadable";
        // Copied from the context's message so that it can be trimmed: libxml2 ends its messages
        // with a line break.
        std::string reason = why;
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
        throw ManifestError("cannot load " + path + ": " + reason);
    }
    dropLayoutWhitespace(reinterpret_cast<xmlNodePtr>(doc.get()));

    xmlNodePtr manifest = FindChildNode(reinterpret_cast<xmlNodePtr>(doc.get()), kRootName);
    xmlNodePtr app = manifest ? FindChildNode(manifest, kApplicationName) : nullptr;
    // A well-formed file without these elements is only logged: no exception, and nothing is
    // written.
    if (!manifest || !app) {
        engine::Debug::LogError(kErrorText + path);
        return;
    }
    // May be null. The attributes are then written without a prefix, and
    // FindElementByAndroidName() looks for them without one as well.
    xmlNsPtr ns = androidNamespace(app);

    struct Entry {
        const char* name;
        const std::string& text;
        const char* prefix;  // null: the text as it is, unformatted
    };
    const Entry entries[] = {
        {kEntryNames[0], value1, kValuePrefix1},
        {kEntryNames[1], value1, kValuePrefix1},
        {kEntryNames[2], value2, kValuePrefix2},
        {kEntryNames[3], value3, nullptr},
    };
    for (const auto& entry : entries) {
        // An empty setting leaves an entry already in the manifest alone; it does not remove it.
        if (entry.text.empty()) continue;
        std::string value = entry.prefix ? formatWithoutArguments(entry.prefix + entry.text) : entry.text;
        xmlNodePtr e = xmlNewDocNode(doc.get(), nullptr, X(kEntryElement), nullptr);
        // The value is passed raw; libxml2 escapes it on saving.
        xmlSetNsProp(e, ns, X("name"), X(entry.name));
        xmlSetNsProp(e, ns, X("value"), X(value.c_str()));
        AddOrReplaceElement(app, e);
    }

    std::string out;
    xmlSaveCtxtPtr save = xmlSaveToIO(writeCRLF, nullptr, &out, "utf-8", XML_SAVE_FORMAT);
    if (!save) throw ManifestError("cannot save " + path);
    long written = xmlSaveDoc(save, doc.get());
    // Closing flushes what is still buffered, so its result counts as much as that of the save,
    // and the text is complete only after it.
    int closed = xmlSaveClose(save);
    if (written < 0 || closed < 0) throw ManifestError("cannot save " + path);
    // Through a link to the file it names, and with the file's own mode: the write replaces
    // the file, not what the project has made of it.
    std::error_code ec;
    std::filesystem::path target = std::filesystem::canonical(path, ec);
    if (ec) throw ManifestError("cannot resolve " + path + ": " + ec.message());
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) throw ManifestError("cannot read " + path);
    // The mask keeps the permission and set-id bits and drops the file type that st_mode also
    // holds.
    if (!platform::writeFileAtomically(target, out, st.st_mode & 07777)) throw ManifestError("cannot write " + path);
}

xmlNodePtr AndroidManifestWriter::FindChildNode(xmlNodePtr node, std::string_view name) {
    if (!node) return nullptr;
    for (xmlNodePtr child = node->children; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE && qualifiedName(child) == name) return child;
    return nullptr;
}

void AndroidManifestWriter::AddOrReplaceElement(xmlNodePtr app, xmlNodePtr e) {
    // xmlGetProp goes by the local name and ignores the namespace, so it finds the name with or
    // without the prefix.
    XmlText name(xmlGetProp(e, X("name")));
    std::string n = name ? reinterpret_cast<const char*>(name.get()) : "";
    xmlNodePtr found = nullptr;
    if (FindElementByAndroidName(app, n, qualifiedName(e), found)) {
        // xmlReplaceNode only unlinks the old node, which must then be freed here. The new one now
        // belongs to the document, as it does after xmlAddChild.
        xmlReplaceNode(found, e);
        xmlFreeNode(found);
    } else {
        xmlAddChild(app, e);
    }
}

bool AndroidManifestWriter::FindElementByAndroidName(xmlNodePtr app, std::string_view name,
                                                     std::string_view elementName, xmlNodePtr& found) {
    found = nullptr;
    xmlNsPtr ns = androidNamespace(app);
    // Only direct children are searched and the first match ends the search, so later duplicates
    // are neither found nor replaced.
    for (xmlNodePtr child = app->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE || qualifiedName(child) != elementName) continue;
        XmlText value(ns ? xmlGetNsProp(child, X("name"), ns->href) : xmlGetNoNsProp(child, X("name")));
        if (value && name == reinterpret_cast<const char*>(value.get())) {
            found = child;
            return true;
        }
    }
    return false;
}
