#include "platform/PropertyList.h"

#include <plist/plist.h>

#include <cstdlib>
#include <memory>

#include "platform/AtomicFile.h"

namespace platform {

namespace {

struct PlistFree {
    void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

std::optional<nlohmann::json> toJSON(plist_t node) {
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return nlohmann::json(b != 0);
    }
    case PLIST_UINT: {
        // libplist keeps every integer as 64 unsigned bits; negatives come back by cast.
        uint64_t u = 0;
        plist_get_uint_val(node, &u);
        return nlohmann::json(static_cast<int64_t>(u));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return nlohmann::json(d);
    }
    case PLIST_STRING: {
        char* s = nullptr;
        plist_get_string_val(node, &s);
        nlohmann::json v = s ? std::string(s) : std::string();
        std::free(s);
        return v;
    }
    case PLIST_ARRAY: {
        nlohmann::json arr = nlohmann::json::array();
        uint32_t n = plist_array_get_size(node);
        for (uint32_t i = 0; i < n; ++i)
            if (auto v = toJSON(plist_array_get_item(node, i))) arr.push_back(std::move(*v));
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
            if (auto v = toJSON(item); v && key) obj[key] = std::move(*v);
            std::free(key);
        }
        std::free(it);
        return obj;
    }
    default:
        return std::nullopt;
    }
}

plist_t fromJSON(const nlohmann::json& v) {
    switch (v.type()) {
    case nlohmann::json::value_t::boolean:
        return plist_new_bool(v.get<bool>() ? 1 : 0);
    case nlohmann::json::value_t::number_integer:
        return plist_new_uint(static_cast<uint64_t>(v.get<int64_t>()));
    case nlohmann::json::value_t::number_unsigned:
        return plist_new_uint(v.get<uint64_t>());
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
    if (bytes.empty()) return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    if (!root) return std::nullopt;
    PlistPtr guard(root);
    return toJSON(root);
}

std::optional<nlohmann::json> PropertyList::readDictionary(const std::filesystem::path& path) {
    auto bytes = readFileContents(path);
    if (!bytes) return std::nullopt;
    auto v = parse(*bytes);
    if (!v || !v->is_object()) return std::nullopt;
    return v;
}

std::string PropertyList::toXML(const nlohmann::json& value) {
    PlistPtr root(fromJSON(value));
    if (!root) root.reset(plist_new_dict());
    char* xml = nullptr;
    uint32_t len = 0;
    plist_to_xml(root.get(), &xml, &len);
    std::string out = xml ? std::string(xml, len) : std::string();
    if (xml) plist_to_xml_free(xml);
    return out;
}

bool PropertyList::writeAtomically(const std::filesystem::path& path, const nlohmann::json& value, mode_t mode) {
    std::string xml = toXML(value);
    if (xml.empty()) return false;
    return writeFileAtomically(path, xml, mode);
}

} // namespace platform
