#include <benchmark/benchmark.h>

#include <string>

#include "Support/PythonJSON.h"

namespace {

using kestrune::JSONValue;

// About 1 MiB of records shaped like the service's answers and reports: short keys, mixed scalars,
// escapes, non-ASCII text and shallow nesting.
std::string document() {
    JSONValue::Array records;
    std::string text;
    for (int i = 0; text.size() < (1u << 20); ++i) {
        const std::string n = std::to_string(i);
        JSONValue::Object record{
            {"id", JSONValue::integer(i)},
            {"name", JSONValue::string("user-" + n)},
            {"email", JSONValue::string("user" + n + "@example.com")},
            {"score", JSONValue::number(n + ".5")},
            {"active", JSONValue::boolean(i % 2 == 0)},
            {"tags", JSONValue::array(
                         {JSONValue::string("alpha"), JSONValue::string("beta"), JSONValue::string("中文")})},
            {"note", JSONValue::string("line\n\"quoted\" \\ tab\t é 😀")},
            {"nested",
             JSONValue::object({{"a", JSONValue::null()},
                                {"b", JSONValue::array({JSONValue::integer(1), JSONValue::number("2.5"),
                                                        JSONValue::number("-3e+20")})}})},
        };
        records.push_back(JSONValue::object(std::move(record)));
        if (i % 256 == 0) {
            text = kestrune::PythonJSON::dumpsCanonical(JSONValue::array(records));
        }
    }
    return kestrune::PythonJSON::dumpsCanonical(JSONValue::array(std::move(records)));
}

const std::string& compactText() {
    static const std::string text = document();
    return text;
}

void BM_Parse(benchmark::State& state) {
    const std::string& text = compactText();
    for (auto _ : state) {
        benchmark::DoNotOptimize(kestrune::PythonJSON::parse(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_DumpsCanonical(benchmark::State& state) {
    const JSONValue value = kestrune::PythonJSON::parse(compactText());
    for (auto _ : state) {
        benchmark::DoNotOptimize(kestrune::PythonJSON::dumpsCanonical(value));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * compactText().size()));
}

void BM_DumpsSortedIndent2(benchmark::State& state) {
    const JSONValue value = kestrune::PythonJSON::parse(compactText());
    for (auto _ : state) {
        benchmark::DoNotOptimize(kestrune::PythonJSON::dumpsSortedIndent2(value));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * compactText().size()));
}

}  // namespace

BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DumpsCanonical)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DumpsSortedIndent2)->Unit(benchmark::kMillisecond);
