#pragma once
// NSString-style formatting: the SDK's format texts are used verbatim ("[login] type : %d",
// "%@(%@)", "%.2f", "%ld") with typed arguments. %@ prints an object's description; an
// absent object or unset text prints "(null)".
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {

// Anything with a description (the %@ of an object).
class Describable {
public:
    virtual ~Describable() = default;
    virtual std::string description() const = 0;
};

class FormatArg {
public:
    struct Null {};
    using Value = std::variant<Null, std::int64_t, std::uint64_t, double, std::string>;

    FormatArg() : value_(Null{}) {}
    FormatArg(std::nullptr_t) : value_(Null{}) {}
    FormatArg(bool v) : value_(std::int64_t(v ? 1 : 0)) {}
    FormatArg(char v) : value_(std::int64_t(v)) {}
    FormatArg(int v) : value_(std::int64_t(v)) {}
    FormatArg(long v) : value_(std::int64_t(v)) {}
    FormatArg(long long v) : value_(std::int64_t(v)) {}
    FormatArg(unsigned v) : value_(std::uint64_t(v)) {}
    FormatArg(unsigned long v) : value_(std::uint64_t(v)) {}
    FormatArg(unsigned long long v) : value_(std::uint64_t(v)) {}
    FormatArg(float v) : value_(double(v)) {}
    FormatArg(double v) : value_(v) {}
    FormatArg(const char* v) : value_(v ? Value(std::string(v)) : Value(Null{})) {}
    FormatArg(std::string_view v) : value_(std::string(v)) {}
    FormatArg(const std::string& v) : value_(v) {}
    FormatArg(std::string&& v) : value_(std::move(v)) {}
    FormatArg(const std::optional<std::string>& v) : value_(v ? Value(*v) : Value(Null{})) {}
    // A property-list value prints as its JSON text; null prints "(null)".
    FormatArg(const nlohmann::json& v);
    FormatArg(const Describable& v) : value_(v.description()) {}
    template <class T, class = std::enable_if_t<std::is_base_of_v<Describable, T>>>
    FormatArg(const std::shared_ptr<T>& v) : value_(v ? Value(v->description()) : Value(Null{})) {}

    const Value& value() const { return value_; }

private:
    Value value_;
};

// Formats with printf conversions (d i u x X o c s f e g, with flags, width, precision and
// the h/l/ll/q/z length modifiers) plus %@; %% is a percent sign. A missing argument prints
// as empty text or 0; a conversion of a mismatched type converts the value sensibly.
std::string formatArgs(std::string_view format, const std::vector<FormatArg>& args);

// A value as a log line writes it, so that text from outside can neither start a line of its
// own, drive the terminal, nor break or reorder the line in a viewer: line feeds, carriage
// returns and tabs as \n, \r and \t, the other C0 controls and DEL as \xHH, C1 controls as
// \u00HH, and U+2028, U+2029 and the bidirectional embeddings, overrides and isolates
// (U+202A-U+202E, U+2066-U+2069) as \uHHHH. Other bytes, invalid UTF-8 included, stay as they
// are. A JSON object or array text (such as a pretty-printed body) keeps its line feeds: they
// only lay out its tokens, and its strings cannot hold one unescaped.
std::string escapeControls(std::string_view value);
// Whether escapeControls would change the value.
bool needsEscaping(std::string_view value);

template <class... A>
std::string stringWithFormat(std::string_view format, A&&... args) {
    return formatArgs(format, std::vector<FormatArg>{FormatArg(std::forward<A>(args))...});
}

} // namespace platform
