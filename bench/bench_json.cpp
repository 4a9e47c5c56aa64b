// The scripts' JSON reader beside nlohmann::json on the same texts: the user JSON text that the
// plug-in reads at every GetUser, and a document of about 1 MB.
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "scripts/plugin/Json.h"

namespace {

const std::string& userText() {
    static const std::string text = R"({
  "id" : "1029384756",
  "platformUID" : "PU-88a1c3f0-5b2e-4d7e-9f10-3c4b5a697887",
  "provider" : "3",
  "email" : "player.one@example.com",
  "name" : "Player One \uc548\ub155",
  "gender" : "female",
  "market" : "apple",
  "accessToken" : "EAAGm0PX4ZCpsBAKZC8ZB3dZCZAZBZCqZCZB1ZCZAqZBZBZCZAZBZBZCZAZB",
  "locale" : "ko_KR",
  "pushToken" : "9f2c4e6a8b0d1f3e5a7c9e1b3d5f7a9c",
  "gameToken" : "lt-5d41402abc4b2a76b9719d911017c592",
  "isLinked" : "1",
  "facebookID" : "1029384756"
})";
    return text;
}

// Records of mixed kinds: texts with escapes and Hangul, integers, floating values, flags,
// nested lists and objects.
const std::string& megabyteText() {
    // Built on the first call and kept. Callers fetch it before their timed loop starts, so
    // building it is not measured.
    static const std::string text = [] {
        std::string t = "{\"records\":[";
        // The size is tested before each record, so the text ends past 1,000,000 bytes by less
        // than one record plus the closing brackets.
        for (int i = 0; t.size() < 1'000'000; ++i) {
            if (i) t += ',';
            t += "{\"id\":" + std::to_string(100000 + i) + ",\"name\":\"player " + std::to_string(i) +
                 " \\\"\\uc548\\ub155\\\" \xEC\x95\x88\xEB\x85\x95\",\"score\":" + std::to_string(i * 37 % 10007) +
                 ".25,\"ratio\":-0.000123e-4,\"active\":" + (i % 2 ? "true" : "false") +
                 ",\"tags\":[\"a\",\"b/c\",null,1,2,3],\"pos\":{\"x\":1.5,\"y\":-2,\"z\":[[1],[2,[3]]]},"
                 "\"note\":\"line\\nbreak\\ttab\"}";
        }
        t += "]}";
        return t;
    }();
    return text;
}

template <class Parse>
void parseEach(benchmark::State& state, const std::string& text, Parse parse) {
    // The parsed value is a temporary, so each timed pass includes destroying the tree as well as
    // building it.
    for (auto _ : state) benchmark::DoNotOptimize(parse(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

JsonValue parseOurs(const std::string& text) { return Json::Deserialize(text); }
nlohmann::json parseNlohmann(const std::string& text) { return nlohmann::json::parse(text); }

void BM_Json_UserText(benchmark::State& state) { parseEach(state, userText(), parseOurs); }
void BM_Nlohmann_UserText(benchmark::State& state) { parseEach(state, userText(), parseNlohmann); }

void BM_Json_Megabyte(benchmark::State& state) {
    // Checked once, untimed: a record takes roughly 200 bytes, so a full read gives several
    // thousand. After SkipWithError the loop in parseEach runs no passes.
    if (Json::Deserialize(megabyteText())["records"].get<JsonList>()->size() < 1000)
        state.SkipWithError("the document did not read");
    parseEach(state, megabyteText(), parseOurs);
}
void BM_Nlohmann_Megabyte(benchmark::State& state) { parseEach(state, megabyteText(), parseNlohmann); }

} // namespace

BENCHMARK(BM_Json_UserText);
BENCHMARK(BM_Nlohmann_UserText);
// Milliseconds suit the large text; the small-text runs keep the default nanoseconds.
BENCHMARK(BM_Json_Megabyte)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nlohmann_Megabyte)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
