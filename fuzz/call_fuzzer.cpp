// Fuzz target: one whole call of qelFunction per input, with a format, options, a recycle count
// and the data all taken from the input bytes. Any raised error is an acceptable outcome; what
// must hold is checked after every call and a violation aborts. Every input is also read from a
// text and from a file in two ways, and the three results compared (compareSources).
//
// Input layout (parts end at the byte 0x1F; the data, last, runs to the end of the input):
//   byte 0    flags: bit 0 file source (else text); bits 1-2 outputs requested: value 0 asks
//             for as many as the format has unskipped fields, 1-3 for 0-2; bit 3 no format input
//             (the automatic format); bit 4 a recycle count follows; bits 5-7 option pairs (0-7)
//   format    the format text, backslash escapes untranslated
//   recycle   an argument (below), when bit 4 is set
//   options   one part per pair: name=value, both arguments
//   data      the text to read (or the contents of the file); for a file source, data that
//             begins with 0x1F and 'D' names a directory instead, and with 0x1F, 'E' and a byte k
//             the rest of the data is a file whose reads fail from byte 16 * k on
// An argument is a char array of its text, unless it begins with '#': "#e" an empty double,
// "#c" a complex scalar, "#l" a logical, "#i7" an int32, "#w" a char array with a unit above
// 255, and "#" followed by a number ("#2.5", "#-1", "#nan", "#inf") a double scalar.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "host/host.h"
#include "pelmora/pelmora.h"
#include "tests/support/failing_file.h"
#include "tests/support/fast_paths.h"
#include "tests/support/files.h"

namespace {

constexpr unsigned char PartEnd = 0x1F;
// Large enough for every sensible input; a bufsize, width or recycle count beyond it must end
// in the host's out-of-memory error, not in exhausting the fuzzing machine.
constexpr std::size_t AllocationLimit = std::size_t{64} << 20;
constexpr std::string_view ExtensionIdPrefix = "VESKAR:pelmora:";
constexpr std::string_view OutOfMemoryId = "VESKAR:outOfMemory";

[[noreturn]] void fail(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "pelmora fuzz invariant violated: %s%s%s\n", what,
                 detail.empty() ? "" : ": ", detail.c_str());
    std::abort();
}

void check(bool condition, const char* what, const std::string& detail = {}) {
    if (!condition) {
        fail(what, detail);
    }
}

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    unsigned char byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::string part() {
        std::string text;
        while (pos_ < size_ && data_[pos_] != PartEnd) {
            text.push_back(static_cast<char>(data_[pos_++]));
        }
        if (pos_ < size_) {
            ++pos_;
        }
        return text;
    }
    std::string rest() {
        std::string text(reinterpret_cast<const char*>(data_ + pos_), size_ - pos_);
        pos_ = size_;
        return text;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

veskar::Array makeArgument(const std::string& text) {
    if (text.empty() || text[0] != '#') {
        return veskar::makeChar(text);
    }
    const std::string rest = text.substr(1);
    if (rest == "e") {
        return veskar::makeEmptyDouble();
    }
    if (rest == "c") {
        return veskar::makeComplex(1.0, 1.0);
    }
    if (rest == "l") {
        return veskar::makeLogical(true);
    }
    if (rest == "w") {
        return veskar::makeCharUnits({'a', 0x263A, 'b'});
    }
    if (!rest.empty() && rest[0] == 'i') {
        return veskar::makeInt32(
            static_cast<std::int32_t>(std::strtol(rest.c_str() + 1, nullptr, 10)));
    }
    return veskar::makeDouble(std::strtod(rest.c_str(), nullptr));
}

struct Field {
    pelmora::FieldType type;
    int width;
    bool skip;
};

// What the extension's own parser makes of the format: the error it must raise for it, or the
// elements of the list (none for the automatic format).
struct FormatOracle {
    std::optional<veskar::Message> error;
    std::vector<Field> fields;
    bool automatic = false;
    std::size_t unskipped() const {
        return static_cast<std::size_t>(
            std::count_if(fields.begin(), fields.end(), [](const Field& f) { return !f.skip; }));
    }
};

FormatOracle parseWithExtension(const kvArray* formatInput) {
    FormatOracle oracle;
    veskar::CallResult parsed = veskar::runAsCall([&] {
        char* text = pelmora::argEscapedString(formatInput, pelmora::LabelFormat);
        if (text[0] == '\0') {
            oracle.automatic = true;
            kvFree(text);
            return;
        }
        pelmora::FieldSpec* list = pelmora::parseFormat(text);
        if (list == nullptr) {
            kvFree(text);
            pelmora::raiseError(pelmora::InvalidFormatString);
        }
        for (const pelmora::FieldSpec* e = list; e != nullptr; e = e->next) {
            oracle.fields.push_back({e->type, e->width, e->skip});
        }
        pelmora::freeFormat(list);
        kvFree(text);
    });
    oracle.error = parsed.error;
    return oracle;
}

// Everything a call returned, as bytes, to compare two calls; with nulAs given, each character
// unit 0 is described as that unit.
void describeArray(const kvArray* array, std::string& out, kvChar nulAs = 0) {
    if (array == nullptr) {
        out += "null;";
        return;
    }
    const kvClassID cls = veskar::classOf(array);
    const std::size_t rows = veskar::rowsOf(array);
    const std::size_t columns = veskar::columnsOf(array);
    out += std::to_string(cls) + ":" + std::to_string(rows) + "x" + std::to_string(columns) + "{";
    if (cls == kvDOUBLE_CLASS) {
        const std::vector<double> values = veskar::doublesOf(array);
        out.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(double));
    } else if (cls == kvCHAR_CLASS) {
        std::vector<kvChar> units = veskar::charUnitsOf(array);
        if (nulAs != 0) {
            std::replace(units.begin(), units.end(), kvChar{0}, nulAs);
        }
        out.append(reinterpret_cast<const char*>(units.data()), units.size() * sizeof(kvChar));
    } else if (cls == kvCELL_CLASS) {
        for (std::size_t i = 0; i < rows * columns; ++i) {
            describeArray(veskar::cellOf(array, i), out, nulAs);
        }
    }
    out += "};";
}

// With nulAs given, a warning that shows the input is described by its identifier alone: a NUL
// byte ends its text.
std::string describeResult(const veskar::CallResult& result, kvChar nulAs = 0) {
    std::string out;
    if (result.error) {
        out += "error " + result.error->id + "|" + result.error->text + ";";
    }
    for (const veskar::Message& w : result.warnings) {
        const bool showsInput = w.id == pelmora::InputLeftUnread.id;
        out += "warning " + w.id + "|" + (nulAs != 0 && showsInput ? "" : w.text) + ";";
    }
    for (const veskar::Array& output : result.outputs) {
        describeArray(output.get(), out, nulAs);
    }
    return out;
}

// A NUL byte is data like any other byte: with no options (so no comment style, delimiter or
// whitespace of its own), the input with each NUL made a 'Z' must read the same, a 'Z' where each
// NUL was. Formats that could name a 'Z' (a literal, a set) are left out, and so are compressed
// files, whose bytes are not the text.
constexpr char NulStandIn = 'Z';

bool startsCompressed(const std::string& data) {
    return data.starts_with("\x1f\x8b") || data.starts_with("\x28\xb5\x2f\xfd");
}

bool nulIsPlainData(const std::string& data, const std::string& format, int optionCount) {
    return optionCount == 0 && !startsCompressed(data) && data.find('\0') != std::string::npos &&
           data.find(NulStandIn) == std::string::npos &&
           format.find(NulStandIn) == std::string::npos && format.find('[') == std::string::npos &&
           format.find('\0') == std::string::npos;
}

bool isNumericType(pelmora::FieldType type) {
    return type == pelmora::Integer || type == pelmora::UnsignedInteger ||
           type == pelmora::FloatingPoint || type == pelmora::Number;
}

// The fixed start of a composed text: its printf format up to the first conversion.
std::string_view fixedStart(const char* format) {
    const std::string_view text(format);
    return text.substr(0, text.find('%'));
}

void checkMessages(const veskar::CallResult& result) {
    for (const veskar::Message& w : result.warnings) {
        const bool known =
            (w.id == pelmora::BufferTooSmall.id && w.text == pelmora::BufferTooSmall.text) ||
            (w.id == pelmora::CharacterInWhitespaceAndDelimiter.id &&
             w.text == pelmora::CharacterInWhitespaceAndDelimiter.text) ||
            (w.id == pelmora::InputLeftUnread.id && w.text.size() < 200 &&
             w.text.starts_with(fixedStart(pelmora::InputLeftUnread.text)));
        check(known, "unexpected warning", w.id + " " + w.text);
    }
    if (!result.error) {
        return;
    }
    const veskar::Message& e = *result.error;
    check(e.id == OutOfMemoryId || e.id.starts_with(ExtensionIdPrefix), "foreign error id", e.id);
    check(!e.text.empty(), "empty error text", e.id);
    check(e.text.find('\0') == std::string::npos, "NUL inside an error text", e.id);
    // Read-failure reports are composed in a 200-byte buffer.
    if (e.id == pelmora::TroubleReading.id || e.id == pelmora::BufferOverload.id) {
        check(e.text.size() < 200, "read-failure report too long", e.text);
    }
    check(result.outputs.empty(), "outputs returned with an error", e.id);
}

// Unskipped fields in format order hold counts n+1, ..., n+1, n, ..., n: a record that ends
// early has stored a prefix of its fields.
void checkRowCounts(const std::vector<std::size_t>& counts) {
    for (std::size_t i = 1; i < counts.size(); ++i) {
        check(counts[i] <= counts[i - 1] && counts[0] - counts[i] <= 1,
              "row counts are not those of whole records and one partial record");
    }
}

void checkCellOfTexts(const kvArray* cell) {
    const std::size_t n = veskar::rowsOf(cell) * veskar::columnsOf(cell);
    for (std::size_t i = 0; i < n; ++i) {
        const kvArray* text = veskar::cellOf(cell, i);
        check(text != nullptr, "empty cell in a string output");
        check(veskar::classOf(text) == kvCHAR_CLASS, "string cell that is not char");
        check(veskar::rowsOf(text) <= 1, "string cell with more than one row");
        // Every byte of a text field, a NUL from a file included, is one unit.
        for (kvChar unit : veskar::charUnitsOf(text)) {
            check(unit <= 255, "string cell unit outside 0-255");
        }
    }
}

void checkGivenFormatOutputs(const veskar::CallResult& result, const FormatOracle& oracle) {
    check(oracle.unskipped() == result.outputs.size(),
          "success with a number of outputs that differs from the unskipped fields");
    std::vector<std::size_t> counts;
    std::size_t slot = 0;
    for (const Field& field : oracle.fields) {
        if (field.skip) {
            continue;
        }
        const kvArray* out = result.outputs[slot++].get();
        check(out != nullptr, "unset output slot", std::to_string(slot - 1));
        const std::size_t rows = veskar::rowsOf(out);
        const std::size_t columns = veskar::columnsOf(out);
        counts.push_back(rows);
        if (isNumericType(field.type)) {
            check(veskar::classOf(out) == kvDOUBLE_CLASS && columns == 1,
                  "numeric field output is not a double column");
        } else if (field.type == pelmora::Characters) {
            check(veskar::classOf(out) == kvCHAR_CLASS &&
                      columns == static_cast<std::size_t>(field.width),
                  "characters field output is not a char matrix of the field width");
        } else {
            check(veskar::classOf(out) == kvCELL_CLASS && columns == 1,
                  "string field output is not a cell column");
            checkCellOfTexts(out);
        }
    }
    checkRowCounts(counts);
}

void checkAutomaticFormatOutputs(const veskar::CallResult& result) {
    // With one slot the two forms look alike: one double array.
    const bool separate = result.outputs.size() > 1 &&
                          std::all_of(result.outputs.begin(), result.outputs.end(),
                                      [](const veskar::Array& a) { return a != nullptr; });
    if (separate) {
        std::vector<std::size_t> counts;
        for (const veskar::Array& out : result.outputs) {
            check(veskar::classOf(out.get()) == kvDOUBLE_CLASS && veskar::columnsOf(out.get()) == 1,
                  "automatic format output is not a double column");
            counts.push_back(veskar::rowsOf(out.get()));
        }
        checkRowCounts(counts);
        return;
    }
    // One matrix in the first slot (or nothing at all when every column is a header column).
    for (std::size_t i = 1; i < result.outputs.size(); ++i) {
        check(result.outputs[i] == nullptr, "single-matrix form wrote a later slot");
    }
    if (result.outputs[0] != nullptr) {
        check(veskar::classOf(result.outputs[0].get()) == kvDOUBLE_CLASS,
              "automatic format matrix is not double");
    }
}

// With PELMORA_FUZZ_SHOW set, each call and its outcome are printed (for reading findings).
void showCall(const std::vector<const kvArray*>& inputs, int nargout,
              const veskar::CallResult& result) {
    std::fprintf(stderr, "call with %d outputs:", nargout);
    for (const kvArray* input : inputs) {
        if (veskar::classOf(input) == kvCHAR_CLASS) {
            std::string text;
            for (kvChar unit : veskar::charUnitsOf(input)) {
                text += unit >= 32 && unit < 127 ? static_cast<char>(unit) : '.';
            }
            std::fprintf(stderr, " '%s'", text.c_str());
        } else if (veskar::classOf(input) == kvDOUBLE_CLASS && !veskar::doublesOf(input).empty()) {
            std::fprintf(stderr, " %g", veskar::doublesOf(input)[0]);
        } else {
            std::fprintf(stderr, " <class %d>", static_cast<int>(veskar::classOf(input)));
        }
    }
    std::fprintf(stderr, "\n");
    if (result.error) {
        std::fprintf(stderr, "  error %s: %s\n", result.error->id.c_str(),
                     result.error->text.c_str());
    }
    for (const veskar::Message& w : result.warnings) {
        std::fprintf(stderr, "  warning %s\n", w.id.c_str());
    }
    for (const veskar::Array& out : result.outputs) {
        if (out == nullptr) {
            std::fprintf(stderr, "  output unset\n");
        } else {
            std::fprintf(stderr, "  output class %d, %zu x %zu\n",
                         static_cast<int>(veskar::classOf(out.get())), veskar::rowsOf(out.get()),
                         veskar::columnsOf(out.get()));
        }
    }
}

// The file that a file-source input is written to, in the temporary folder (TMPDIR when set);
// removed when the program ends.
class ScratchFile {
public:
    ScratchFile() {
        std::string error;
        path_ = support::createTempFile("", error);
        check(!path_.empty(), "cannot create the scratch file", error);
    }
    ~ScratchFile() { std::remove(path_.c_str()); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

const std::string& scratchFilePath() {
    static const ScratchFile file;
    return file.path();
}

std::string scratchFolder() {
    return std::filesystem::path(scratchFilePath()).parent_path().string();
}

// The file-system faults a file-source input can ask for.
enum class FileFault { None, Directory, FailingReads };
constexpr const char* FailingFilePath = "/pelmora-fuzz/failing-disk";

FileFault fileFaultOf(const std::string& data) {
    if (data.size() < 2 || static_cast<unsigned char>(data[0]) != PartEnd) {
        return FileFault::None;
    }
    if (data[1] == 'D') {
        return FileFault::Directory;
    }
    if (data[1] == 'E' && data.size() >= 3 && support::failingFileSupported()) {
        return FileFault::FailingReads;
    }
    return FileFault::None;
}

void writeScratchFile(const std::string& bytes) {
    std::FILE* f = std::fopen(scratchFilePath().c_str(), "wb");
    check(f != nullptr, "cannot write the scratch file");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// ---------------------------------------------------------------- the sources compared
//
// The same call reads the same from a text, from a file in blocks of 1 to 70 bytes with the
// readers from memory, and from a file character by character without them. The one legitimate
// difference between a text and a file is the line terminator chosen from the input when no
// endofline option gives it: a text shows all of its bytes (a CR LF pair anywhere, else a CR
// anywhere, else LF), a file's search decides on its first line piece (of at most 4095 bytes)
// that holds a CR or an LF.

// The terminator that bytes show as a whole; empty for none (LF is then the default).
std::string terminatorShownBy(std::string_view bytes) {
    if (bytes.find("\r\n") != std::string_view::npos) {
        return "\r\n";
    }
    if (bytes.find('\r') != std::string_view::npos) {
        return "\r";
    }
    return bytes.find('\n') != std::string_view::npos ? "\n" : "";
}

// The terminator that a file's search finds: the first piece (a line through its LF, or 4095
// bytes of a longer one, with the LF of a CR that ends it) holding either character decides.
std::string terminatorOfFile(std::string_view bytes) {
    constexpr std::size_t PieceLength = 4095;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t lineFeed = bytes.find('\n', start);
        std::size_t end = std::min(lineFeed == std::string_view::npos ? bytes.size() : lineFeed + 1,
                                   start + PieceLength);
        if (end < bytes.size() && bytes[end - 1] == '\r' && bytes[end] == '\n') {
            ++end;
        }
        const std::string shown = terminatorShownBy(bytes.substr(start, end - start));
        if (!shown.empty()) {
            return shown;
        }
        start = end;
    }
    return "";
}

// An option pair whose name the endofline option takes (its name is a prefix of theirs).
bool terminatorGiven(const std::vector<std::pair<std::string, std::string>>& options) {
    return std::any_of(options.begin(), options.end(), [](const auto& pair) {
        return !pair.first.empty() && pair.first[0] != '#' && pair.first.starts_with("endofline");
    });
}

// A compressed file reads as the text it holds, which the same bytes as a text are not.
bool sourcesMayDiffer(const std::string& data,
                      const std::vector<std::pair<std::string, std::string>>& options) {
    return startsCompressed(data) ||
           (!terminatorGiven(options) && terminatorShownBy(data) != terminatorOfFile(data));
}

// The call on the bytes from a file, read in blocks of that many bytes, with or without the
// readers from memory.
veskar::CallResult callOnFile(int nargout, std::vector<const kvArray*> inputs,
                              std::size_t blockSize, bool spanReaders) {
    const veskar::Array kind = veskar::makeChar("file");
    const veskar::Array path = veskar::makeChar(scratchFilePath());
    inputs[0] = kind.get();
    inputs[1] = path.get();
    const support::FastPathsSet fastPaths({.spanReaders = spanReaders, .fileBlockSize = blockSize});
    return veskar::callExtension(qelFunction, nargout, inputs);
}

bool ranOutOfMemory(const veskar::CallResult& result) {
    return result.error && result.error->id == OutOfMemoryId;
}

// The three readings of the data compared, as the rule above allows.
void compareSources(const std::string& data, int nargout, std::vector<const kvArray*> inputs,
                    const std::vector<std::pair<std::string, std::string>>& options) {
    const veskar::Array kind = veskar::makeChar("string");
    const veskar::Array text = veskar::makeChar(data);
    inputs[0] = kind.get();
    inputs[1] = text.get();
    const veskar::CallResult fromText = veskar::callExtension(qelFunction, nargout, inputs);
    writeScratchFile(data);
    const std::size_t blockSize = 1 + data.size() % 70;
    const veskar::CallResult inBlocks = callOnFile(nargout, inputs, blockSize, true);
    const veskar::CallResult byCharacter = callOnFile(nargout, inputs, 1, false);
    if (ranOutOfMemory(fromText) || ranOutOfMemory(inBlocks) || ranOutOfMemory(byCharacter)) {
        return;
    }
    const std::string blocks = describeResult(inBlocks);
    check(describeResult(byCharacter) == blocks,
          "a file read character by character gave otherwise than in blocks with the readers "
          "from memory",
          "blocks of " + std::to_string(blockSize));
    if (!sourcesMayDiffer(data, options)) {
        check(describeResult(fromText) == blocks, "a file gave otherwise than the same text",
              "blocks of " + std::to_string(blockSize));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    const unsigned char flags = in.byte();
    const bool fileSource = (flags & 1) != 0;
    const int outputsMode = (flags >> 1) & 3;
    const bool automaticFormat = (flags & 8) != 0;
    const bool recycleGiven = (flags & 16) != 0;
    const int optionCount = flags >> 5;

    const std::string format = in.part();
    const std::string recycle = recycleGiven ? in.part() : std::string();
    std::vector<std::pair<std::string, std::string>> options;
    for (int i = 0; i < optionCount; ++i) {
        const std::string pair = in.part();
        const std::size_t eq = pair.find('=');
        options.emplace_back(pair.substr(0, eq),
                             eq == std::string::npos ? std::string() : pair.substr(eq + 1));
    }
    const std::string text = in.rest();

    std::vector<veskar::Array> arrays;
    arrays.push_back(veskar::makeChar(fileSource ? "file" : "string"));
    const FileFault fault = fileSource ? fileFaultOf(text) : FileFault::None;
    if (fault == FileFault::Directory) {
        arrays.push_back(veskar::makeChar(scratchFolder()));
    } else if (fault == FileFault::FailingReads) {
        support::setFailingFile(FailingFilePath, text.substr(3),
                                std::size_t{16} * static_cast<unsigned char>(text[2]));
        arrays.push_back(veskar::makeChar(FailingFilePath));
    } else if (fileSource) {
        writeScratchFile(text);
        arrays.push_back(veskar::makeChar(scratchFilePath()));
    } else {
        arrays.push_back(veskar::makeChar(text));
    }
    const bool moreInputs = recycleGiven || !options.empty();
    if (!automaticFormat) {
        arrays.push_back(veskar::makeChar(format));
    } else if (moreInputs) {
        arrays.push_back(veskar::makeChar(""));
    }
    if (recycleGiven) {
        arrays.push_back(makeArgument(recycle));
    }
    for (const auto& [name, value] : options) {
        arrays.push_back(makeArgument(name));
        arrays.push_back(makeArgument(value));
    }
    std::vector<const kvArray*> inputs;
    for (const veskar::Array& a : arrays) {
        inputs.push_back(a.get());
    }

    FormatOracle oracle;
    oracle.automatic = true;
    if (!automaticFormat) {
        oracle = parseWithExtension(arrays[2].get());
    }
    const int nargout = outputsMode == 0 ? static_cast<int>(oracle.unskipped()) : outputsMode - 1;

    veskar::setAllocationLimit(AllocationLimit);
    const std::size_t descriptorsBefore = support::openFileCount();
    std::string first;
    std::string firstWithStandIn;
    bool succeededOnFailingReads = false;
    const bool nulDifferential =
        fault == FileFault::None && nulIsPlainData(text, format, optionCount);
    bool outOfMemory = false;
    // The second round repeats the first; the third reads with the fast paths off (the readers
    // from memory and the automatic format's one pass), which must give the same result.
    for (int round = 0; round < 3; ++round) {
        const support::FastPathsSet fastPaths(
            {.spanReaders = round < 2, .automaticOnePass = round < 2});
        veskar::CallResult result = veskar::callExtension(qelFunction, nargout, inputs);
        if (round == 0 && std::getenv("PELMORA_FUZZ_SHOW") != nullptr) {
            showCall(inputs, nargout, result);
        }
        checkMessages(result);
        if (fault == FileFault::Directory) {
            check(result.error && result.error->id == pelmora::NoSuchFile.id,
                  "a directory was not refused as no such file");
        }
        // A directory is refused when the source opens, before the format is parsed.
        if (oracle.error && fault != FileFault::Directory) {
            check(result.error == oracle.error, "format error not reported as the parser gives it",
                  oracle.error->id + " " + oracle.error->text);
        }
        if (!result.error) {
            check(result.outputs.size() == static_cast<std::size_t>(std::max(1, nargout)),
                  "wrong number of output slots");
            if (oracle.automatic) {
                checkAutomaticFormatOutputs(result);
            } else {
                checkGivenFormatOutputs(result, oracle);
            }
        }
        // Nothing one call leaves behind may change what the next call returns.
        const std::string described = describeResult(result);
        if (round == 0) {
            first = described;
            succeededOnFailingReads = fault == FileFault::FailingReads && !result.error;
            if (nulDifferential && !result.error) {
                firstWithStandIn = describeResult(result, NulStandIn);
            }
        } else if (round == 1) {
            check(described == first, "a second identical call returned something else");
        }
        const bool hostOutOfMemory = result.error && result.error->id == OutOfMemoryId;
        // Where memory ran out depends on how the call read; elsewhere the plain reading gives
        // what the fast paths gave.
        if (round == 2 && !outOfMemory && !hostOutOfMemory) {
            check(described == first, "the call with the fast paths off returned something else");
        }
        result = veskar::CallResult{};
        check(veskar::liveAllocations() == 0, "allocations outlive the call");
        check(veskar::liveArrays() == 0, "arrays outlive the call");
        // The host raises out of memory from inside an allocation, where the extension cannot
        // close its file first; the next call must close it.
        if (hostOutOfMemory) {
            outOfMemory = true;
        } else {
            check(support::openFileCount() == descriptorsBefore, "the call left a file open");
        }
    }
    if (fault == FileFault::None && !outOfMemory) {
        compareSources(text, nargout, inputs, options);
    }
    if (!firstWithStandIn.empty()) {
        std::string standIn = text;
        std::replace(standIn.begin(), standIn.end(), '\0', NulStandIn);
        const veskar::Array standInText = veskar::makeChar(standIn);
        std::vector<const kvArray*> standInInputs = inputs;
        if (fileSource) {
            writeScratchFile(standIn);
        } else {
            standInInputs[1] = standInText.get();
        }
        const veskar::CallResult result =
            veskar::callExtension(qelFunction, nargout, standInInputs);
        check(describeResult(result, NulStandIn) == firstWithStandIn,
              "a NUL byte read otherwise than another plain byte");
    }
    // A read error is never the end of the input: a call that succeeded on a file whose reads
    // fail read nothing past the failure, and so reads the whole file the same.
    if (succeededOnFailingReads) {
        writeScratchFile(text.substr(3));
        const veskar::Array wholeFile = veskar::makeChar(scratchFilePath());
        std::vector<const kvArray*> wholeInputs = inputs;
        wholeInputs[1] = wholeFile.get();
        const veskar::CallResult result = veskar::callExtension(qelFunction, nargout, wholeInputs);
        check(describeResult(result) == first,
              "a call on a file whose reads fail succeeded with other outputs than on the file");
    }
    if (outOfMemory) {
        const veskar::Array kind = veskar::makeChar("string");
        const veskar::Array source = veskar::makeChar("1");
        veskar::callExtension(qelFunction, 1, {kind.get(), source.get()});
        check(support::openFileCount() == descriptorsBefore,
              "a file left open by an out-of-memory error stays open after the next call");
    }
    veskar::setAllocationLimit(0);
    if (fault == FileFault::FailingReads) {
        support::clearFailingFile();
    }
    return 0;
}
