// Any bytes as a .strings table.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/StringsTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::StringsTableParser::parse(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
