// Whole calls of the extension through the host's call machinery, on large generated inputs.
// Each input is generated once per process (text kept in memory, and written to a temporary
// file for the file-source cases); bytes/second counts the bytes of the input read per call.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/host.h"
#include "pelmora/pelmora.h"

namespace {

// A fixed-seed generator so that every run reads the same bytes.
class Numbers {
public:
    // The state steps by one multiplication and one addition that wrap modulo 2^64. The shift by
    // 33 drops the low bits, whose periods are short in such a generator, and leaves 31 bits, so a
    // result is below 2^31.
    std::uint32_t next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state_ >> 33);
    }
    // Appends a value with the given number of decimals, below 10^5 in magnitude.
    void appendDecimal(std::string& out, int decimals) {
        // The draws are taken in a fixed order (sign, whole part, decimals). Reordering them, or
        // adding one, changes the bytes behind it and so makes results incomparable with earlier
        // runs.
        const bool negative = next() % 4 == 0;
        const unsigned whole = next() % 100000;
        char text[32];
        if (decimals == 0) {
            std::snprintf(text, sizeof text, "%s%u", negative ? "-" : "", whole);
        } else {
            // scale becomes 10^decimals, the bound for the fraction draw. In 32 unsigned bits that
            // holds up to nine decimals; the inputs here use at most six.
            unsigned scale = 1;
            for (int i = 0; i < decimals; ++i) {
                scale *= 10;
            }
            // The fraction is padded with zeros to its full width. With 4 decimals a draw of 37
            // prints as ".0037"; without the padding it would read back as .37.
            std::snprintf(text, sizeof text, "%s%u.%0*u", negative ? "-" : "", whole, decimals,
                          next() % scale);
        }
        out += text;
    }
    void appendInteger(std::string& out, unsigned below) { out += std::to_string(next() % below); }

private:
    // A new object starts from the same seed, so an input's bytes do not depend on which
    // benchmarks ran before it.
    std::uint64_t state_ = 0x5eed5eedULL;
};

std::string numericCsv() {
    Numbers numbers;
    std::string text;
    for (int line = 0; line < 1000000; ++line) {
        numbers.appendDecimal(text, 4);
        text += ',';
        numbers.appendDecimal(text, 6);
        text += ',';
        numbers.appendDecimal(text, 2);
        text += '\n';
    }
    return text;
}

// Zero decimals leave out the point as well, which makes these fields fit for %d.
std::string integerColumns() {
    Numbers numbers;
    std::string text;
    for (int line = 0; line < 1000000; ++line) {
        for (int column = 0; column < 4; ++column) {
            numbers.appendDecimal(text, 0);
            text += column < 3 ? ' ' : '\n';
        }
    }
    return text;
}

// Names come from 5000 possibilities over 300000 lines, so one name occurs about 60 times on
// average.
std::string namesAndValues() {
    Numbers numbers;
    std::string text;
    for (int line = 0; line < 300000; ++line) {
        text += "sensor_";
        numbers.appendInteger(text, 5000);
        text += ' ';
        numbers.appendDecimal(text, 3);
        text += '\n';
    }
    return text;
}

// Columns are two blanks apart, so the reader has to treat a run of blanks as one separator to
// find ten columns.
std::string whitespaceMatrix() {
    Numbers numbers;
    std::string text;
    for (int line = 0; line < 100000; ++line) {
        for (int column = 0; column < 10; ++column) {
            numbers.appendDecimal(text, 3);
            text += column < 9 ? "  " : "\n";
        }
    }
    return text;
}

// Many columns per line, so that the automatic format's scan and the per-field work dominate.
std::string wideMatrix() {
    Numbers numbers;
    std::string text;
    for (int line = 0; line < 20000; ++line) {
        for (int column = 0; column < 60; ++column) {
            numbers.appendDecimal(text, 5);
            text += column < 59 ? ' ' : '\n';
        }
    }
    return text;
}

// The comma inside the quotes is also the delimiter of the call. A line such as "Site 12, block
// 7",345 has two fields, and cutting it at its commas would give three.
std::string quotedRecords() {
    Numbers numbers;
    std::string text;
    for (int line = 0; line < 300000; ++line) {
        text += "\"Site ";
        numbers.appendInteger(text, 900);
        text += ", block ";
        numbers.appendInteger(text, 40);
        text += "\",";
        numbers.appendDecimal(text, 0);
        text += '\n';
    }
    return text;
}

std::string commentedLog() {
    Numbers numbers;
    std::string text;
    for (int line = 0; line < 500000; ++line) {
        if (line % 10 == 0) {
            text += "# calibration block ";
            text += std::to_string(line / 10);
            text += '\n';
        }
        numbers.appendDecimal(text, 3);
        text += ' ';
        numbers.appendDecimal(text, 3);
        text += "  # reading\n";
    }
    return text;
}

// One generated input, as a host text and as a temporary file.
struct Input {
    std::string bytes;
    veskar::Array text;
    std::string path;
};

// Generating a million lines is slow next to a single call, so inputs are kept by name and shared
// by the benchmarks that ask for the same one.
class Inputs {
public:
    // Runs when the static object in inputs() is destroyed at normal process exit, after the
    // benchmarks are done with the files.
    ~Inputs() {
        for (auto& [name, input] : inputs_) {
            if (!input.path.empty()) {
                std::remove(input.path.c_str());
            }
        }
    }
    // The name alone is the key: a second call with a known name ignores generate. The returned
    // reference stays valid while other inputs are added, because std::map does not move its
    // elements.
    const Input& get(const std::string& name, std::string (*generate)()) {
        auto found = inputs_.find(name);
        if (found != inputs_.end()) {
            return found->second;
        }
        Input& input = inputs_[name];
        input.bytes = generate();
        input.text = veskar::makeChar(input.bytes);
        // The process id keeps the files of two simultaneous runs apart, and the name those of one
        // run.
        input.path = (std::filesystem::temp_directory_path() /
                      ("pelmora_bench_" + std::to_string(getpid()) + "_" + name + ".txt"))
                         .string();
        if (std::FILE* f = std::fopen(input.path.c_str(), "wb")) {
            std::fwrite(input.bytes.data(), 1, input.bytes.size(), f);
            std::fclose(f);
        }
        return input;
    }

private:
    std::map<std::string, Input> inputs_;
};

// Built on first use, so a run filtered down to a few benchmarks generates just the inputs those
// need.
Inputs& inputs() {
    static Inputs all;
    return all;
}

enum class Source { Text, File };

// Runs the call once per iteration; extra holds the format and the option pairs.
void runCalls(benchmark::State& st, const Input& input, Source source, int nargout,
              const std::vector<veskar::Array>& extra) {
    const veskar::Array kind = veskar::makeChar(source == Source::File ? "file" : "string");
    const veskar::Array path = veskar::makeChar(input.path);
    // args holds bare pointers. kind, path, input and extra own the arrays and have to outlive the
    // loop below.
    std::vector<const kvArray*> args{kind.get(),
                                     source == Source::File ? path.get() : input.text.get()};
    for (const veskar::Array& a : extra) {
        args.push_back(a.get());
    }
    std::size_t rows = 0;
    // The result is destroyed at the end of the loop body, so releasing the outputs is part of the
    // measured time.
    for (auto _ : st) {
        veskar::CallResult result = veskar::callExtension(qelFunction, nargout, args);
        // SkipWithError reports the failure but does not end a range-based loop, hence the break.
        if (result.error) {
            st.SkipWithError((result.error->id + ": " + result.error->text).c_str());
            break;
        }
        // The row count of the first output goes into the report as a plausibility check; the CSV
        // input, for example, should show 1000000.
        rows = result.outputs[0] ? veskar::rowsOf(result.outputs[0].get()) : 0;
        benchmark::DoNotOptimize(result.outputs.data());
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) *
                         static_cast<std::int64_t>(input.bytes.size()));
    st.counters["rows"] = static_cast<double>(rows);
}

// Both CSV benchmarks use the key "csv" and the same options, so the difference between their
// times is the cost of reading from a file instead of a host text.
void floatCsv(benchmark::State& st, Source source) {
    const Input& input = inputs().get("csv", numericCsv);
    std::vector<veskar::Array> extra;
    extra.push_back(veskar::makeChar("%f%f%f"));
    extra.push_back(veskar::makeChar("delimiter"));
    extra.push_back(veskar::makeChar(","));
    runCalls(st, input, source, 3, extra);
}

void BM_FloatCsvText(benchmark::State& st) {
    floatCsv(st, Source::Text);
}
void BM_FloatCsvFile(benchmark::State& st) {
    floatCsv(st, Source::File);
}

void BM_IntegerColumns(benchmark::State& st) {
    const Input& input = inputs().get("integers", integerColumns);
    std::vector<veskar::Array> extra;
    extra.push_back(veskar::makeChar("%d%d%d%d"));
    runCalls(st, input, Source::File, 4, extra);
}

void BM_StringsAndFloats(benchmark::State& st) {
    const Input& input = inputs().get("strings", namesAndValues);
    std::vector<veskar::Array> extra;
    extra.push_back(veskar::makeChar("%s%f"));
    runCalls(st, input, Source::File, 2, extra);
}

void BM_AutomaticMatrix(benchmark::State& st) {
    const Input& input = inputs().get("matrix", whitespaceMatrix);
    // With no further inputs the call carries no format, and the columns come back in a single
    // output.
    runCalls(st, input, Source::File, 1, {});
}

void BM_WideAutomaticMatrix(benchmark::State& st) {
    const Input& input = inputs().get("wide", wideMatrix);
    runCalls(st, input, Source::File, 1, {});
}

void BM_QuotedFields(benchmark::State& st) {
    const Input& input = inputs().get("quoted", quotedRecords);
    std::vector<veskar::Array> extra;
    extra.push_back(veskar::makeChar("%q%d"));
    extra.push_back(veskar::makeChar("delimiter"));
    extra.push_back(veskar::makeChar(","));
    runCalls(st, input, Source::File, 2, extra);
}

void BM_ShellComments(benchmark::State& st) {
    const Input& input = inputs().get("comments", commentedLog);
    std::vector<veskar::Array> extra;
    extra.push_back(veskar::makeChar("%f%f"));
    extra.push_back(veskar::makeChar("commentstyle"));
    extra.push_back(veskar::makeChar("shell"));
    runCalls(st, input, Source::File, 2, extra);
}

}  // namespace

// MinTime makes the library repeat a call until at least a second has been measured, which
// steadies the figures of calls that take many milliseconds.
BENCHMARK(BM_FloatCsvText)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FloatCsvFile)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_IntegerColumns)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_StringsAndFloats)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_AutomaticMatrix)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_WideAutomaticMatrix)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_QuotedFields)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ShellComments)->Unit(benchmark::kMillisecond)->MinTime(1.0);

BENCHMARK_MAIN();
