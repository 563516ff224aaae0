// Reading and both writings on five document shapes at 64 KiB, 1 MiB and 16 MiB. Every document is
// written in the canonical compact form, so a compact dump of what was read gives the document back.
//
// `--documents=DIR` writes each document to DIR/<shape>-<size>.json and the SHA-256 of our indented
// dump to DIR/<shape>-<size>.indent.sha256, so python_json_baseline.py can time Python's json on the
// same bytes and check that both writers agree; then the benchmarks run as usual.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Support/FileSystem.h"
#include "Support/PythonJSON.h"

namespace {

using kestrune::JSONValue;
namespace PythonJSON = kestrune::PythonJSON;

struct Size {
    const char* name;
    std::size_t bytes;
};
constexpr std::array<Size, 3> kSizes{{{"64KiB", 64u << 10}, {"1MiB", 1u << 20}, {"16MiB", 16u << 20}}};

// A small deterministic generator, so every run and the Python side see the same documents.
class Lcg {
public:
    std::uint32_t next() {
        state_ = state_ * 6364136223846793005u + 1442695040888963407u;
        return static_cast<std::uint32_t>(state_ >> 33);
    }

private:
    std::uint64_t state_ = 0x4b657374;
};

// Array elements are appended until the text reaches `bytes`; `element` appends one element.
template <typename Element>
std::string arrayOf(std::size_t bytes, Element element) {
    std::string text = "[";
    for (std::size_t i = 0; text.size() < bytes; ++i) {
        if (i > 0) {
            text += ',';
        }
        element(text, i);
    }
    text += ']';
    return text;
}

// Shaped like the service's answers and reports: short keys, mixed scalars, escapes and shallow nesting.
std::string records(std::size_t bytes) {
    return arrayOf(bytes, [](std::string& text, std::size_t i) {
        const std::string n = std::to_string(i);
        text += "{\"active\":" + std::string(i % 2 == 0 ? "true" : "false") + ",\"email\":\"user" + n +
                "@example.com\",\"id\":" + n + ",\"name\":\"user-" + n +
                "\",\"nested\":{\"a\":null,\"b\":[1,2.5,-3e+20]},"
                "\"note\":\"line\\n\\\"quoted\\\" \\\\ tab\\t \u00e9 \U0001F600\",\"score\":" +
                n + ".5,\"tags\":[\"alpha\",\"beta\",\"\u4e2d\u6587\"]}";
    });
}

std::string smallObjects(std::size_t bytes) {
    return arrayOf(bytes, [](std::string& text, std::size_t i) {
        const std::string n = std::to_string(i);
        switch (i % 4) {
            case 0:
                text += "{\"id\":" + n + "}";
                break;
            case 1:
                text += "{\"k\":\"v" + n + "\",\"ok\":true}";
                break;
            case 2:
                text += "{}";
                break;
            default:
                text += "{\"a\":null,\"b\":[],\"c\":-" + n + "}";
        }
    });
}

// Integers of every length, fractions and exponents, all in the form Python writes them back in.
std::string numbers(std::size_t bytes) {
    Lcg random;
    return arrayOf(bytes, [&random](std::string& text, std::size_t i) {
        const std::uint32_t r = random.next();
        switch (i % 5) {
            case 0:
                text += std::to_string(r % 100);
                break;
            case 1:
                text += std::to_string(static_cast<std::uint64_t>(r) * 2654435761u);
                break;
            case 2:
                text += "-" + std::to_string(r % 100000) + "." + std::to_string(1 + r % 9);
                break;
            case 3:
                text += std::to_string(r % 1000) + ".25";
                break;
            default:
                text += std::to_string(1 + r % 9) + "." + std::to_string(1 + r % 9) + "e+" +
                        std::to_string(20 + r % 200);
        }
    });
}

// Strings of 1 to 8 KiB of Chinese, Greek, Cyrillic, accented Latin and emoji, with an escape now and then.
std::string nonAsciiStrings(std::size_t bytes) {
    static constexpr std::string_view pieces[] = {
        "\u6570\u636e\u5df2\u7ecf\u5199\u5165\u914d\u7f6e\u6587\u4ef6\uff0c",
        "\u03ba\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1 ",
        "\u043f\u0440\u0438\u0432\u0435\u0442 \u043c\u0438\u0440 ",
        "caf\u00e9 na\u00efve \u00fcber ",
        "\U0001F600\U0001F680",
        "\u5b89\u88c5\u5b8c\u6210\u3002",
        "\\n",
        "\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8",
    };
    Lcg random;
    return arrayOf(bytes, [&random](std::string& text, std::size_t) {
        const std::size_t length = 1024 + random.next() % (7 * 1024);
        text += '"';
        const std::size_t start = text.size();
        while (text.size() - start < length) {
            text += pieces[random.next() % std::size(pieces)];
        }
        text += '"';
    });
}

// Chains 300 levels deep, objects and arrays by turns, each object with a sibling member.
std::string deepNesting(std::size_t bytes) {
    constexpr int depth = 300;
    return arrayOf(bytes, [](std::string& text, std::size_t i) {
        for (int level = 0; level < depth; ++level) {
            text += level % 2 == 0 ? "{\"d\":" : "[";
        }
        text += std::to_string(i);
        for (int level = depth - 1; level >= 0; --level) {
            text += level % 2 == 0 ? ",\"n\":" + std::to_string(level) + "}" : "]";
        }
    });
}

struct Shape {
    const char* name;
    std::string (*make)(std::size_t);
};
constexpr std::array<Shape, 5> kShapes{{{"records", records},
                                        {"smallObjects", smallObjects},
                                        {"numbers", numbers},
                                        {"nonAsciiStrings", nonAsciiStrings},
                                        {"deepNesting", deepNesting}}};

struct Document {
    std::string text;
    JSONValue value;
};

// Built on first use: the 16 MiB ones take a while.
const Document& document(const Shape& shape, const Size& size) {
    static std::map<std::pair<std::string, std::size_t>, std::unique_ptr<Document>> cache;
    auto& slot = cache[{shape.name, size.bytes}];
    if (!slot) {
        slot = std::make_unique<Document>();
        slot->text = shape.make(size.bytes);
        slot->value = PythonJSON::parse(slot->text);
        if (PythonJSON::dumpsCanonical(slot->value) != slot->text) {
            throw std::logic_error(std::string(shape.name) + " is not in the canonical form");
        }
    }
    return *slot;
}

void parse(benchmark::State& state, const Shape& shape, const Size& size) {
    const std::string& text = document(shape, size).text;
    benchmark::DoNotOptimize(
        PythonJSON::parse(text));  // warm-up: the first call's page faults are not the steady state
    for (auto _ : state) {
        benchmark::DoNotOptimize(PythonJSON::parse(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

template <std::string (*dump)(const JSONValue&)>
void write(benchmark::State& state, const Shape& shape, const Size& size) {
    const Document& doc = document(shape, size);
    benchmark::DoNotOptimize(dump(doc.value));
    for (auto _ : state) {
        benchmark::DoNotOptimize(dump(doc.value));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.text.size()));
}

void registerAll() {
    for (const Shape& shape : kShapes) {
        for (const Size& size : kSizes) {
            const std::string suffix = std::string(shape.name) + "/" + size.name;
            for (auto* bench : {
                     benchmark::RegisterBenchmark(("Parse/" + suffix).c_str(), parse, shape, size),
                     benchmark::RegisterBenchmark(("DumpsCanonical/" + suffix).c_str(),
                                                  write<PythonJSON::dumpsCanonical>, shape, size),
                     benchmark::RegisterBenchmark(("DumpsSortedIndent2/" + suffix).c_str(),
                                                  write<PythonJSON::dumpsSortedIndent2>, shape, size),
                 }) {
                bench->Unit(benchmark::kMillisecond);
            }
        }
    }
}

std::string sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0xF];
    }
    return text;
}

void writeDocuments(const std::string& folder) {
    kestrune::FileSystem::createDirectories(folder);
    for (const Shape& shape : kShapes) {
        for (const Size& size : kSizes) {
            const Document& doc = document(shape, size);
            const std::string stem = folder + "/" + shape.name + "-" + size.name;
            kestrune::FileSystem::writeFile(stem + ".json", doc.text);
            kestrune::FileSystem::writeFile(stem + ".indent.sha256",
                                            sha256Hex(PythonJSON::dumpsSortedIndent2(doc.value)));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> arguments;
    std::string folder;
    for (int i = 0; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.starts_with("--documents=")) {
            folder = argument.substr(std::strlen("--documents="));
        } else {
            arguments.push_back(argv[i]);
        }
    }
    if (!folder.empty()) {
        writeDocuments(folder);
    }
    registerAll();
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
