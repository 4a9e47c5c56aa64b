#pragma once
// The scripts' JSON reader and writer. The reader is lenient: what it cannot make sense of reads
// as none; it throws only on a malformed number or \u escape. Texts are UTF-8 throughout.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

class JsonValue;

// Text-keyed table that keeps its keys in the order they were first added; setting a key that is
// already there replaces its value in place.
class JsonTable {
public:
    using Item = std::pair<std::string, JsonValue>;

    JsonTable() = default;
    JsonTable(std::initializer_list<Item> items);
    JsonTable(const JsonTable& other);
    JsonTable(JsonTable&&) noexcept = default;
    JsonTable& operator=(const JsonTable& other);
    JsonTable& operator=(JsonTable&&) noexcept = default;
    ~JsonTable();

    // Adds the key or replaces its value.
    void set(std::string key, JsonValue value);
    // The value under the key, or null when the table does not hold it.
    const JsonValue* find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }

    std::size_t size() const;
    bool empty() const;
    const Item* begin() const;
    const Item* end() const;

    bool operator==(const JsonTable& other) const;

private:
    std::size_t slotOf(std::string_view key) const;
    void rebuildIndex();

    std::vector<Item> items_;
    // Open-addressing index over items_ (position + 1, 0 for a free slot), built once the table
    // is too large for a linear search: a large object must not read in quadratic time.
    std::vector<std::uint32_t> index_;
};

using JsonList = std::vector<JsonValue>;

// One Unicode character: the writer writes it as a one-character text.
struct JsonChar {
    char32_t value = 0;
    bool operator==(const JsonChar&) const = default;
};

// Any other object, by its text: the writer writes it as a JSON string.
struct JsonOther {
    std::string text;
    bool operator==(const JsonOther&) const = default;
};

// A JSON value: what the reader makes (none, text, 64-bit integer, 64-bit floating value, flag,
// table, list) and the further kinds that only the writer takes.
class JsonValue {
public:
    using Variant = std::variant<std::monostate, std::string, std::int64_t, double, bool, JsonTable, JsonList,
                                 JsonChar, float, std::int8_t, std::uint8_t, std::int16_t, std::uint16_t,
                                 std::int32_t, std::uint32_t, std::uint64_t, JsonOther>;

    JsonValue() = default;
    JsonValue(std::nullptr_t) {}
    JsonValue(const char* text) : v_(std::string(text)) {}
    JsonValue(std::string_view text) : v_(std::string(text)) {}
    JsonValue(std::string text) : v_(std::move(text)) {}
    template <class T>
        requires(!std::is_same_v<std::decay_t<T>, JsonValue> && !std::is_pointer_v<std::decay_t<T>> &&
                 std::is_constructible_v<Variant, T &&>)
    JsonValue(T&& value) : v_(std::forward<T>(value)) {}

    bool isNone() const { return std::holds_alternative<std::monostate>(v_); }
    template <class T>
    bool is() const { return std::holds_alternative<T>(v_); }
    template <class T>
    const T* get() const { return std::get_if<T>(&v_); }
    const Variant& variant() const { return v_; }

    // A table's member; none for a name it does not hold and for a value that is not a table.
    const JsonValue& operator[](std::string_view key) const;

    // The value's text form: a text's characters, a number's digits, "True" or "False" for a
    // flag, the compact JSON text of a table or a list; empty for none.
    std::string toText() const;

    bool operator==(const JsonValue& other) const { return v_ == other.v_; }

private:
    Variant v_;
};

// Defined once JsonValue is complete.
inline std::size_t JsonTable::size() const { return items_.size(); }
inline bool JsonTable::empty() const { return items_.empty(); }
inline const JsonTable::Item* JsonTable::begin() const { return items_.data(); }
inline const JsonTable::Item* JsonTable::end() const { return items_.data() + items_.size(); }

// Thrown by the reader for a number it cannot parse or a \u escape that is not four hex digits.
class JsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// A number outside the range of its kind, or a \u escape cut short by the end of the text.
class JsonOverflowError : public JsonError {
public:
    using JsonError::JsonError;
};

enum class JsonToken { None, CurlyOpen, CurlyClose, SquaredOpen, SquaredClose, Colon, Comma, String, Number, True, False, Null };

class Json {
public:
    // Containers nested deeper than this read as none (the whole text), and are written as
    // null: both sides recurse once per level.
    static constexpr int kMaxDepth = 512;

    // The first JSON value of the text; none for a null text. Throws JsonError.
    static JsonValue Deserialize(const char* json);
    static JsonValue Deserialize(std::string_view json);
    // Compact JSON text of the value.
    static std::string Serialize(const JsonValue& value);
};

// One read: a one-character lookahead tokenizer over the text with a recursive-descent parser.
class JsonParser {
public:
    static JsonValue Parse(std::string_view json);

private:
    explicit JsonParser(std::string_view json) : p_(json.data()), end_(json.data() + json.size()) {}

    int PeekChar() const { return p_ < end_ ? static_cast<unsigned char>(*p_) : -1; }
    char NextChar();
    void Skip() {
        if (p_ < end_) ++p_;
    }
    std::string_view NextWord();
    JsonToken NextToken();
    void SkipWhitespace();
    JsonValue ParseValue();
    JsonValue ParseByToken(JsonToken token);
    JsonValue ParseObject();
    JsonValue ParseArray();
    std::string ParseString();
    JsonValue ParseNumber();

    const char* p_;
    const char* end_;
    int depth_ = 0;
};

class JsonSerializer {
public:
    static std::string Serialize(const JsonValue& value);

private:
    void WriteValue(const JsonValue& value, int depth);
    void WriteObject(const JsonTable& table, int depth);
    void WriteArray(const JsonList& list, int depth);
    void WriteString(std::string_view text);
    void WriteOther(const JsonValue& value);

    std::string builder_;
};
