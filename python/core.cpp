// The compiled half of the Python module: a host program like the command. It loads the
// extension module through the host layer, turns Python values into host inputs, makes the call
// without the GIL and one call at a time, and turns the outputs into numpy arrays (over the
// host's own buffers) and lists of texts.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cli/arguments.h"
#include "cli/format_scan.h"
#include "cli/header_names.h"
#include "cli/hints.h"
#include "cli/messages.h"
#include "host/host.h"
#include "pelmora/kinds.h"

namespace py = pybind11;

namespace {

// How deep cells may nest in an input; a list that contains itself stops here.
constexpr int MaxCellDepth = 64;

constexpr const char* NoModuleLoaded = "no extension module is loaded";
constexpr const char* CellTooDeep = "cells nest more than 64 deep";
constexpr const char* CodePointTooLarge =
    "a text passed to the extension holds a character above U+00FF; pass bytes instead";
constexpr const char* UnsupportedInput = "cannot pass a value of type %s to the extension";
constexpr const char* UnsupportedOutput = "output %zu is a %s, which the module does not convert";
// Added to the codec's reason when a text of a result cannot be decoded.
constexpr const char* UndecodableText =
    "%s (row %zu of output %zu; pass encoding= the file's encoding, or None for bytes)";

// The extension keeps one state, so calls run one at a time. The lock is only ever taken with
// the GIL released, so a thread that holds the GIL never waits for it.
std::mutex callLock;
std::unique_ptr<veskar::Module> loadedModule;  // guarded by callLock

// ------------------------------------------------------------------- inputs

std::string argumentName(const std::string& where) {
    return "argument " + where + ": ";
}

[[noreturn]] void refuseInput(const std::string& where, py::handle value) {
    std::string type = py::str(py::type::handle_of(value).attr("__name__"));
    char text[256];
    std::snprintf(text, sizeof text, UnsupportedInput, type.c_str());
    throw py::type_error(argumentName(where) + text);
}

// A name from a Python module, kept for the life of the process (so that no reference is
// dropped after the interpreter has ended).
py::handle pythonName(const char* module, const char* name) {
    return py::object(py::module_::import(module).attr(name)).release();
}

bool isRealNumber(py::handle value) {
    static const py::handle real = pythonName("numbers", "Real");
    return !py::isinstance<py::bool_>(value) && py::isinstance(value, real);
}

// One host character per code point, as in the command's requests.
std::string codePointsOf(py::handle text, const std::string& where) {
    Py_ssize_t length = 0;
    PyObject* object = text.ptr();
    if (PyUnicode_READY(object) != 0) {
        throw py::error_already_set();
    }
    length = PyUnicode_GET_LENGTH(object);
    std::string bytes(static_cast<std::size_t>(length), '\0');
    for (Py_ssize_t i = 0; i < length; ++i) {
        Py_UCS4 point = PyUnicode_READ_CHAR(object, i);
        if (point > 255) {
            throw py::value_error(argumentName(where) + CodePointTooLarge);
        }
        bytes[static_cast<std::size_t>(i)] = static_cast<char>(point);
    }
    return bytes;
}

double realOf(py::handle value) {
    double number = PyFloat_AsDouble(value.ptr());
    if (number == -1.0 && PyErr_Occurred() != nullptr) {
        throw py::error_already_set();
    }
    return number;
}

cli::Input inputOf(py::handle value, const std::string& where, int depth);

cli::Input sequenceInput(const py::sequence& items, const std::string& where, int depth) {
    bool allNumbers = true;
    for (py::handle item : items) {
        allNumbers = allNumbers && isRealNumber(item);
    }
    if (allNumbers) {
        std::vector<double> values;
        values.reserve(items.size());
        for (py::handle item : items) {
            values.push_back(realOf(item));
        }
        return cli::doubleInput(std::move(values));
    }
    if (depth >= MaxCellDepth) {
        throw py::value_error(argumentName(where) + CellTooDeep);
    }
    cli::Input cell;
    cell.kind = cli::Input::Kind::Cell;
    std::size_t index = 0;
    for (py::handle item : items) {
        cell.elements.push_back(inputOf(item, where + "." + std::to_string(++index), depth + 1));
    }
    return cell;
}

// None is the 0 x 0 double; a number a 1 x 1 double (bool a logical, numpy.int32 an int32,
// complex a complex double); str and bytes are texts; a list, tuple or 1-D array of numbers is
// a 1 x N double (empty: 0 x 0) and any other list or tuple a 1 x N cell.
cli::Input inputOf(py::handle value, const std::string& where, int depth) {
    static const py::handle int32 = pythonName("numpy", "int32");
    static const py::handle ndarray = pythonName("numpy", "ndarray");
    static const py::handle boolean = pythonName("numpy", "bool_");
    if (value.is_none()) {
        return cli::doubleInput({});
    }
    if (py::isinstance<py::bool_>(value) || py::isinstance(value, boolean)) {
        cli::Input input;
        input.kind = cli::Input::Kind::Logical;
        input.logical = value.cast<bool>();
        return input;
    }
    if (py::isinstance(value, int32)) {
        cli::Input input;
        input.kind = cli::Input::Kind::Int32;
        input.int32 = value.cast<std::int32_t>();
        return input;
    }
    if (isRealNumber(value)) {
        return cli::doubleInput({realOf(value)});
    }
    if (PyComplex_Check(value.ptr())) {
        cli::Input input;
        input.kind = cli::Input::Kind::Complex;
        input.values = {PyComplex_RealAsDouble(value.ptr()), PyComplex_ImagAsDouble(value.ptr())};
        return input;
    }
    if (py::isinstance<py::str>(value)) {
        return cli::textInput(codePointsOf(value, where));
    }
    if (py::isinstance<py::bytes>(value) || PyByteArray_Check(value.ptr())) {
        return cli::textInput(std::string(py::bytes(py::reinterpret_borrow<py::object>(value))));
    }
    if (py::isinstance(value, ndarray) && value.attr("ndim").cast<int>() == 1) {
        return sequenceInput(value.attr("tolist")(), where, depth);
    }
    if (PyList_Check(value.ptr()) || PyTuple_Check(value.ptr())) {
        return sequenceInput(py::reinterpret_borrow<py::sequence>(value), where, depth);
    }
    refuseInput(where, value);
}

std::vector<cli::Input> inputsOf(const py::sequence& args) {
    std::vector<cli::Input> inputs;
    inputs.reserve(args.size());
    std::size_t position = 0;
    for (py::handle arg : args) {
        inputs.push_back(inputOf(arg, std::to_string(++position), 0));
    }
    return inputs;
}

// ------------------------------------------------------------------- outputs

// A detached double buffer, released unless a numpy array takes it over.
class Doubles {
public:
    Doubles() = default;
    explicit Doubles(veskar::DoubleBuffer buffer) : buffer_(buffer) {}
    Doubles(Doubles&& other) noexcept : buffer_(std::exchange(other.buffer_, {})) {}
    Doubles& operator=(Doubles&& other) noexcept {
        std::swap(buffer_, other.buffer_);
        return *this;
    }
    ~Doubles() {
        if (buffer_.release != nullptr) {
            buffer_.release(buffer_.owner);
        }
    }
    double* data() const { return buffer_.data; }
    // The buffer as the capsule that a numpy array keeps as its base.
    py::capsule toCapsule() {
        py::capsule capsule(buffer_.owner, buffer_.release);
        buffer_ = {};
        return capsule;
    }

private:
    veskar::DoubleBuffer buffer_;
};

// Texts (a char matrix's rows or a cell's texts) as bytes, one run for all of them; characters
// above 255 have no byte and become '?', as everywhere in the host.
struct Texts {
    std::string bytes;
    std::vector<std::size_t> ends;  // where each text ends in bytes

    // Adds a text of count characters, each stride units after the one before.
    void add(const kvChar* units, std::size_t count, std::size_t stride) {
        for (std::size_t i = 0; i < count; ++i) {
            bytes.push_back(veskar::byteOf(units[i * stride]));
        }
        ends.push_back(bytes.size());
    }
};

struct Output {
    enum class Kind { Unset, Doubles, Texts };
    Kind kind = Kind::Unset;
    std::size_t rows = 0;
    std::size_t columns = 0;
    Doubles doubles;
    Texts texts;
};

using Hints = std::vector<std::string>;

struct Outcome {
    std::vector<Output> outputs;
    std::vector<veskar::Message> warnings;
    std::vector<Hints> warningHints;  // one list per warning
    std::optional<veskar::Message> error;
    Hints errorHints;
    std::string unsupported;  // why an output could not be converted
};

std::string describe(const kvArray* array) {
    switch (veskar::classOf(array)) {
        case kvDOUBLE_CLASS:
            return "complex double array";
        case kvCELL_CLASS:
            return "cell holding a value that is not a text";
        case kvINT32_CLASS:
            return "int32 array";
        case kvLOGICAL_CLASS:
            return "logical array";
        default:
            return "array of an unknown class";
    }
}

const kvChar* unitsOf(const kvArray* text) {
    return static_cast<const kvChar*>(kvGetData(text));
}

// Reads one output without the GIL; false when it is of a kind that is not converted.
bool takeOutput(veskar::Array& array, Output& output) {
    if (array == nullptr) {
        return true;
    }
    output.rows = veskar::rowsOf(array.get());
    output.columns = veskar::columnsOf(array.get());
    switch (veskar::classOf(array.get())) {
        case kvDOUBLE_CLASS:
            if (kvIsComplex(array.get())) {
                return false;
            }
            output.kind = Output::Kind::Doubles;
            output.doubles = Doubles(veskar::detachDoubles(array));
            return true;
        case kvCHAR_CLASS:
            // One text per row; the matrix is stored in column order.
            output.kind = Output::Kind::Texts;
            output.texts.bytes.reserve(kvGetNumberOfElements(array.get()));
            output.texts.ends.reserve(output.rows);
            for (std::size_t row = 0; row < output.rows; ++row) {
                output.texts.add(unitsOf(array.get()) + row, output.columns, output.rows);
            }
            return true;
        case kvCELL_CLASS: {
            output.kind = Output::Kind::Texts;
            std::size_t count = kvGetNumberOfElements(array.get());
            output.texts.ends.reserve(count);
            for (std::size_t i = 0; i < count; ++i) {
                const kvArray* element = veskar::cellOf(array.get(), i);
                if (element == nullptr) {
                    output.texts.add(nullptr, 0, 1);
                } else if (kvIsChar(element)) {
                    output.texts.add(unitsOf(element), kvGetNumberOfElements(element), 1);
                } else {
                    return false;
                }
            }
            return true;
        }
        default:
            return false;
    }
}

// One call of the loaded module with the inputs built for it; callLock must be held.
veskar::CallResult callModule(const std::vector<cli::Input>& inputs, int nargout) {
    if (loadedModule == nullptr) {
        throw std::runtime_error(NoModuleLoaded);
    }
    std::vector<veskar::Array> arrays = cli::makeArrays(inputs);
    std::vector<const kvArray*> pointers;
    pointers.reserve(arrays.size());
    for (const veskar::Array& array : arrays) {
        pointers.push_back(array.get());
    }
    return veskar::callExtension(loadedModule->entry(), nargout, pointers);
}

// The hints and the header names try what the module reads with calls of their own, made under
// the lock that the caller holds.
cli::ExtensionCall callAgain() {
    return [](int count, const std::vector<cli::Input>& with) { return callModule(with, count); };
}

// The call itself, under the lock and without the GIL: inputs built, the call made, the outputs
// read, and every host array released before the lock is given up.
Outcome callLocked(const std::vector<cli::Input>& inputs, int nargout, std::optional<int> threads) {
    Outcome outcome;
    std::lock_guard<std::mutex> lock(callLock);
    // The threads of this call only: the host's setting goes back to its default after it.
    struct ThreadsOfCall {
        explicit ThreadsOfCall(std::optional<int> threads) {
            veskar::setComputationThreads(threads.value_or(0));
        }
        ~ThreadsOfCall() { veskar::setComputationThreads(0); }
        ThreadsOfCall(const ThreadsOfCall&) = delete;
        ThreadsOfCall& operator=(const ThreadsOfCall&) = delete;
    };
    veskar::CallResult result = [&] {
        const ThreadsOfCall setting(threads);
        return callModule(inputs, nargout);
    }();
    outcome.warnings = std::move(result.warnings);
    outcome.error = std::move(result.error);
    outcome.outputs.resize(result.outputs.size());
    for (std::size_t i = 0; i < result.outputs.size(); ++i) {
        if (!takeOutput(result.outputs[i], outcome.outputs[i]) && outcome.unsupported.empty()) {
            char text[256];
            std::snprintf(text, sizeof text, UnsupportedOutput, i + 1,
                          describe(result.outputs[i].get()).c_str());
            outcome.unsupported = text;
        }
    }
    const cli::ExtensionCall again = callAgain();
    for (const veskar::Message& warning : outcome.warnings) {
        outcome.warningHints.push_back(cli::hintsFor(inputs, warning, again));
    }
    if (outcome.error) {
        outcome.errorHints = cli::hintsFor(inputs, *outcome.error, again);
    }
    return outcome;
}

// Makes a Python object of a text's bytes: bytes, or a str decoded strictly.
class TextMaker {
public:
    explicit TextMaker(const std::optional<std::string>& encoding) : encoding_(encoding) {
        if (encoding_) {
            // The codec is looked up once, not once per text.
            std::string name =
                py::str(py::module_::import("codecs").attr("lookup")(*encoding_).attr("name"));
            utf8_ = name == "utf-8";
            latin1_ = name == "iso8859-1" || name == "latin-1";
        }
    }
    PyObject* operator()(const char* data, std::size_t size) const {
        auto length = static_cast<Py_ssize_t>(size);
        if (!encoding_) {
            return PyBytes_FromStringAndSize(data, length);
        }
        if (utf8_) {
            return PyUnicode_DecodeUTF8(data, length, "strict");
        }
        if (latin1_) {
            return PyUnicode_DecodeLatin1(data, length, "strict");
        }
        return PyUnicode_Decode(data, length, encoding_->c_str(), "strict");
    }

private:
    const std::optional<std::string>& encoding_;
    bool utf8_ = false;
    bool latin1_ = false;
};

// The codec's error for a text of a result, its reason naming the row and the output.
[[noreturn]] void raiseUndecodable(std::size_t row, std::size_t output) {
    py::error_already_set error;
    if (!error.matches(PyExc_UnicodeDecodeError)) {
        throw error;
    }
    py::object value = error.value();
    std::string reason = py::str(value.attr("reason"));
    std::vector<char> text(reason.size() + 160);
    std::snprintf(text.data(), text.size(), UndecodableText, reason.c_str(), row, output);
    py::bytes object = value.attr("object");
    PyObject* renamed = PyUnicodeDecodeError_Create(
        std::string(py::str(value.attr("encoding"))).c_str(), PyBytes_AS_STRING(object.ptr()),
        PyBytes_GET_SIZE(object.ptr()), value.attr("start").cast<Py_ssize_t>(),
        value.attr("end").cast<Py_ssize_t>(), text.data());
    if (renamed == nullptr) {
        throw py::error_already_set();
    }
    PyErr_SetObject(PyExc_UnicodeDecodeError, renamed);
    Py_DECREF(renamed);
    throw py::error_already_set();
}

// One Python text per row; output is the result's place (from 1), for a decoding error.
py::list listOf(const Texts& texts, const TextMaker& make, std::size_t output) {
    py::list list(texts.ends.size());
    std::size_t start = 0;
    for (std::size_t i = 0; i < texts.ends.size(); ++i) {
        PyObject* text = make(texts.bytes.data() + start, texts.ends[i] - start);
        if (text == nullptr) {
            raiseUndecodable(i + 1, output);
        }
        PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), text);  // takes the reference
        start = texts.ends[i];
    }
    return list;
}

// A numpy array over the host's buffer: a column as 1-D, anything else (or a matrix asked for
// as one) as 2-D rows x columns in F order.
py::object arrayOf(Output& output, bool asMatrix) {
    constexpr auto step = static_cast<py::ssize_t>(sizeof(double));
    double* data = output.doubles.data();
    py::capsule base = output.doubles.toCapsule();
    if (output.columns == 1 && !asMatrix) {
        return py::array_t<double>({static_cast<py::ssize_t>(output.rows)}, {step}, data, base);
    }
    return py::array_t<double>(
        {static_cast<py::ssize_t>(output.rows), static_cast<py::ssize_t>(output.columns)},
        {step, step * static_cast<py::ssize_t>(output.rows)}, data, base);
}

py::object pythonOf(Output& output, bool asMatrix, const TextMaker& make, std::size_t place) {
    switch (output.kind) {
        case Output::Kind::Doubles:
            return arrayOf(output, asMatrix);
        case Output::Kind::Texts:
            return listOf(output.texts, make, place);
        default:
            return py::none();
    }
}

// Whether a codec reads the ASCII bytes as themselves (UTF-8 and Latin-1 do, UTF-16 does not).
bool readsAsciiAsItself(const std::string& encoding) {
    std::string ascii(128, '\0');
    for (std::size_t i = 0; i < ascii.size(); ++i) {
        ascii[i] = static_cast<char>(i);
    }
    auto size = static_cast<Py_ssize_t>(ascii.size());
    py::object decoded = py::reinterpret_steal<py::object>(
        PyUnicode_Decode(ascii.data(), size, encoding.c_str(), "strict"));
    if (!decoded) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) {
            throw py::error_already_set();
        }
        PyErr_Clear();  // a codec that cannot decode them does not read them as themselves
        return false;
    }
    py::object expected =
        py::reinterpret_steal<py::object>(PyUnicode_FromStringAndSize(ascii.data(), size));
    return py::str(decoded).equal(expected);
}

// Makes the str of a message or a hint: the extension's words (ASCII) around bytes of the
// input, the format or the options. They are decoded in the call's encoding where that reads
// ASCII as itself, else as UTF-8, and a byte the codec cannot take stands as an escape (\xe9):
// a message never fails to be made.
class MessageMaker {
public:
    explicit MessageMaker(const std::optional<std::string>& encoding)
        : encoding_(encoding && readsAsciiAsItself(*encoding) ? *encoding : "utf-8") {}
    py::str operator()(const std::string& text) const {
        PyObject* decoded = PyUnicode_Decode(text.data(), static_cast<Py_ssize_t>(text.size()),
                                             encoding_.c_str(), "backslashreplace");
        if (decoded == nullptr) {
            throw py::error_already_set();
        }
        return py::reinterpret_steal<py::str>(decoded);
    }

private:
    std::string encoding_;
};

py::tuple messageOf(const veskar::Message& message, const Hints& hints, const MessageMaker& make) {
    py::list texts;
    for (const std::string& hint : hints) {
        texts.append(make(hint));
    }
    return py::make_tuple(message.id, make(message.text), texts);
}

// (outputs, warnings, error): outputs a list with one entry per slot (None each where the call
// failed), warnings a list of
// (identifier, message, hints), error an (identifier, message, hints) or None; hints are the
// texts that name the fix, where one is certainly known. Without nargout, one output
// per unskipped field of the format. With automaticFormat, a single output (the automatic
// format's matrix) is a 2-D array.
py::tuple call(const py::sequence& args, std::optional<int> nargout,
               std::optional<std::string> encoding, bool automaticFormat,
               std::optional<int> threads) {
    std::vector<cli::Input> inputs = inputsOf(args);
    int outputs = nargout.value_or(cli::defaultNargout(inputs));
    const bool firstAsMatrix = automaticFormat && outputs <= 1;
    if (outputs < 0 || outputs > cli::MaxNargout) {
        throw py::value_error("nargout must be from 0 to " + std::to_string(cli::MaxNargout));
    }
    Outcome outcome;
    {
        py::gil_scoped_release released;
        outcome = callLocked(inputs, outputs, threads);
    }
    if (!outcome.unsupported.empty()) {
        throw py::type_error(outcome.unsupported);
    }
    MessageMaker makeMessage(encoding);
    py::object error = py::none();
    if (outcome.error) {
        error = messageOf(*outcome.error, outcome.errorHints, makeMessage);
    }
    py::list warnings;
    for (std::size_t i = 0; i < outcome.warnings.size(); ++i) {
        warnings.append(messageOf(outcome.warnings[i], outcome.warningHints[i], makeMessage));
    }
    // A failed call's outputs are not made: its error is what the caller raises, not a text of
    // the outputs that the encoding cannot decode.
    TextMaker make(encoding);
    py::list converted;
    for (std::size_t i = 0; i < outcome.outputs.size(); ++i) {
        if (outcome.error) {
            converted.append(py::none());
        } else {
            converted.append(pythonOf(outcome.outputs[i], firstAsMatrix && i == 0, make, i + 1));
        }
    }
    return py::make_tuple(converted, warnings, error);
}

// The letters of a format's unskipped conversions in order ('[' for a set), as the extension
// reads the format; None when it is badly formed.
py::object unskippedLetters(const py::bytes& format) {
    cli::FormatScan scan = cli::scanFormat(static_cast<std::string_view>(format));
    if (scan.fault) {
        return py::none();
    }
    std::string letters;
    for (std::size_t i = 0; i < scan.letters.size(); ++i) {
        if (!scan.skipped[i]) {
            letters.push_back(scan.letters[i]);
        }
    }
    return py::str(letters);
}

// The names of the results of a call with these inputs, from the first line of its input split
// as a record is (the command's --header names), as bytes; none where the line is unreadable.
py::list headerNames(const py::sequence& args) {
    std::vector<cli::Input> inputs = inputsOf(args);
    std::vector<std::string> names;
    {
        py::gil_scoped_release released;
        std::lock_guard<std::mutex> lock(callLock);
        if (loadedModule == nullptr) {
            throw std::runtime_error(NoModuleLoaded);
        }
        names = cli::headerNames(inputs, callAgain());
    }
    py::list list;
    for (const std::string& name : names) {
        list.append(py::bytes(name));
    }
    return list;
}

void load(const std::string& path) {
    py::gil_scoped_release released;
    std::lock_guard<std::mutex> lock(callLock);
    auto module = std::make_unique<veskar::Module>(path);
    loadedModule = std::move(module);
}

// The best wall time in seconds of `repeat` calls made in C++ alone (inputs built, the call, its
// outputs released), in this process and with this module: the benchmark's measure of what a
// Python read costs above the call itself.
double timeCall(const py::sequence& args, int nargout, int repeat) {
    std::vector<cli::Input> inputs = inputsOf(args);
    py::gil_scoped_release released;
    std::lock_guard<std::mutex> lock(callLock);
    double best = std::numeric_limits<double>::infinity();
    for (int i = 0; i < repeat; ++i) {
        auto start = std::chrono::steady_clock::now();
        callModule(inputs, nargout);
        std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count());
    }
    return best;
}

}  // namespace

PYBIND11_MODULE(_core, module) {
    module.doc() = "The compiled part of pelmora: loads the extension module and makes calls.";
    module.def("load", &load, py::arg("path"),
               "Loads the extension module at path (replacing one loaded before).");
    module.def("call", &call, py::arg("args"), py::arg("nargout"), py::arg("encoding"),
               py::arg("automatic_format"), py::arg("threads") = py::none(),
               "Makes one call (threads: the host's threads for it); returns (outputs, "
               "warnings, error).");
    module.def("unskipped_letters", &unskippedLetters, py::arg("format"),
               "The letters of a format's unskipped conversions, or None when it is badly formed.");
    module.def("header_names", &headerNames, py::arg("args"),
               "The names of a call's results from the first line of its input, as bytes.");
    module.def("time_call", &timeCall, py::arg("args"), py::arg("nargout"), py::arg("repeat"),
               "The best time in seconds of repeat calls made in C++ alone (for the benchmark).");
    module.attr("VERSION") = PELMORA_VERSION;
    // Texts and letters the Python half shares with the command and the extension.
    module.attr("HINT_PREFIX") = cli::HintPrefix;
    module.attr("NOTE_FILE_REASON") = cli::NoteFileReason;
    module.attr("NO_SUCH_FILE") = pelmora::NoSuchFile.id;
    module.attr("INTEGER_LETTERS") = std::string{pelmora::kindOf(pelmora::Integer).letter,
                                                 pelmora::kindOf(pelmora::UnsignedInteger).letter};
#ifdef PELMORA_BUILT_MODULE
    module.attr("BUILT_MODULE") = PELMORA_BUILT_MODULE;
#else
    module.attr("BUILT_MODULE") = "";
#endif
}
