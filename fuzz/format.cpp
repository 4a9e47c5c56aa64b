// Any format text with arguments of every kind; the same text as a logged value.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Format.h"

using platform::FormatArg;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    std::string format = in.ConsumeRandomLengthString(256);
    std::vector<FormatArg> args;
    while (in.remaining_bytes() > 0 && args.size() < 16) {
        switch (in.ConsumeIntegralInRange(0, 4)) {
        case 0: args.emplace_back(in.ConsumeIntegral<std::int64_t>()); break;
        case 1: args.emplace_back(in.ConsumeIntegral<std::uint64_t>()); break;
        case 2: args.emplace_back(in.ConsumeFloatingPoint<double>()); break;
        case 3: args.emplace_back(in.ConsumeRandomLengthString(64)); break;
        default: args.emplace_back(nullptr); break;
        }
    }
    platform::formatArgs(format, args);
    // A logged value keeps nothing that breaks or reorders a line, but a JSON text's line feeds.
    std::string escaped = platform::escapeControls(format);
    std::replace(escaped.begin(), escaped.end(), '\n', ' ');
    if (platform::needsEscaping(escaped)) __builtin_trap();
    return 0;
}
