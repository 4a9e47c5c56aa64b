// The scripts' JSON reader on arbitrary bytes: it may only answer a value or throw JsonError,
// and what it read must write and read back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "scripts/plugin/Json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    JsonValue value;
    try {
        value = Json::Deserialize(text);
    } catch (const JsonError&) {
        return 0;
    }
    std::string written = Json::Serialize(value);
    if (!(Json::Deserialize(written) == value)) std::abort();
    (void)value.toText();
    return 0;
}
