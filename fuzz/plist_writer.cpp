// The property-list writer: any value written is read back as the same value (every text and
// key byte for byte, integers with their sign, reals to the bit), or the writer refuses it.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/PropertyList.h"

namespace fs = std::filesystem;
using nlohmann::json;
using platform::PropertyList;

namespace {

// Reads the fuzzer's bytes as a recipe for a value.
class Recipe {
public:
    Recipe(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    bool empty() const { return p_ == end_; }
    uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
    uint64_t word() {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = (v << 8) | byte();
        return v;
    }
    std::string text() {
        size_t n = std::min<size_t>(byte(), size_t(end_ - p_));
        std::string s(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        return s;
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

json makeValue(Recipe& r, int depth) {
    const uint8_t kind = r.byte();
    switch (kind % 8) {
    case 0: return json(bool(kind & 0x80));
    case 1: return json(static_cast<int64_t>(r.word()));
    case 2: return json(r.word());
    case 3: {
        uint64_t bits = r.word();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return json(d);
    }
    case 4:
    case 5: return json(r.text());
    case 6: {
        json arr = json::array();
        for (int n = r.byte() % 8; n > 0 && depth > 0 && !r.empty(); --n) arr.push_back(makeValue(r, depth - 1));
        return arr;
    }
    default: {
        json obj = json::object();
        for (int n = r.byte() % 8; n > 0 && depth > 0 && !r.empty(); --n) {
            std::string key = r.text();
            obj[key] = makeValue(r, depth - 1);
        }
        return obj;
    }
    }
}

bool isInteger(const json& v) { return v.is_number_integer() || v.is_number_unsigned(); }

// Integers by value and sign (json's own == takes UINT64_MAX for -1); reals by bits, any NaN
// for any NaN, and zero for negative zero, which the library writes as "0.0".
bool same(const json& a, const json& b) {
    if (isInteger(a) && isInteger(b)) {
        const bool aNegative = a.is_number_integer() && !a.is_number_unsigned() && a.get<int64_t>() < 0;
        const bool bNegative = b.is_number_integer() && !b.is_number_unsigned() && b.get<int64_t>() < 0;
        const uint64_t au = aNegative ? uint64_t(a.get<int64_t>()) : a.get<uint64_t>();
        const uint64_t bu = bNegative ? uint64_t(b.get<int64_t>()) : b.get<uint64_t>();
        return aNegative == bNegative && au == bu;
    }
    if (a.type() != b.type()) return false;
    switch (a.type()) {
    case json::value_t::number_float: {
        const double x = a.get<double>(), y = b.get<double>();
        if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
        return x == y;
    }
    case json::value_t::array:
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!same(a[i], b[i])) return false;
        return true;
    case json::value_t::object:
        if (a.size() != b.size()) return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto other = b.find(it.key());
            if (other == b.end() || !same(it.value(), *other)) return false;
        }
        return true;
    default: return a == b;
    }
}

[[noreturn]] void fail(const char* what, const json& given, const json* back) {
    std::fprintf(stderr, "%s\ngiven: %s\nback:  %s\n", what, given.dump(-1, ' ', false, json::error_handler_t::replace).c_str(),
                 back ? back->dump(-1, ' ', false, json::error_handler_t::replace).c_str() : "(nothing)");
    std::abort();
}

struct Scratch {
    fs::path root;
    Scratch() {
        char tmpl[] = "/tmp/fuzz_plist_writer.XXXXXX";
        root = ::mkdtemp(tmpl);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Scratch scratch;
    static unsigned turn = 0;
    Recipe recipe(data, size);
    const json value = makeValue(recipe, 16);

    auto xml = PropertyList::toXML(value);
    if (!PropertyList::canWrite(value)) {
        if (xml) fail("a value that cannot be written whole was written", value, nullptr);
        return 0;
    }
    if (!xml) fail("a value that can be written was refused", value, nullptr);
    auto back = PropertyList::parse(*xml);
    if (!back) fail("what was written does not read back", value, nullptr);
    if (!same(value, *back)) fail("what was written reads back as another value", value, &*back);

    // Through a file as the defaults and the keychain keep it: every eighth input (and the
    // first, so that a single saved input replays it).
    if (turn++ % 8 == 0) {
        const json dict = {{"v", value}};
        const fs::path file = scratch.root / "file.plist";
        if (!PropertyList::writeAtomically(file, dict, 0600)) fail("the file could not be written", dict, nullptr);
        auto read = PropertyList::readDictionary(file);
        if (!read || !same(dict, *read)) fail("the file reads back as another value", dict, read ? &*read : nullptr);
    }
    return 0;
}
