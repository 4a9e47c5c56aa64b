#include "scripts/plugin/Json.h"

#include <array>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <locale.h>

namespace {

// Up to this many items a table is searched item by item; the ninth builds the index.
constexpr std::size_t kLinearSearchMax = 8;

// Bits, as one byte can be in several classes: a comma both breaks a word and is plain to the
// writer.
enum : unsigned char { kWhitespace = 1, kWordBreak = 2, kPlain = 4 };

// Character classes of the reader and the writer, by byte.
constexpr std::array<unsigned char, 256> makeClasses() {
    std::array<unsigned char, 256> t{};
    for (unsigned char c : {' ', '\t', '\n', '\r'}) t[c] |= kWhitespace | kWordBreak;
    for (unsigned char c : {'{', '}', '[', ']', ',', ':', '"'}) t[c] |= kWordBreak;
    // Plain is printable ASCII without the quote and the backslash. Control characters, 127 and
    // bytes from 128 up stay out, so the writer escapes them.
    for (int c = 32; c <= 126; ++c)
        if (c != '"' && c != '\\') t[c] |= kPlain;
    return t;
}
constexpr auto kClasses = makeClasses();

// The cast matters: char may be signed, and a byte from 128 up would give a negative index.
bool isWhitespace(char c) { return kClasses[static_cast<unsigned char>(c)] & kWhitespace; }
bool isWordBreak(char c) { return kClasses[static_cast<unsigned char>(c)] & kWordBreak; }
// Written by the writer as it stands.
bool isPlain(char c) { return kClasses[static_cast<unsigned char>(c)] & kPlain; }

// Thrown inside the parser when nesting goes beyond the bound; the whole read is then none.
struct TooDeep {};

// Length of the well-formed UTF-8 sequence at p (one to four bytes), 0 when it is not one.
std::size_t utf8Length(const char* p, const char* end) {
    // The first byte is read without a length check, so p must be before end; cont() checks the
    // later ones.
    auto b = [&](std::ptrdiff_t i) { return static_cast<unsigned char>(p[i]); };
    auto avail = end - p;
    unsigned char c = b(0);
    if (c < 0x80) return 1;
    auto cont = [&](std::ptrdiff_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        return i < avail && b(i) >= lo && b(i) <= hi;
    };
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    // The narrower range of the second byte refuses overlong forms: E0 80 80 gives 0. In the same
    // way the ED case keeps out the surrogates, F0 overlong forms, and F4 values beyond U+10FFFF.
    if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
    if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
    if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    // Left over are stray continuation bytes, C0 and C1, which could only start overlong forms,
    // and F5 and up.
    return 0;
}

char32_t decodeUtf8(const char* p, std::size_t len) {
    auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(p[i])); };
    // Relies on a length that utf8Length() has approved and checks nothing itself. E2 82 AC with
    // length 3 gives 0x2000 | 0x80 | 0x2C, which is U+20AC.
    switch (len) {
    case 1: return b(0);
    case 2: return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    case 3: return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    default: return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
    }
}

constexpr char32_t kReplacement = 0xFFFD;

void appendUtf8(std::string& out, char32_t c) {
    // A lone surrogate or a value beyond Unicode has no UTF-8 form, so the output stays
    // well-formed by writing U+FFFD instead.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

JsonValue parseInteger(std::string_view w) {
    // The word must not be empty. ParseNumber() ensures this, as its token starts with a digit or
    // a minus.
    std::size_t i = (w[0] == '+' || w[0] == '-') ? 1 : 0;
    if (i == w.size()) throw JsonError("not a number: " + std::string(w));
    for (std::size_t k = i; k < w.size(); ++k)
        if (!isDigit(w[k])) throw JsonError("not a number: " + std::string(w));
    // from_chars accepts a leading minus but not a plus, so the plus is stepped over.
    const char* first = w[0] == '+' ? w.data() + 1 : w.data();
    std::int64_t v = 0;
    auto [ptr, ec] = std::from_chars(first, w.data() + w.size(), v);
    // 9223372036854775808, one above the largest 64-bit value, ends here with the overflow error;
    // malformed words get the plain JsonError.
    if (ec == std::errc::result_out_of_range) throw JsonOverflowError("integer out of range: " + std::string(w));
    if (ec != std::errc() || ptr != w.data() + w.size()) throw JsonError("not a number: " + std::string(w));
    return v;
}

// Floating style: sign, digits with a '.', an optional exponent. No "Infinity" or "NaN" words.
bool isFloatingWord(std::string_view w) {
    std::size_t i = 0, n = w.size();
    if (i < n && (w[i] == '+' || w[i] == '-')) ++i;
    std::size_t intDigits = 0, fracDigits = 0;
    while (i < n && isDigit(w[i])) ++i, ++intDigits;
    if (i < n && w[i] == '.') {
        ++i;
        while (i < n && isDigit(w[i])) ++i, ++fracDigits;
    }
    // One digit on either side of the point is enough: "5." and "-.5" pass, "." alone does not.
    if (intDigits + fracDigits == 0) return false;
    if (i < n && (w[i] == 'e' || w[i] == 'E')) {
        ++i;
        if (i < n && (w[i] == '+' || w[i] == '-')) ++i;
        std::size_t expDigits = 0;
        while (i < n && isDigit(w[i])) ++i, ++expDigits;
        if (expDigits == 0) return false;
    }
    return i == n;
}

JsonValue parseFloating(std::string_view w) {
    // Checked first because from_chars would also take words such as "inf" and "nan".
    if (!isFloatingWord(w)) throw JsonError("not a number: " + std::string(w));
    const char* first = w[0] == '+' ? w.data() + 1 : w.data();
    const char* last = w.data() + w.size();
    double v = 0;
    auto [ptr, ec] = std::from_chars(first, last, v);
    if (ec == std::errc() && ptr == last) return v;
    // Out of range (or a form from_chars declines, such as "5."): the C library decides,
    // in the "C" locale so that '.' is the decimal separator whatever the process's locale.
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    std::string copy(first, last);
    v = strtod_l(copy.c_str(), nullptr, cLocale);
    // Only a value too large is refused. One too small, such as 1.0e-999, comes back from the C
    // library as zero.
    if (std::isinf(v)) throw JsonOverflowError("number out of range: " + std::string(w));
    return v;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

template <class T>
void appendInteger(std::string& out, T v) {
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so it fits and the
    // error code is not looked at.
    char buf[24];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, ptr);
}

// Shortest digits that read back to the same value, always with a '.' so that the reader takes
// them as a floating value again. Infinity and NaN have no JSON form: null.
template <class T>
void appendFloating(std::string& out, T v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char buf[48];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
    std::string_view text(buf, ptr - buf);
    if (text.find('.') != std::string_view::npos) {
        out += text;
        return;
    }
    // The ".0" goes before an exponent: 1 becomes "1.0" and 1e+20 becomes "1.0e+20". Without an
    // exponent e is npos, and the first substr takes the whole text.
    auto e = text.find('e');
    out += text.substr(0, e);
    out += ".0";
    if (e != std::string_view::npos) out += text.substr(e);
}

// One lasting none, so that operator[] can return a reference even when there is nothing to refer
// to.
const JsonValue& noneValue() {
    static const JsonValue none;
    return none;
}

} // namespace

// ---- JsonTable

JsonTable::JsonTable(std::initializer_list<Item> items) {
    // Going through set() means that a repeated key keeps its first place and takes the last
    // value.
    for (const auto& item : items) set(item.first, item.second);
}
JsonTable::JsonTable(const JsonTable& other) = default;
JsonTable& JsonTable::operator=(const JsonTable& other) = default;
JsonTable::~JsonTable() = default;

// Open addressing with linear probing. A slot holds an item's position plus one, and 0 means
// empty. The index size must be a power of two for the mask to work, and an empty slot must remain
// or the search for a missing key would not end. The result is the key's slot or the empty one
// where it would go.
std::size_t JsonTable::slotOf(std::string_view key) const {
    std::size_t mask = index_.size() - 1;
    std::size_t slot = std::hash<std::string_view>{}(key) & mask;
    while (index_[slot] != 0 && items_[index_[slot] - 1].first != key) slot = (slot + 1) & mask;
    return slot;
}

void JsonTable::rebuildIndex() {
    // At least twice as many slots as items: 9 items need 18, so 16 grows to 32, which lasts up to
    // 16 items.
    std::size_t n = 16;
    while (n < items_.size() * 2) n *= 2;
    index_.assign(n, 0);
    for (std::size_t i = 0; i < items_.size(); ++i) index_[slotOf(items_[i].first)] = static_cast<std::uint32_t>(i + 1);
}

const JsonValue* JsonTable::find(std::string_view key) const {
    if (index_.empty()) {
        for (const auto& item : items_)
            if (item.first == key) return &item.second;
        return nullptr;
    }
    // Zero means the probe ended at an empty slot, so the key is not there.
    auto at = index_[slotOf(key)];
    return at ? &items_[at - 1].second : nullptr;
}

void JsonTable::set(std::string key, JsonValue value) {
    // Looking first keeps keys unique, on which slotOf(), rebuildIndex() and operator== rely. The
    // cast is sound because set() itself is not const.
    if (auto* found = find(key)) {
        const_cast<JsonValue&>(*found) = std::move(value);
        return;
    }
    items_.emplace_back(std::move(key), std::move(value));
    if (items_.size() <= kLinearSearchMax) return;
    // The index is empty when the ninth item arrives, so this also builds it for the first time.
    // It stores positions and not addresses, so growth of items_ does not spoil it.
    if (index_.size() < items_.size() * 2)
        rebuildIndex();
    else
        index_[slotOf(items_.back().first)] = static_cast<std::uint32_t>(items_.size());
}

bool JsonTable::operator==(const JsonTable& other) const {
    // With equal sizes and unique keys, finding this table's keys in the other is enough. The
    // order of the items does not count.
    if (size() != other.size()) return false;
    for (const auto& [key, value] : items_) {
        const JsonValue* theirs = other.find(key);
        if (!theirs || !(*theirs == value)) return false;
    }
    return true;
}

// ---- JsonValue

const JsonValue& JsonValue::operator[](std::string_view key) const {
    // A value that is not a table and a missing key both give none, so lookups can be chained
    // without checks; a stored null looks the same to the caller.
    if (const auto* table = get<JsonTable>())
        if (const auto* v = table->find(key)) return *v;
    return noneValue();
}

std::string JsonValue::toText() const {
    // Unlike Serialize(), this gives strings without quotes or escapes, none as empty text and
    // booleans capitalised; lists and tables come out as JSON. The bool branch must stand before
    // the integral one, since bool counts as an integral type.
    return std::visit(
        [this](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            std::string out;
            if constexpr (std::is_same_v<T, std::monostate>) {
            } else if constexpr (std::is_same_v<T, std::string>) {
                out = v;
            } else if constexpr (std::is_same_v<T, bool>) {
                out = v ? "True" : "False";
            } else if constexpr (std::is_same_v<T, JsonChar>) {
                appendUtf8(out, v.value);
            } else if constexpr (std::is_same_v<T, JsonOther>) {
                out = v.text;
            } else if constexpr (std::is_floating_point_v<T>) {
                appendFloating(out, v);
            } else if constexpr (std::is_integral_v<T>) {
                appendInteger(out, v);
            } else {
                out = Json::Serialize(*this);
            }
            return out;
        },
        v_);
}

// ---- Json

JsonValue Json::Deserialize(const char* json) {
    // A string_view must not be built from a null pointer, so null is answered here with none.
    if (!json) return {};
    return JsonParser::Parse(json);
}

JsonValue Json::Deserialize(std::string_view json) { return JsonParser::Parse(json); }

std::string Json::Serialize(const JsonValue& value) { return JsonSerializer::Serialize(value); }

// ---- JsonParser

JsonValue JsonParser::Parse(std::string_view json) {
    JsonParser parser(json);
    try {
        // Reads one value and ignores what follows: "1 2" gives 1. Only excessive nesting is
        // turned into none here; JsonError and JsonOverflowError go on to the caller.
        return parser.ParseValue();
    } catch (const TooDeep&) {
        return {};
    }
}

char JsonParser::NextChar() {
    if (p_ >= end_) throw JsonOverflowError("the text ends inside a \\u escape");
    return *p_++;
}

void JsonParser::SkipWhitespace() {
    while (p_ < end_ && isWhitespace(*p_)) ++p_;
}

std::string_view JsonParser::NextWord() {
    const char* start = p_;
    while (p_ < end_ && !isWordBreak(*p_)) ++p_;
    return {start, static_cast<std::size_t>(p_ - start)};
}

JsonToken JsonParser::NextToken() {
    SkipWhitespace();
    // What is consumed depends on the token. Closing brackets, commas and whole words are passed
    // over; opening brackets, quotes, colons and numbers stay for the method that handles them,
    // which skips or reads the first character itself. A new token must keep to one side of this
    // split.
    if (p_ == end_) return JsonToken::None;
    switch (*p_) {
    case '{': return JsonToken::CurlyOpen;
    case '}': ++p_; return JsonToken::CurlyClose;
    case '[': return JsonToken::SquaredOpen;
    case ']': ++p_; return JsonToken::SquaredClose;
    case ',': ++p_; return JsonToken::Comma;
    case '"': return JsonToken::String;
    case ':': return JsonToken::Colon;
    case '-': case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': return JsonToken::Number;
    default: break;
    }
    // The cases above take the other word breaks, so the word has at least one character and
    // reading moves on. An unknown word such as "nul" is consumed and gives None.
    std::string_view word = NextWord();
    if (word == "false") return JsonToken::False;
    if (word == "true") return JsonToken::True;
    if (word == "null") return JsonToken::Null;
    return JsonToken::None;
}

JsonValue JsonParser::ParseValue() { return ParseByToken(NextToken()); }

JsonValue JsonParser::ParseByToken(JsonToken token) {
    switch (token) {
    case JsonToken::String: return ParseString();
    case JsonToken::Number: return ParseNumber();
    case JsonToken::CurlyOpen: return ParseObject();
    case JsonToken::SquaredOpen: return ParseArray();
    case JsonToken::True: return true;
    case JsonToken::False: return false;
    // A token that starts no value counts as none. In {"a":,"b":1} the comma is taken as the value
    // of "a", which becomes none, and "b" is read as usual.
    default: return {};
    }
}

namespace {
struct DepthGuard {
    // Counts open objects and arrays together, which bounds the recursion. The destructor lowers
    // the count on returns and on exceptions alike.
    explicit DepthGuard(int& depth) : depth_(depth) {
        if (++depth_ > Json::kMaxDepth) throw TooDeep{};
    }
    ~DepthGuard() { --depth_; }
    int& depth_;
};
} // namespace

JsonValue JsonParser::ParseObject() {
    DepthGuard guard(depth_);
    JsonTable table;
    Skip();  // '{'
    for (;;) {
        switch (NextToken()) {
        // The text ended, or an unknown word stood there, before the closing brace: the items read
        // so far are dropped and the object becomes none.
        case JsonToken::None: return {};
        // Commas are skipped wherever they stand, so leading, doubled and trailing ones do no
        // harm.
        case JsonToken::Comma: continue;
        case JsonToken::CurlyClose: return table;
        default: {
            // Whatever the token, the key is read as a string (its first character dropped).
            std::string key = ParseString();
            if (NextToken() != JsonToken::Colon) return {};
            Skip();  // ':'
            // A repeated key takes the later value.
            table.set(std::move(key), ParseValue());
        }
        }
    }
}

JsonValue JsonParser::ParseArray() {
    DepthGuard guard(depth_);
    JsonList list;
    Skip();  // '['
    for (;;) {
        JsonToken token = NextToken();
        switch (token) {
        case JsonToken::None: return {};
        // Commas are not counted, so [1,,2] has two elements. As with objects, an array that is
        // cut off becomes none.
        case JsonToken::Comma: continue;
        case JsonToken::SquaredClose: return list;
        case JsonToken::Colon:
            // Not an element; left unconsumed it would be read again forever.
            Skip();
            return {};
        default: list.push_back(ParseByToken(token));
        }
    }
}

std::string JsonParser::ParseString() {
    std::string s;
    Skip();  // the opening quote, whatever stands there
    char32_t pendingHigh = 0;  // a \u high surrogate waiting for its low half
    // Must run before anything else is added to s, so that a high half without its partner leaves
    // U+FFFD at its own place in the text.
    auto flushPending = [&] {
        if (pendingHigh) appendUtf8(s, kReplacement);
        pendingHigh = 0;
    };
    while (p_ < end_) {
        // Plain ASCII is copied as a whole run; quotes, backslashes and bytes from 128 up stop it
        // and are handled one at a time below.
        const char* run = p_;
        while (p_ < end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) < 0x80) ++p_;
        if (p_ != run) {
            flushPending();
            s.append(run, p_);
            if (p_ == end_) break;
        }
        char c = *p_;
        if (c == '"') {
            ++p_;
            break;
        }
        if (c != '\\') {
            flushPending();
            std::size_t len = utf8Length(p_, end_);
            // A bad byte gives one U+FFFD and reading resumes at the very next byte, so the result
            // is well-formed UTF-8.
            if (len == 0) {
                appendUtf8(s, kReplacement);
                ++p_;
            } else {
                s.append(p_, len);
                p_ += len;
            }
            continue;
        }
        ++p_;
        // A string without its closing quote is not an error: what was read so far is returned.
        if (p_ == end_) break;
        char e = *p_++;
        switch (e) {
        case '"': case '\\': case '/': flushPending(); s += e; break;
        case 'b': flushPending(); s += '\b'; break;
        case 'f': flushPending(); s += '\f'; break;
        case 'n': flushPending(); s += '\n'; break;
        case 'r': flushPending(); s += '\r'; break;
        case 't': flushPending(); s += '\t'; break;
        case 'u': {
            char32_t unit = 0;
            for (int i = 0; i < 4; ++i) {
                int h = hexValue(NextChar());
                if (h < 0) throw JsonError("a \\u escape needs four hexadecimal digits");
                unit = unit << 4 | static_cast<char32_t>(h);
            }
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                // A second high half in a row turns the earlier one into U+FFFD and waits in its
                // place.
                flushPending();
                pendingHigh = unit;
            } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                if (pendingHigh) {
                    appendUtf8(s, 0x10000 + ((pendingHigh - 0xD800) << 10) + (unit - 0xDC00));
                    pendingHigh = 0;
                } else {
                    appendUtf8(s, kReplacement);
                }
            } else {
                flushPending();
                appendUtf8(s, unit);
            }
            break;
        }
        default: break;  // an unknown escape is dropped
        }
    }
    flushPending();
    return s;
}

JsonValue JsonParser::ParseNumber() {
    std::string_view word = NextWord();
    // The number styles allow trailing white space; of it only the form feed and the vertical
    // tab reach the word, as the others break it.
    while (!word.empty() && (word.back() == '\f' || word.back() == '\v')) word.remove_suffix(1);
    // Only the point decides: "1.0e5" is read as floating, while "1e5" goes to parseInteger() and
    // throws. This is why appendFloating() always writes a point.
    if (word.find('.') == std::string_view::npos) return parseInteger(word);
    return parseFloating(word);
}

// ---- JsonSerializer

std::string JsonSerializer::Serialize(const JsonValue& value) {
    JsonSerializer serializer;
    serializer.WriteValue(value, 0);
    // A member is not moved on return by itself, so the move is spelled out to save copying the
    // whole text.
    return std::move(serializer.builder_);
}

void JsonSerializer::WriteValue(const JsonValue& value, int depth) {
    // The depth grows only on entering a list or table, so an outermost one has depth 1.
    if (value.isNone()) {
        builder_ += "null";
    } else if (const auto* s = value.get<std::string>()) {
        WriteString(*s);
    } else if (const auto* b = value.get<bool>()) {
        builder_ += *b ? "true" : "false";
    } else if (const auto* list = value.get<JsonList>()) {
        WriteArray(*list, depth + 1);
    } else if (const auto* table = value.get<JsonTable>()) {
        WriteObject(*table, depth + 1);
    } else if (const auto* c = value.get<JsonChar>()) {
        std::string one;
        appendUtf8(one, c->value);
        WriteString(one);
    } else {
        WriteOther(value);
    }
}

void JsonSerializer::WriteObject(const JsonTable& table, int depth) {
    // Past the bound the inner table is written as null and the rest stays valid JSON, while the
    // reader gives up the whole text at that point.
    if (depth > Json::kMaxDepth) {
        builder_ += "null";
        return;
    }
    builder_ += '{';
    bool first = true;
    for (const auto& [key, value] : table) {
        if (!first) builder_ += ',';
        first = false;
        WriteString(key);
        builder_ += ':';
        WriteValue(value, depth);
    }
    builder_ += '}';
}

void JsonSerializer::WriteArray(const JsonList& list, int depth) {
    // The same bound as in WriteObject(), with lists and tables counted together.
    if (depth > Json::kMaxDepth) {
        builder_ += "null";
        return;
    }
    builder_ += '[';
    bool first = true;
    for (const auto& value : list) {
        if (!first) builder_ += ',';
        first = false;
        WriteValue(value, depth);
    }
    builder_ += ']';
}

void JsonSerializer::WriteString(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    auto escapeUnit = [this](char32_t unit) {
        // Exactly four hexadecimal digits, so the unit must fit in 16 bits; larger code points are
        // split below.
        char esc[6] = {'\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF], kHex[(unit >> 4) & 0xF],
                       kHex[unit & 0xF]};
        builder_.append(esc, 6);
    };
    builder_ += '"';
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const char* run = p;
        while (p < end && isPlain(*p)) ++p;
        builder_.append(run, p);
        if (p == end) break;
        char c = *p;
        switch (c) {
        case '"': builder_ += "\\\""; ++p; continue;
        case '\\': builder_ += "\\\\"; ++p; continue;
        case '\b': builder_ += "\\b"; ++p; continue;
        case '\f': builder_ += "\\f"; ++p; continue;
        case '\n': builder_ += "\\n"; ++p; continue;
        case '\r': builder_ += "\\r"; ++p; continue;
        case '\t': builder_ += "\\t"; ++p; continue;
        default: break;
        }
        std::size_t len = utf8Length(p, end);
        char32_t cp = len ? decodeUtf8(p, len) : kReplacement;
        p += len ? len : 1;
        if (cp < 0x10000) {
            escapeUnit(cp);
        } else {
            // Beyond U+FFFF: each half of its UTF-16 pair on its own.
            cp -= 0x10000;
            // U+1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give d83d and its lower
            // ten, 0x200, give de00.
            escapeUnit(0xD800 + (cp >> 10));
            escapeUnit(0xDC00 + (cp & 0x3FF));
        }
    }
    builder_ += '"';
}

void JsonSerializer::WriteOther(const JsonValue& value) {
    std::visit(
        [this](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            // Numbers stand bare, and a JsonOther goes out as a quoted string of its text. The
            // remaining types have been handled by WriteValue(), so they need no branch here; bool
            // is left out by name because it would pass as integral.
            if constexpr (std::is_same_v<T, JsonOther>) {
                WriteString(v.text);
            } else if constexpr (std::is_floating_point_v<T>) {
                appendFloating(builder_, v);
            } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
                appendInteger(builder_, v);
            }
        },
        value.variant());
}
