#include "platform/PropertyList.h"

#include <plist/plist.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/AtomicFile.h"

namespace platform {

namespace {

struct PlistFree {
    void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

std::uint64_t bigEndian(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// libplist's string and key getters assert (and so abort the process) on a string that holds
// a NUL character, which only a binary list can carry (an ASCII string with a 0 byte, or a
// UTF-16 one with U+0000). Such a list counts as damaged: look at every string object of the
// binary object table before handing the bytes to the library. Whatever does not add up here
// is left to the library's own checks.
bool binaryListHoldsNulInAString(std::string_view bytes) {
    constexpr std::size_t kTrailer = 32;
    if (bytes.size() < 8 + kTrailer || bytes.substr(0, 6) != "bplist") return false;
    const std::size_t trailer = bytes.size() - kTrailer;
    const std::size_t offsetSize = static_cast<unsigned char>(bytes[trailer + 6]);
    const std::uint64_t objects = bigEndian(bytes, trailer + 8, 8);
    const std::uint64_t table = bigEndian(bytes, trailer + 24, 8);
    if (offsetSize < 1 || offsetSize > 8 || table >= trailer) return false;
    const std::uint64_t count = std::min<std::uint64_t>(objects, (trailer - table) / offsetSize);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t at = bigEndian(bytes, std::size_t(table + i * offsetSize), offsetSize);
        if (at >= trailer) continue;
        const unsigned char marker = static_cast<unsigned char>(bytes[at]);
        const unsigned type = marker >> 4;
        if (type != 0x5 && type != 0x6) continue;  // ASCII and UTF-16 strings (keys are strings too)
        std::uint64_t length = marker & 0xF;
        std::size_t pos = std::size_t(at) + 1;
        if (length == 0xF) {
            if (pos >= trailer) continue;
            const unsigned char lengthMarker = static_cast<unsigned char>(bytes[pos]);
            const std::size_t width = std::size_t(1) << (lengthMarker & 0xF);
            if ((lengthMarker >> 4) != 0x1 || width > 8 || pos + 1 + width > trailer) continue;
            length = bigEndian(bytes, pos + 1, width);
            pos += 1 + width;
        }
        const std::uint64_t unit = type == 0x6 ? 2 : 1;
        if (length > (trailer - pos) / unit) continue;
        for (std::uint64_t c = 0; c < length; ++c) {
            const std::size_t p = pos + std::size_t(c * unit);
            if (bytes[p] == 0 && (unit == 1 || bytes[p + 1] == 0)) return true;
        }
    }
    return false;
}

bool writesNegative(plist_t node) {
    char* xml = nullptr;
    uint32_t len = 0;
    plist_to_xml(node, &xml, &len);
    const bool negative = xml && std::string_view(xml, len).find("<integer>-") != std::string_view::npos;
    if (xml) plist_to_xml_free(xml);
    return negative;
}

// plist_new_uint makes a signed integer of every value; only the XML reader makes one that
// is written back unsigned.
plist_t newUnsigned(uint64_t u) {
    if (u <= static_cast<uint64_t>(INT64_MAX)) return plist_new_uint(u);
    const std::string xml = "<plist version=\"1.0\"><integer>" + std::to_string(u) + "</integer></plist>";
    plist_t node = nullptr;
    plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &node);
    return node;
}

// The tree as JSON. `damaged` is set when a string cannot be handed over whole; values with no
// JSON form (data, dates) are simply missing.
std::optional<nlohmann::json> toJSON(plist_t node, bool& damaged) {
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return nlohmann::json(b != 0);
    }
    case PLIST_UINT: {
        // libplist keeps every integer as 64 unsigned bits and remembers the sign only for
        // its own writers: a value above INT64_MAX is a negative one unless it writes unsigned.
        uint64_t u = 0;
        plist_get_uint_val(node, &u);
        if (u > static_cast<uint64_t>(INT64_MAX) && !writesNegative(node)) return nlohmann::json(u);
        return nlohmann::json(static_cast<int64_t>(u));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return nlohmann::json(d);
    }
    case PLIST_STRING: {
        // The pointer getter hands over the bytes with their length and never asserts.
        std::uint64_t length = 0;
        const char* s = plist_get_string_ptr(node, &length);
        if (!s) return std::string();
        if (std::memchr(s, 0, length)) {
            damaged = true;
            return std::nullopt;
        }
        return std::string(s, length);
    }
    case PLIST_ARRAY: {
        nlohmann::json arr = nlohmann::json::array();
        uint32_t n = plist_array_get_size(node);
        for (uint32_t i = 0; i < n; ++i)
            if (auto v = toJSON(plist_array_get_item(node, i), damaged)) arr.push_back(std::move(*v));
        return arr;
    }
    case PLIST_DICT: {
        nlohmann::json obj = nlohmann::json::object();
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, it, &key, &item);
            if (!item) {
                std::free(key);
                break;
            }
            if (auto v = toJSON(item, damaged); v && key) obj[key] = std::move(*v);
            std::free(key);
        }
        std::free(it);
        return obj;
    }
    default:
        return std::nullopt;
    }
}

bool holdsNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// The tree of a value that canWrite() accepts (libplist's strings and keys end at a NUL
// character). Null values are left out.
plist_t fromJSON(const nlohmann::json& v) {
    switch (v.type()) {
    case nlohmann::json::value_t::boolean:
        return plist_new_bool(v.get<bool>() ? 1 : 0);
    case nlohmann::json::value_t::number_integer:
        return plist_new_uint(static_cast<uint64_t>(v.get<int64_t>()));
    case nlohmann::json::value_t::number_unsigned:
        return newUnsigned(v.get<uint64_t>());
    case nlohmann::json::value_t::number_float:
        return plist_new_real(v.get<double>());
    case nlohmann::json::value_t::string:
        return plist_new_string(v.get_ref<const std::string&>().c_str());
    case nlohmann::json::value_t::array: {
        plist_t arr = plist_new_array();
        for (const auto& item : v)
            if (plist_t p = fromJSON(item)) plist_array_append_item(arr, p);
        return arr;
    }
    case nlohmann::json::value_t::object: {
        plist_t dict = plist_new_dict();
        for (auto it = v.begin(); it != v.end(); ++it)
            if (plist_t p = fromJSON(it.value())) plist_dict_set_item(dict, it.key().c_str(), p);
        return dict;
    }
    default:
        return nullptr;
    }
}

} // namespace

std::optional<nlohmann::json> PropertyList::parse(const std::string& bytes) {
    if (bytes.empty() || bytes.size() > UINT32_MAX || binaryListHoldsNulInAString(bytes)) return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    if (!root) return std::nullopt;
    PlistPtr guard(root);
    bool damaged = false;
    auto value = toJSON(root, damaged);
    if (damaged) return std::nullopt;
    return value;
}

std::optional<nlohmann::json> PropertyList::readDictionary(const std::filesystem::path& path, std::string* problem) {
    std::string unread;
    auto bytes = readRegularFile(path, kMaxFileSize, &unread);
    if (problem) *problem = unread;
    if (!bytes) return std::nullopt;
    auto v = parse(*bytes);
    if (!v || !v->is_object()) {
        if (problem) *problem = v ? "it holds no dictionary at its top" : "it does not parse as a property list";
        return std::nullopt;
    }
    return v;
}

bool PropertyList::canWrite(const nlohmann::json& value) {
    if (value.is_string()) return !holdsNul(value.get_ref<const std::string&>());
    if (value.is_array()) return std::all_of(value.begin(), value.end(), canWrite);
    if (value.is_object())
        for (auto it = value.begin(); it != value.end(); ++it)
            if (holdsNul(it.key()) || !canWrite(it.value())) return false;
    return true;
}

std::optional<std::string> PropertyList::toXML(const nlohmann::json& value) {
    if (!canWrite(value)) return std::nullopt;
    PlistPtr root(fromJSON(value));
    if (!root) root.reset(plist_new_dict());
    char* xml = nullptr;
    uint32_t len = 0;
    plist_to_xml(root.get(), &xml, &len);
    if (!xml) return std::nullopt;
    std::string out(xml, len);
    plist_to_xml_free(xml);
    return out;
}

bool PropertyList::writeAtomically(const std::filesystem::path& path, const nlohmann::json& value, mode_t mode,
                                   std::string* error) {
    auto xml = toXML(value);
    if (!xml) {
        if (error) *error = "a text or a key holds a NUL character, which a property list cannot keep";
        return false;
    }
    // What is larger would not be read back.
    if (xml->size() > kMaxFileSize) {
        if (error) *error = "its property list would be larger than " + std::to_string(kMaxFileSize) + " bytes";
        return false;
    }
    return writeFileAtomically(path, *xml, mode, error);
}

} // namespace platform
