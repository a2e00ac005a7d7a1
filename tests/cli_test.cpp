// The pelmora command, run as a user runs it: the classification of command-line inputs, the
// number of outputs it requests, the call form and its request checks, each way of showing a
// result, warnings, errors, exit statuses and the finding of the module.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <winerror.h>
#endif

#include "pelmora/messages.h"
#include "tests/support/call_support.h"
#include "tests/support/compression.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

// Runs the built pelmora command as a child process and checks what a user sees of it: exit
// status, standard output and standard error. runCommand puts the stdin text in a temporary file,
// sends both output streams to files and returns them as an Outcome; runPiped does the same with a
// pipe as stdin. Plain checks are rows for expectRuns, and tests that vary the program, module,
// environment or limits call the runners themselves. Status 0 is success, 1 an error of the call,
// 2 bad usage and 3 a failure of the command's own, such as a module it cannot load.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Binary mode keeps CR LF pairs and the byte 26 as the command wrote them on Windows too. A file
// that cannot be opened gives an empty string, since the stream iterator then starts at its end.
std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Runs the built command with the arguments and stdin text. PELMORA_MODULE is removed from its
// environment unless moduleVariable is given.
Outcome runCommand(const std::vector<std::string>& args, const std::string& input = {},
                   const std::optional<std::string>& moduleVariable = std::nullopt,
                   const std::string& command = PELMORA_CLI_PATH,
                   const std::optional<std::string>& stdoutPath = std::nullopt,
                   std::optional<std::uint64_t> addressSpaceLimit = std::nullopt) {
    // Standard input is a regular file here, so the command can seek in it and read its start
    // twice. Tests of input that cannot be read again use runPiped.
    std::string inPath = support::tempFile(input);
    std::string outPath = stdoutPath.value_or(support::tempFile(""));
    std::string errPath = support::tempFile("");
    Outcome run;
    // The values are positional. The variable after the name PELMORA_MODULE is removed when
    // moduleVariable is empty and set otherwise. The nullopt before the memory limit is the place
    // of piped input, which runPiped fills.
    run.status = support::runProgram({command, args, inPath, outPath, errPath, "PELMORA_MODULE",
                                      moduleVariable, std::nullopt, addressSpaceLimit});
    // A path given by the test is not read back: it can be a device such as /dev/full, which
    // yields zero bytes without end when read.
    run.out = stdoutPath ? std::string() : readFile(outPath);
    run.err = readFile(errPath);
    return run;
}

// One run and its exact result. `args` leaves out the program name, and both output texts are
// compared whole, so an empty `err` means that nothing at all may appear on standard error.
struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;  // stdin
    int status;
    std::string out;
    std::string err;
};

// Runs the rows in order, each in a process of its own with the module the command finds by
// itself. The checks are EXPECT, so one failing row reports its status and both texts and the
// later rows still run; the trace adds the row's name to each failure.
void expectRuns(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome run = runCommand(c.args, c.input);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
}

// The form of a usage error: the command's name, the reason and a pointer to --help. In the tables
// it goes with status 2 and an empty standard output.
std::string usageError(const std::string& text) {
    return "pelmora: " + text + "\nTry 'pelmora --help' for more information.\n";
}

// Takes the id from the module's message table and the text from the caller, for messages with a
// part that varies. UnknownOption, for example, is checked with the text "Unknown option
// 'delimiters'." filled in.
std::string callError(const pelmora::ErrorText& error, const std::string& text) {
    return "Error (" + std::string(error.id) + "): " + text + "\n";
}
// For messages whose text is fixed: the table's own text is the expected one, so a rewording there
// does not break these rows.
std::string callError(const pelmora::ErrorText& error) {
    return callError(error, error.text);
}

// The JSON of a failed call; `after` is what follows the message in the error object: its
// "note" and "hints" as JSON members.
std::string jsonError(const pelmora::ErrorText& error, const std::string& text,
                      const std::string& after = "") {
    // `text` and `after` go in unescaped, so the caller writes them as JSON: a backslash before an
    // n in the message has to arrive here as two backslashes. The warnings list is fixed as empty,
    // so this suits only failed calls that show no warnings.
    return R"({"error":{"id":")" + std::string(error.id) + R"(","message":")" + text + "\"" +
           after +
           R"(},"warnings":[]})"
           "\n";
}

// With an empty name this gives the examples folder itself, ending in a slash. Other tests use
// that as a directory where a file is expected and as the folder to run shell calls in.
std::string example(const char* name) {
    return std::string(PELMORA_SOURCE_DIR) + "/examples/" + name;
}

// The inputs of the human form, seen through --request: which argument becomes which array,
// and how many outputs are requested when -n is not given.
TEST(CommandLine, ArgumentsBecomeTheInputsOfTheCall) {
    // --request prints the call as JSON, so the conversion of each word can be read off. 1e400 is
    // a number too large for a double and becomes Inf, -0 keeps its sign, [] is an empty array and
    // an empty word an empty text. In the second row the word -- is consumed as the end of the
    // flags, which is why it is absent from the result and --5 can follow it as a text.
    expectRuns({
        {"numbers, specials and texts",
         {"--request", "string", "3", "-1", "2.5", "1e3", "+4", ".5", "-0", "Inf", "-Inf", "NaN",
          "[]", "", "1e400"},
         "",
         0,
         R"({"nargout":1,"args":["string",3,-1,2.5,1000,4,0.5,-0,{"double":"Inf"},)"
         R"({"double":"-Inf"},{"double":"NaN"},[],"",{"double":"Inf"}]})"
         "\n",
         ""},
        {"what is not a whole decimal number stays text",
         {"--request", "string", "x", "%s", " 3", "3 ", "0x10", "inf", "nan", "infinity", "1e",
          "1.2.3", "+", ".", "--", "--5", "3,5", "Inf2"},
         "",
         0,
         R"({"nargout":1,"args":["string","x","%s"," 3","3 ","0x10","inf","nan","infinity",)"
         R"("1e","1.2.3",)"
         R"("+",".","--5","3,5","Inf2"]})"
         "\n",
         ""},
        {"bytes of a text pass as code points",
         {"--request", "string", "caf\xe9\t\"q\"\\\x01"},
         "",
         0,
         "{\"nargout\":1,\"args\":[\"string\",\"caf\xc3\xa9\\t\\\"q\\\"\\\\\\u0001\"]}\n",
         ""},
        {"after -- a leading dash is an input",
         {"--request", "--", "string", "-x"},
         "",
         0,
         R"({"nargout":1,"args":["string","-x"]})"
         "\n",
         ""},
        {"an explicit count wins",
         {"--request", "-n", "0", "string", "1", "%d%d"},
         "",
         0,
         R"({"nargout":0,"args":["string",1,"%d%d"]})"
         "\n",
         ""},
        {"the --nargout=N spelling",
         {"--request", "--nargout=7", "string", "1"},
         "",
         0,
         R"({"nargout":7,"args":["string",1]})"
         "\n",
         ""},
    });
}

// The default count is the number of fields in the format that are not skipped. It can be 0 for a
// format with only skipped fields or literals, and it is 1 when there is no format, an empty one
// or one that is not well formed.
TEST(CommandLine, DefaultOutputCountFollowsTheFormat) {
    struct Row {
        const char* name;
        std::vector<std::string> inputs;
        int nargout;
    };
    // In "%*d,%s%%" the first field is skipped and the last pair is a literal percent sign, which
    // leaves 1. In "%-5.2*3d%10.3f%.f%-8d" the star skips the first of four fields, which leaves
    // 3. A ] straight after [ or [^ belongs to the set, so "%[]abc]%[^]x]" is two whole fields.
    // "%d%x" has a good first field but is malformed as a whole and falls back to 1.
    const std::vector<Row> rows = {
        {"no format", {"string", "1 2"}, 1},
        {"empty format", {"string", "1 2", ""}, 1},
        {"empty double format", {"string", "1 2", "[]"}, 1},
        {"numeric format input", {"string", "1 2", "3"}, 1},
        {"two fields", {"string", "1 2", "%d%f"}, 2},
        {"skipped and literal", {"string", "1 2", "%*d,%s%%"}, 1},
        {"every conversion letter", {"string", "x", "%d%u%f%n%c%s%q%[ab]%[^,]"}, 9},
        {"modifiers in any order", {"string", "x", "%-5.2*3d%10.3f%.f%-8d"}, 3},
        {"set starting with ]", {"string", "x", "%[]abc]%[^]x]"}, 2},
        {"only skipped", {"string", "x", "%*d"}, 0},
        {"only a literal percent", {"string", "x", "%%d"}, 0},
        {"escaped backslash before a field", {"string", "x", "\\\\%d"}, 1},
        {"unknown letter", {"string", "x", "%d%x"}, 1},
        {"percent at the end", {"string", "x", "%d%"}, 1},
        {"unclosed set", {"string", "x", "%d%[abc"}, 1},
        {"space inside a conversion", {"string", "x", "% d%d"}, 1},
        {"upper-case letter", {"string", "x", "%D"}, 1},
        {"recycle count and options after", {"string", "x", "%d%s", "2", "bufsize", "9"}, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = {"--request"};
        args.insert(args.end(), row.inputs.begin(), row.inputs.end());
        Outcome run = runCommand(args);
        // Some rows hold formats that a call would refuse, such as %D. --request shows them with
        // status 0 all the same, because the count has to be settled without the module judging
        // the format.
        ASSERT_EQ(run.status, 0);
        // The comma after the number makes the comparison exact: without it an expected 1 would
        // also match a count of 10.
        std::string prefix = "{\"nargout\":" + std::to_string(row.nargout) + ",";
        EXPECT_EQ(run.out.substr(0, prefix.size()), prefix);
    }
}

// Bad usage gives status 2, one message and nothing on standard output. The limits are tried at or
// beyond their edges: 65536 outputs, 0 threads and 1000000000000000 rows are each one step outside
// the range. 18446744073709551617 is 2 to the 64th plus 1 and would turn into 1 if the digits were
// gathered in a 64-bit integer that wraps, so it has to be refused by its digits and not by its
// wrapped value.
TEST(CommandLine, BadUsageExitsWithStatusTwo) {
    // A flag that needs a value takes the next word even when that begins with a dash: --tail
    // followed by -1 is a bad row count, not an unknown flag. The option names of the extension
    // get a message of their own when written as flags, both alone and with a value attached,
    // since a plain "unknown option" would hide the right form.
    expectRuns({
        {"no inputs", {}, "", 2, "", usageError("missing SOURCE and TEXT (see --help)")},
        {"flags but no inputs",
         {"--json"},
         "",
         2,
         "",
         usageError("missing SOURCE and TEXT (see --help)")},
        {"unknown flag",
         {"--frobnicate", "string", "1"},
         "",
         2,
         "",
         usageError("unknown option '--frobnicate' (an input that begins with '-' goes after "
                    "'--')")},
        {"an unknown flag after the operands",
         {"string", "1", "%d", "-x"},
         "",
         2,
         "",
         usageError("unknown option '-x' (an input that begins with '-' goes after '--')")},
        {"an option of the extension written as a flag",
         {"--bufsize", "200", "f"},
         "",
         2,
         "",
         usageError("'--bufsize' is not a flag; give the option as the pair 'bufsize VALUE' "
                    "after the format")},
        {"the same with its value attached",
         {"f", "--returnonerror=1"},
         "",
         2,
         "",
         usageError("'--returnonerror=1' is not a flag; give the option as the pair "
                    "'returnonerror VALUE' after the format")},
        {"flag without its value", {"-n"}, "", 2, "", usageError("option '-n' needs a value")},
        {"module without its value",
         {"--module"},
         "",
         2,
         "",
         usageError("option '--module' needs a value")},
        {"count not a number",
         {"-n", "two", "string", "1"},
         "",
         2,
         "",
         usageError("the number of outputs must be an integer from 0 to 65535, not 'two'")},
        {"count too large",
         {"-n", "65536", "string", "1"},
         "",
         2,
         "",
         usageError("the number of outputs must be an integer from 0 to 65535, not '65536'")},
        {"negative count",
         {"--nargout=-1", "string", "1"},
         "",
         2,
         "",
         usageError("the number of outputs must be an integer from 0 to 65535, not '-1'")},
        {"thread count zero",
         {"--threads", "0", "string", "1"},
         "",
         2,
         "",
         usageError("the number of threads must be a whole number from 1 to 1024, not '0'")},
        {"thread count not a number",
         {"--threads=many", "string", "1"},
         "",
         2,
         "",
         usageError("the number of threads must be a whole number from 1 to 1024, not 'many'")},
        {"two display modes",
         {"--json", "--csv", "string", "1"},
         "",
         2,
         "",
         usageError("only one of --json, --summary, --csv, --table and --request can be given")},
        {"a table and a summary",
         {"--table", "--summary", "string", "1"},
         "",
         2,
         "",
         usageError("only one of --json, --summary, --csv, --table and --request can be given")},
        {"rows limited for another view",
         {"--csv", "--head", "3", "string", "1"},
         "",
         2,
         "",
         usageError("--head and --tail go with --table")},
        {"row count not a number",
         {"--tail", "-1", "string", "1"},
         "",
         2,
         "",
         usageError("the number of rows must be a whole number from 0 to 999999999999999, not "
                    "'-1'")},
        {"row count one beyond the most",
         {"--head", "1000000000000000", "string", "1"},
         "",
         2,
         "",
         usageError("the number of rows must be a whole number from 0 to 999999999999999, not "
                    "'1000000000000000'")},
        {"row count beyond 64 bits",
         {"--tail=18446744073709551617", "string", "1"},
         "",
         2,
         "",
         usageError("the number of rows must be a whole number from 0 to 999999999999999, not "
                    "'18446744073709551617'")},
        {"unknown help topic",
         {"--help=flags"},
         "",
         2,
         "",
         usageError("no help topic 'flags'; the topics are options, formats and all")},
        {"option flag without its value",
         {"-H"},
         "",
         2,
         "",
         usageError("option '-H' needs a value")},
        {"call with inputs",
         {"--call", "string", "1"},
         "",
         2,
         "",
         usageError("--call reads its inputs from stdin and takes none on the command line")},
        {"call with a display mode",
         {"--call", "--summary"},
         "",
         2,
         "",
         usageError("--call takes the number of outputs from the request and always prints "
                    "JSON; -n, the option flags, --each, --header, --json, --summary, --csv, "
                    "--table, --head, --tail and --request do not apply")},
        {"call with --each",
         {"--call", "--each"},
         "",
         2,
         "",
         usageError("--call takes the number of outputs from the request and always prints "
                    "JSON; -n, the option flags, --each, --header, --json, --summary, --csv, "
                    "--table, --head, --tail and --request do not apply")},
        {"call with an option flag",
         {"--call", "-d", ","},
         "",
         2,
         "",
         usageError("--call takes the number of outputs from the request and always prints "
                    "JSON; -n, the option flags, --each, --header, --json, --summary, --csv, "
                    "--table, --head, --tail and --request do not apply")},
    });
}

TEST(CommandLine, HelpAndVersion) {
    // Both spellings must give the same page, and the operands after the flag do not start a call:
    // help alone is printed, with status 0.
    for (const char* flag : {"--help", "-h"}) {
        SCOPED_TRACE(flag);
        Outcome run = runCommand({flag, "string", "x"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        std::istringstream lines(run.out);
        std::string first;
        std::getline(lines, first);
        EXPECT_EQ(first, "Usage: pelmora [FLAGS] SOURCE TEXT [FORMAT [RECYCLE]] [PARAM VALUE]...");
        std::vector<std::string> commands;
        bool inExamples = false;
        // Collects the commands of the Examples section. The section starts after its title and
        // ends at the next line that is neither empty nor indented. Lines indented by four spaces
        // are commands; other lines within the section are passed over.
        for (std::string line; std::getline(lines, line);) {
            if (line == "Examples:") {
                inExamples = true;
            } else if (inExamples && !line.empty() && line[0] != ' ') {
                break;
            } else if (inExamples && line.starts_with("    ")) {
                commands.push_back(line);
            }
        }
        // Adding or removing an example in the help changes this number.
        EXPECT_EQ(commands.size(), 7u);
    }
    Outcome version = runCommand({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.err, "");
    std::size_t firstEnd = version.out.find('\n');
    // Stops here when there is no line break, because firstEnd is used as a position in the checks
    // that follow.
    ASSERT_NE(firstEnd, std::string::npos);
    EXPECT_EQ(version.out.substr(0, 8), "pelmora ");
    // The name and its space take 8 characters. From there the first character that is neither a
    // digit nor a dot has to be the line break, so no suffix can follow the version number, while
    // the number itself is left open.
    EXPECT_EQ(version.out.find_first_not_of("0123456789.", 8), firstEnd);
    // The second line names the module the command would use. It is compared in absolute,
    // normalized form, since the path built into the test may be relative or contain dot segments.
    EXPECT_EQ(
        version.out.substr(firstEnd + 1),
        "module: " + std::filesystem::absolute(PELMORA_MODULE_PATH).lexically_normal().string() +
            "\n");
    // The path does not exist, yet it is printed: --version names the module without loading it.
    // The first line is the same in both runs, so firstEnd still marks where the second begins.
    Outcome named = runCommand({"--module", "/nonexistent-pelmora-dir/m", "--version"});
    EXPECT_EQ(named.out.substr(firstEnd + 1), "module: /nonexistent-pelmora-dir/m\n");
}

// Joins `times` copies of the text; zero copies give an empty string.
std::string repeated(const std::string& text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) {
        result += text;
    }
    return result;
}

// Wraps the number 1 in `depth` cells: nested(2) is {"cell":[{"cell":[1]}]}. It is used to go past
// the nesting limit of a request.
std::string nested(int depth) {
    return repeated(R"({"cell":[)", depth) + "1" + repeated("]}", depth);
}

// Malformed requests end with status 2 and no output, and the reason names the first thing wrong.
// The order is fixed: a text that is not JSON, then an unknown key, then a bad "nargout", then the
// arguments from left to right. Rows with two faults pin that order, wherever the keys stand in
// the text.
TEST(CallForm, MalformedRequestsAreUsageErrors) {
    const char* args = R"(,"args":[)";
    // Puts the text between the brackets of "args" as it stands, so one row can give several
    // arguments, or one that is no valid argument at all. The std::string at the front is needed
    // because two string literals held as pointers cannot be added.
    auto request = [&](const std::string& arg) {
        return std::string(R"({"nargout":1)") + args + arg + "]}";
    };
    // Positions count from 1 and a dot goes one cell deeper: 2.2.1 is the first element of the
    // second element of argument 2. In the nesting row, 64 steps after argument 1 name the 65th
    // cell. The text ending in a -0 is 25 characters long, so the parser must report its end at
    // column 26; a -0 rewritten before parsing would move that column.
    expectRuns({
        {"not JSON",
         {"--call"},
         "nonsense",
         2,
         "",
         usageError("malformed request: [json.exception.parse_error.101] parse error at line 1, "
                    "column 2: syntax error while parsing value - invalid literal; last read: "
                    "'no'")},
        {"not an object",
         {"--call"},
         "[1]",
         2,
         "",
         usageError("the request must be a JSON object")},
        {"unknown key",
         {"--call"},
         R"({"nargout":1,"args":[],"nargs":2})",
         2,
         "",
         usageError("unknown key 'nargs' in the request")},
        {"no nargout",
         {"--call"},
         R"({"args":[]})",
         2,
         "",
         usageError("the request needs \"nargout\"")},
        {"fractional nargout",
         {"--call"},
         R"({"nargout":1.5,"args":[]})",
         2,
         "",
         usageError("\"nargout\" must be an integer from 0 to 65535")},
        {"negative nargout",
         {"--call"},
         R"({"nargout":-1,"args":[]})",
         2,
         "",
         usageError("\"nargout\" must be an integer from 0 to 65535")},
        {"nargout as text",
         {"--call"},
         R"({"nargout":"1","args":[]})",
         2,
         "",
         usageError("\"nargout\" must be an integer from 0 to 65535")},
        {"args not an array",
         {"--call"},
         R"({"nargout":1,"args":"x"})",
         2,
         "",
         usageError("the request needs \"args\", an array")},
        {"character above 255",
         {"--call"},
         request(R"("string","a\u0100")"),
         2,
         "",
         usageError("argument 2: a character above U+00FF cannot be passed")},
        {"text in a double array",
         {"--call"},
         request(R"([1,"x"])"),
         2,
         "",
         usageError("argument 1: a double array holds only numbers, \"NaN\", \"Inf\" and "
                    "\"-Inf\"")},
        {"bad special double",
         {"--call"},
         request(R"({"double":"nan"})"),
         2,
         "",
         usageError("argument 1: \"double\" must be \"NaN\", \"Inf\", \"-Inf\" or a number")},
        {"int32 out of range",
         {"--call"},
         request(R"({"class":"int32","value":2147483648})"),
         2,
         "",
         usageError("argument 1: an int32 value must be a whole number from -2147483648 to "
                    "2147483647")},
        {"int32 with a fraction",
         {"--call"},
         request(R"({"class":"int32","value":1.5})"),
         2,
         "",
         usageError("argument 1: an int32 value must be a whole number from -2147483648 to "
                    "2147483647")},
        {"logical as number",
         {"--call"},
         request(R"({"class":"logical","value":1})"),
         2,
         "",
         usageError("argument 1: a logical value must be true or false")},
        {"unknown class",
         {"--call"},
         request(R"({"class":"single","value":1})"),
         2,
         "",
         usageError("argument 1: \"class\" must be \"int32\" or \"logical\"")},
        {"complex of one part",
         {"--call"},
         request(R"({"complex":[1]})"),
         2,
         "",
         usageError("argument 1: \"complex\" must be [RE, IM], two numbers")},
        {"cell not an array",
         {"--call"},
         request(R"({"cell":1})"),
         2,
         "",
         usageError("argument 1: \"cell\" must be an array of arguments")},
        {"bad element inside a cell",
         {"--call"},
         request(R"("x",{"cell":["a",null]})"),
         2,
         "",
         usageError("argument 2.2: not a string, number, array or one of the objects "
                    "{\"double\": ...}, {\"class\": ..., \"value\": ...}, {\"complex\": ...}, "
                    "{\"cell\": ...}")},
        {"an unknown key comes before a bad count",
         {"--call"},
         R"({"nargout":1.5,"zz":1,"args":[],"nz":[1]})",
         2,
         "",
         usageError("unknown key 'nz' in the request")},
        {"a bad count comes before a bad argument",
         {"--call"},
         R"({"args":[null],"nargout":[1]})",
         2,
         "",
         usageError("\"nargout\" must be an integer from 0 to 65535")},
        {"an object of more keys is no cell, whatever its elements",
         {"--call"},
         request(R"({"cell":[null],"x":1})"),
         2,
         "",
         usageError("argument 1: not a string, number, array or one of the objects "
                    "{\"double\": ...}, {\"class\": ..., \"value\": ...}, {\"complex\": ...}, "
                    "{\"cell\": ...}")},
        {"a nested array in a double array",
         {"--call"},
         request(R"(1,[1,[2,{"a":3}]])"),
         2,
         "",
         usageError("argument 2: a double array holds only numbers, \"NaN\", \"Inf\" and "
                    "\"-Inf\"")},
        {"complex of three parts",
         {"--call"},
         request(R"({"complex":[1,2,3]})"),
         2,
         "",
         usageError("argument 1: \"complex\" must be [RE, IM], two numbers")},
        {"the first bad argument is named",
         {"--call"},
         request(R"("a",{"cell":["b",{"cell":[true]}]},{"class":"x","value":1})"),
         2,
         "",
         usageError("argument 2.2.1: not a string, number, array or one of the objects "
                    "{\"double\": ...}, {\"class\": ..., \"value\": ...}, {\"complex\": ...}, "
                    "{\"cell\": ...}")},
        {"a malformed text with a -0 is shown as sent",
         {"--call"},
         R"({"nargout":-0,"args":[-0,)",
         2,
         "",
         usageError("malformed request: [json.exception.parse_error.101] parse error at line 1, "
                    "column 26: syntax error while parsing value - unexpected end of input; "
                    "expected '[', '{', or a literal")},
        {"cells nested too deeply",
         {"--call"},
         request(nested(70)),
         2,
         "",
         usageError("argument 1" + repeated(".1", 64) + ": cells nested too deeply")},
    });
}

// Three ways lead to the module, and a load error must tell which was used: a path from the
// environment adds "named by PELMORA_MODULE", while one from the flag does not. The call itself is
// valid, so status 3 comes from loading alone.
TEST(Module, FoundByFlagEnvironmentOrNextToTheCommand) {
    const std::string missing = "/nonexistent-pelmora-dir/pelmora.qelx64";
    Outcome byFlag = runCommand({"--module", missing, "string", "1"});
    EXPECT_EQ(byFlag.status, 3);
    EXPECT_EQ(byFlag.out, "");
    // The last part is the platform's own wording for a library that is not there, so a support
    // function supplies it and the rest is written out here.
    const std::string reason =
        "pelmora: cannot load the module " + missing + ": " + support::missingLibraryReason();
    EXPECT_EQ(byFlag.err, reason + "\n");

    Outcome byVariable = runCommand({"string", "1"}, "", missing);
    EXPECT_EQ(byVariable.status, 3);
    EXPECT_EQ(byVariable.out, "");
    EXPECT_EQ(byVariable.err, reason + " (named by PELMORA_MODULE)\n");

    // The flag wins over the variable, and the variable over the module next to the command.
    Outcome flagFirst = runCommand({"--module", PELMORA_MODULE_PATH, "string", "5 6"}, "", missing);
    EXPECT_EQ(flagFirst.status, 0);
    EXPECT_EQ(flagFirst.out, "Output 1: double 1x2\n5 6\n");
    // The working module is now named by the variable, which shows that the variable is used for
    // loading and not only quoted in errors.
    Outcome variable = runCommand({"string", "5 6"}, "", PELMORA_MODULE_PATH);
    EXPECT_EQ(variable.status, 0);
    EXPECT_EQ(variable.out, "Output 1: double 1x2\n5 6\n");
}

// The default view prints a heading with class and size for each output and then one line per row.
// Warnings and errors go to standard error, and only an error changes the status to 1. An output
// without rows has its heading only, and an output the call did not fill is shown as unset.
TEST(HumanForm, ShowsEachOutputWithItsClassAndSize) {
    // The byte E9 alone is not valid UTF-8, yet it has to come out as it went in. A warning is
    // printed before an error of the same call, as the row with bufsize 2 and headerlines -1
    // shows. The row with -n 1 and two fields fails because the explicit count disagrees with the
    // format, which the default count would not.
    expectRuns({
        {"double columns",
         {"string", "1,2\n3,4\n", "%f%f", "delimiter", ","},
         "",
         0,
         "Output 1: double 2x1\n1\n3\nOutput 2: double 2x1\n2\n4\n",
         ""},
        {"automatic matrix, row by row",
         {"string", "1 2 3\n4 5 6\n"},
         "",
         0,
         "Output 1: double 2x3\n1 2 3\n4 5 6\n",
         ""},
        {"cell of texts and char matrix",
         {"string", "ab xy1\ncd zw2\n", "%s%2c%f"},
         "",
         0,
         "Output 1: cell 2x1\nab\ncd\nOutput 2: char 2x2\nxy\nzw\nOutput 3: double 2x1\n1\n2\n",
         ""},
        {"bytes shown as they are",
         {"string", "caf\xc3\xa9 \xe9t\xe9", "%s%s"},
         "",
         0,
         "Output 1: cell 1x1\ncaf\xc3\xa9\nOutput 2: cell 1x1\n\xe9t\xe9\n",
         ""},
        {"unset slots",
         {"-n", "3", "string", "1 2\n3 4\n"},
         "",
         0,
         "Output 1: double 2x2\n1 2\n3 4\nOutput 2: unset\nOutput 3: unset\n",
         ""},
        {"empty outputs",
         {"string", "", "%d%s"},
         "",
         0,
         "Output 1: double 0x1\nOutput 2: cell 0x1\n",
         ""},
        {"numbers in shortest form",
         {"string", "0.1 1e300 -0 123456789012 2.5e-8", "%f"},
         "",
         0,
         "Output 1: double 5x1\n0.1\n1e+300\n-0\n123456789012\n2.5e-08\n",
         ""},
        {"recycle count",
         {"string", "1\n2\n3\n", "%d", "2"},
         "",
         0,
         "Output 1: double 2x1\n1\n2\n",
         ""},
        {"warning on stderr, call goes on",
         {"string", "1,2", "%d%d", "delimiter", ",", "whitespace", " ,"},
         "",
         0,
         "Output 1: double 1x1\n1\nOutput 2: double 1x1\n2\n",
         "Warning: " + std::string(pelmora::CharacterInWhitespaceAndDelimiter.text) + " [" +
             pelmora::CharacterInWhitespaceAndDelimiter.id + "]\n"},
        {"error on stderr with status 1",
         {"-n", "1", "string", "1 2", "%d%d"},
         "",
         1,
         "",
         callError(pelmora::IncorrectNumberOfOutputs)},
        {"warning then error",
         {"string", "x", "%d", "bufsize", "2", "headerlines", "-1"},
         "",
         1,
         "",
         "Warning: " + std::string(pelmora::BufferTooSmall.text) + " [" +
             pelmora::BufferTooSmall.id + "]\n" + callError(pelmora::InvalidHeaderLines)},
        {"error of a missing file",
         {"file", "/nonexistent-pelmora-dir/x.txt"},
         "",
         1,
         "",
         callError(pelmora::NoSuchFile) +
             "pelmora: cannot open '/nonexistent-pelmora-dir/x.txt': No such file or directory\n"},
    });
}

// The three other views of the same kinds of output. JSON keeps matrices in column order, while
// CSV writes them row by row. A failed call in JSON puts its error on standard output and leaves
// standard error empty, but keeps status 1, so a program reading the output sees one JSON object
// either way.
TEST(HumanForm, JsonSummaryAndCsv) {
    // NaN is counted but left out of the other figures: from 1, NaN and -4.5 the sum is -3.5 and
    // the mean -1.75, divided by 2 and not 3. With no number left, min, max and mean are a dash
    // and the sum is 0. Adding 1e100, 1, -1e100 and 1e-300 plainly from left to right would lose
    // the 1; the expected sum of 1 and mean of 0.25 need the rounding error to be carried along.
    expectRuns({
        {"json of every output kind",
         {"--json", "string", "ab xy1\n", "%s%2c%f"},
         "",
         0,
         R"({"outputs":[{"class":"cell","size":[1,1],"data":["ab"]},)"
         R"({"class":"char","size":[1,2],"rows":["xy"]},)"
         R"({"class":"double","size":[1,1],"data":[1]}],"warnings":[]})"
         "\n",
         ""},
        {"json of special numbers",
         {"--json", "string", "Inf -Inf NaN 0.5", "%f"},
         "",
         0,
         R"({"outputs":[{"class":"double","size":[4,1],"data":["Inf","-Inf","NaN",0.5]}],)"
         R"("warnings":[]})"
         "\n",
         ""},
        {"json of a matrix in column order",
         {"--json", "string", "1 2 3\n4 5 6\n"},
         "",
         0,
         R"({"outputs":[{"class":"double","size":[2,3],"data":[1,4,2,5,3,6]}],"warnings":[]})"
         "\n",
         ""},
        {"json of bytes as code points",
         {"--json", "string", "\xe9\x01 x", "%s%s"},
         "",
         0,
         "{\"outputs\":[{\"class\":\"cell\",\"size\":[1,1],\"data\":[\"\xc3\xa9\\u0001\"]},"
         "{\"class\":\"cell\",\"size\":[1,1],\"data\":[\"x\"]}],\"warnings\":[]}\n",
         ""},
        {"json of a warning",
         {"--json", "string", "7\n", "%d", "bufsize", "2"},
         "",
         0,
         R"({"outputs":[{"class":"double","size":[1,1],"data":[7]}],"warnings":[{"id":")" +
             std::string(pelmora::BufferTooSmall.id) + R"(","message":")" +
             pelmora::BufferTooSmall.text + "\"}]}\n",
         ""},
        {"json of an error, status 1",
         {"--json", "-n", "3", "string", "1 2", "%d%d"},
         "",
         1,
         jsonError(pelmora::IncorrectNumberOfOutputs, pelmora::IncorrectNumberOfOutputs.text),
         ""},
        {"summary read with threads",
         {"--summary", "--threads", "3", "string", "ab 1\nbcd NaN\ne -4.5\n", "%s%f"},
         "",
         0,
         "Output 1: cell 3x1, longest 3\n"
         "Output 2: double 3x1, NaN 1, min -4.5, max 1, mean -1.75, sum -3.5\n",
         ""},
        {"summary of doubles and texts",
         {"--summary", "string", "ab 1\nbcd NaN\ne -4.5\n", "%s%f"},
         "",
         0,
         "Output 1: cell 3x1, longest 3\n"
         "Output 2: double 3x1, NaN 1, min -4.5, max 1, mean -1.75, sum -3.5\n",
         ""},
        {"summary of all NaN and of a char matrix",
         {"--summary", "-n", "2", "string", "NaN xy", "%f%2c"},
         "",
         0,
         "Output 1: double 1x1, NaN 1, min -, max -, mean -, sum 0\nOutput 2: char 1x2, longest "
         "2\n",
         ""},
        {"summary with unset slots",
         {"--summary", "-n", "3", "string", "1 2"},
         "",
         0,
         "Output 1: double 1x2\n"
         "  column 1: NaN 0, min 1, max 1, mean 1, sum 1\n"
         "  column 2: NaN 0, min 2, max 2, mean 2, sum 2\n"
         "Output 2: unset\nOutput 3: unset\n",
         ""},
        {"csv side by side with quoting",
         {"--csv", "string", "a,1,\"x,y\"\nb,,\"say \"\"hi\"\"\"\n", "%s%f%q", "delimiter", ",",
          "emptyvalue", "NaN"},
         "",
         0,
         "a,1,\"x,y\"\nb,NaN,\"say \"\"hi\"\"\"\n",
         ""},
        {"csv keeps UTF-8 bytes",
         {"--csv", "string", "caf\xc3\xa9 1\n\xe9 2\n", "%s%d"},
         "",
         0,
         "caf\xc3\xa9,1\n\xe9,2\n",
         ""},
        {"csv of a matrix", {"--csv", "string", "1 2\n3 4\n"}, "", 0, "1,2\n3,4\n", ""},
        {"csv with different row counts",
         {"--csv", "string", "1 2\n3", "%f%f"},
         "",
         0,
         "1,2\n3,\n",
         "pelmora: the outputs have different row counts (output 1 has 2 rows, output 2 has 1); "
         "the missing cells are left empty\n"},
        {"csv with shorter double and cell outputs after a char matrix",
         {"--csv", "string", "ab 1 x\ncd", "%2c%f%s"},
         "",
         0,
         "ab,1,x\ncd,,\n",
         "pelmora: the outputs have different row counts (output 1 has 2 rows, output 2 has 1); "
         "the missing cells are left empty\n"},
        {"summary sum compensated for cancellation",
         {"--summary", "string", "1e100 1 -1e100 1e-300", "%f"},
         "",
         0,
         "Output 1: double 4x1, NaN 0, min -1e+100, max 1e+100, mean 0.25, sum 1\n",
         ""},
        {"summary of infinities",
         {"--summary", "string", "1 Inf 2\n-Inf Inf 3\n"},
         "",
         0,
         "Output 1: double 2x3\n"
         "  column 1: NaN 0, min -Inf, max 1, mean -Inf, sum -Inf\n"
         "  column 2: NaN 0, min Inf, max Inf, mean Inf, sum Inf\n"
         "  column 3: NaN 0, min 2, max 3, mean 2.5, sum 5\n",
         ""},
        {"summary of opposite infinities",
         {"--summary", "string", "Inf -Inf 1", "%f"},
         "",
         0,
         "Output 1: double 3x1, NaN 0, min -Inf, max Inf, mean NaN, sum NaN\n",
         ""},
        {"summary of no rows",
         {"--summary", "string", "", "%f"},
         "",
         0,
         "Output 1: double 0x1, NaN 0, min -, max -, mean -, sum 0\n",
         ""},
    });
}

// Checks that each form of argument in a JSON request arrives as the array it describes, judged by
// the result or by the error it causes. Unlike malformed requests, these calls reach the module,
// so a refusal has status 1 and is reported as JSON on standard output.
TEST(CallForm, EachInputKindReachesTheExtension) {
    // `args` is the inside of the argument list, already written as JSON and without its brackets.
    auto call = [](int nargout, const std::string& args) {
        return "{\"nargout\":" + std::to_string(nargout) + ",\"args\":[" + args + "]}";
    };
    // The result of a call with a single double output and no warnings. `size` and `data` are JSON
    // texts, which lets a row expect "-Inf" or -0 exactly as they must be printed.
    auto doubles = [](const std::string& size, const std::string& data) {
        return R"({"outputs":[{"class":"double","size":)" + size + R"(,"data":)" + data +
               R"(}],"warnings":[]})"
               "\n";
    };
    // A 1x2 double after the format is not taken as a recycle count but as an option name, hence
    // the error about a text. An int32 or logical option value is refused where a double is
    // wanted, which shows that the class was kept on the way. In the row with repeated keys the
    // first "args" holds an invalid argument, and it must cause no error because the later one
    // replaces it. The escaped quote before a -0 checks that the text is not taken to end there.
    expectRuns({
        {"texts and a format",
         {"--call"},
         call(2, R"("string","1 a\n2 b\n","%d%s")"),
         0,
         R"({"outputs":[{"class":"double","size":[2,1],"data":[1,2]},)"
         R"({"class":"cell","size":[2,1],"data":["a","b"]}],"warnings":[]})"
         "\n",
         ""},
        {"empty text is the automatic format",
         {"--call"},
         call(1, R"("string","1 2\n3 4\n","")"),
         0,
         doubles("[2,2]", "[1,3,2,4]"),
         ""},
        {"empty double is the automatic format",
         {"--call"},
         call(1, R"("string","1 2\n3 4\n",[])"),
         0,
         doubles("[2,2]", "[1,3,2,4]"),
         ""},
        {"number is the recycle count",
         {"--call"},
         call(1, R"("string","1\n2\n3\n","%d",2)"),
         0,
         doubles("[2,1]", "[1,2]"),
         ""},
        {"special double value",
         {"--call"},
         call(1, R"("string","1,,3","%f","delimiter",",","emptyvalue",{"double":"-Inf"})"),
         0,
         doubles("[3,1]", R"([1,"-Inf",3])"),
         ""},
        {"negative zero keeps its sign",
         {"--call"},
         call(1, R"("string",",","%f","delimiter",",","emptyvalue",-0)"),
         0,
         doubles("[1,1]", "[-0]"),
         ""},
        {"a -0 inside a text stays text",
         {"--call"},
         call(1, R"("string","a\"-0","%s")"),
         0,
         R"({"outputs":[{"class":"cell","size":[1,1],"data":["a\"-0"]}],"warnings":[]})"
         "\n",
         ""},
        {"nargout 0 gives one slot",
         {"--call"},
         call(0, R"("string","4","%d")"),
         0,
         doubles("[1,1]", "[4]"),
         ""},
        {"code points 0-255 are the bytes",
         {"--call"},
         call(1, R"("string","caf\u00e9","%s")"),
         0,
         "{\"outputs\":[{\"class\":\"cell\",\"size\":[1,1],\"data\":[\"caf\xc3\xa9\"]}],"
         "\"warnings\":[]}\n",
         ""},
        {"1x2 double is no recycle count",
         {"--call"},
         call(1, R"("string","1","%d",[1,2],"x")"),
         1,
         jsonError(pelmora::NotAString,
                   std::string(pelmora::LabelOption) + pelmora::NotAString.text),
         ""},
        {"int32 value",
         {"--call"},
         call(1, R"("string","1","%d","bufsize",{"class":"int32","value":3})"),
         1,
         jsonError(pelmora::NotScalarInteger,
                   std::string(pelmora::LabelBufsize) + pelmora::NotScalarInteger.text),
         ""},
        {"logical value",
         {"--call"},
         call(1, R"("string","1","%d","returnonerror",{"class":"logical","value":true})"),
         1,
         jsonError(pelmora::NotScalarInteger,
                   std::string(pelmora::LabelReturnOnError) + pelmora::NotScalarInteger.text),
         ""},
        {"complex value",
         {"--call"},
         call(1, R"("string","1","%d","emptyvalue",{"complex":[1,2]})"),
         1,
         jsonError(pelmora::NotScalarDouble,
                   std::string(pelmora::LabelEmptyValue) + pelmora::NotScalarDouble.text),
         ""},
        {"cell value",
         {"--call"},
         call(1, R"("string","1",{"cell":["%d"]})"),
         1,
         jsonError(pelmora::ThirdInputNotFormat, pelmora::ThirdInputNotFormat.text),
         ""},
        {"the last of a repeated key counts",
         {"--call"},
         R"({"nargout":7,"args":[{"x":1}],"nargout":1,"args":["string","5","%d"]})",
         0,
         doubles("[1,1]", "[5]"),
         ""},
        {"too few inputs",
         {"--call"},
         call(1, R"("string")"),
         1,
         jsonError(pelmora::NotEnoughInputs, pelmora::NotEnoughInputs.text,
                   R"(,"hints":["the text to read is missing: give it after 'string'"])"),
         ""},
    });
}

// A read large enough to cross the output buffer many times comes back whole and exact.
TEST(HumanForm, LargeResultsArriveWhole) {
    std::string text;
    double sum = 0;
    const int count = 300000;
    for (int i = 0; i < count; ++i) {
        // A quarter is exact in binary and the running sum stays far below 2 to the 53rd, so the
        // sum has no rounding error in any order of addition. The total is 44999925000 and the
        // mean 149999.75.
        text += std::to_string(i) + ".25\n";
        sum += i + 0.25;
    }
    std::string path = support::tempFile(text);
    Outcome display = runCommand({"file", path, "%f"});
    ASSERT_EQ(display.status, 0);
    // Each value's shortest form is the text it was read from, so below the heading the output has
    // to equal the input file byte for byte. A part lost or repeated at a buffer boundary would
    // show here.
    EXPECT_EQ(display.out, "Output 1: double " + std::to_string(count) + "x1\n" + text);
    Outcome summary = runCommand({"--summary", "file", path, "%f"});
    char expected[200];
    // The largest value is count - 1 with .25 after it, 299999.25. The other figures are computed
    // here, from the same sum that was gathered while the text was made.
    std::snprintf(expected, sizeof expected,
                  "Output 1: double %dx1, NaN 0, min 0.25, max %d.25, mean %.17g, sum %.17g\n",
                  count, count - 1, sum / count, sum);
    EXPECT_EQ(summary.out, expected);
}

// /dev/full accepts being opened and fails when written to. These outputs are short, so the
// failure may not show until buffered bytes are flushed; a command that checked only its earlier
// writes could end with status 0 and lose the output.
TEST(HumanForm, FailedWriteIsReported) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs /dev/full, a device whose writes fail, which Windows does not have";
#endif
    // One mode for each kind of text the command prints: a JSON result, a summary, the help page
    // and the request. The help page ignores the operands that follow it.
    for (const char* mode : {"--json", "--summary", "--help", "--request"}) {
        SCOPED_TRACE(mode);
        Outcome run =
            runCommand({mode, "string", "1 2"}, "", std::nullopt, PELMORA_CLI_PATH, "/dev/full");
        EXPECT_EQ(run.status, 3);
        EXPECT_EQ(run.err, "pelmora: cannot write the output\n");
    }
}

// A request larger than the memory the command may use ends in a message and status 3, not in
// an abort: the request is read without a document of it in memory.
TEST(CallForm, RequestBeyondTheMemoryLimitFailsCleanly) {
#if defined(_WIN32)
    GTEST_SKIP() << "limits the address space with setrlimit, which Windows does not have";
#elif defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the limit";
#endif
#endif
    // 256 MiB, as a limit on the address space and not on the memory in use, so the program's
    // libraries and mappings count toward it too.
    const std::uint64_t limit = std::uint64_t{256} << 20;
    // Builds a request whose fourth argument is one double array of that many ones. The request is
    // well formed at any length, so only its size separates the two runs.
    auto requestOf = [](int numbers) {
        std::string text = R"({"nargout":1,"args":["string","1 2","%d",[)";
        for (int i = 0; i < numbers; ++i) {
            text += i == 0 ? "1" : ",1";
        }
        return text + "]]}";
    };
    // The control run: under the same limit a small request still reaches the module, which
    // refuses the array because no value follows it as an option. Without this, the failure below
    // could come from the limit being too low for the command to start.
    Outcome small = runCommand({"--call"}, requestOf(1000), std::nullopt, PELMORA_CLI_PATH,
                               std::nullopt, limit);
    EXPECT_EQ(small.status, 1);
    EXPECT_EQ(small.out,
              jsonError(pelmora::ParameterWithoutValue, pelmora::ParameterWithoutValue.text));
    // 20,000,000 doubles take 160 MB for the values alone and the request text about 40 MB more,
    // so the array cannot be built up within the limit.
    Outcome large = runCommand({"--call"}, requestOf(20'000'000), std::nullopt, PELMORA_CLI_PATH,
                               std::nullopt, limit);
    // Nothing may be on standard output, not even the start of a JSON object, and the one line on
    // standard error replaces the usual usage text.
    EXPECT_EQ(large.status, 3);
    EXPECT_EQ(large.out, "");
    EXPECT_EQ(large.err, "pelmora: not enough memory for the request\n");
}

// A copy of the command with no module beside it falls back to the module of its build tree.
TEST(Module, CommandAwayFromTheBuildTreeUsesTheBuiltModule) {
    // tempFile supplies a path that is not in use; the suffix gives the folder a name of its own,
    // since the plain path already belongs to the temporary file.
    std::filesystem::path directory = support::tempFile("") + "-copy";
    std::filesystem::create_directories(directory / "bin");
    const std::filesystem::path command = PELMORA_CLI_PATH;
    std::filesystem::path copy = directory / "bin" / command.filename();
    // The libraries a Windows program needs lie beside it and go with it.
    for (const auto& entry : std::filesystem::directory_iterator(command.parent_path())) {
        // Takes the command itself and libraries with the extension .dll, and leaves other files
        // behind. The module therefore does not come along unless it has that extension.
        if (entry.path() == command || entry.path().extension() == ".dll") {
            std::filesystem::copy_file(entry.path(), directory / "bin" / entry.path().filename(),
                                       std::filesystem::copy_options::overwrite_existing);
        }
    }
    // The copied command runs with PELMORA_MODULE removed and no --module flag, so neither of the
    // two ways that come before the search can supply the module.
    Outcome run = runCommand({"string", "5 6"}, "", std::nullopt, copy.string());
    std::filesystem::remove_all(directory);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Output 1: double 1x2\n5 6\n");
    EXPECT_EQ(run.err, "");
}

// Files as the platform names and holds them: an absolute path in its own form (on Windows a
// drive letter and backslashes), bytes read unchanged whatever they are (CR LF, the byte 26 that
// ends a text-mode file on Windows), a path that does not exist, and an error raised inside the
// module that reaches the command through the host.
TEST(Files, PlatformPathsAndBytesReachTheCall) {
    // Makes the path absolute and turns its separators into the platform's own, which on Windows
    // changes slashes to backslashes.
    auto nativePath = [](const std::string& path) {
        return std::filesystem::absolute(path).make_preferred().string();
    };
    // Eight bytes, which %4c splits into two rows of four only when both CR LF pairs are kept.
    // Were CR LF read as a single line feed, the rows would no longer be the expected ones.
    const std::string crlf = nativePath(support::tempFile("ab\r\ncd\r\n"));
    const std::string control = nativePath(support::tempFile("1 a\x1a\n2 b\n"));
#if defined(_WIN32)
    // Makes sure that the path really has the form this test is about before it is passed on;
    // otherwise the rows could succeed without trying a drive letter or a backslash.
    ASSERT_EQ(crlf[1], ':');
    ASSERT_NE(crlf.find('\\'), std::string::npos);
#endif
    // The folder is missing as well as the file, and this test creates neither, so the path cannot
    // be opened.
    const std::string missing = nativePath(
        (std::filesystem::temp_directory_path() / "pelmora-no-such-dir" / "data.txt").string());
    expectRuns({
        {"CR LF line ends",
         {"--json", "file", crlf, "%4c"},
         "",
         0,
         R"({"outputs":[{"class":"char","size":[2,4],"rows":["ab\r\n","cd\r\n"]}],"warnings":[]})"
         "\n",
         ""},
        {"a byte 26 is data",
         {"--json", "file", control, "%d%s"},
         "",
         0,
         R"({"outputs":[{"class":"double","size":[2,1],"data":[1,2]},)"
         R"({"class":"cell","size":[2,1],"data":["a\u001a","b"]}],"warnings":[]})"
         "\n",
         ""},
        {"a file that does not exist",
         {"file", missing, "%d"},
         "",
         1,
         "",
         callError(pelmora::NoSuchFile) + "pelmora: cannot open '" + missing +
             "': No such file or directory\n"},
        {"an error raised in the module, its control byte shown on stderr",
         {"file", control, "%d%d"},
         "",
         1,
         "",
         callError(pelmora::TroubleReading,
                   "Trouble reading integer from file (row 1, field 2) ==> a?\\n")},
    });
}

// The example files of the documentation, shown as the documentation shows them.
TEST(Examples, DocumentedCommandsGiveTheDocumentedOutput) {
    // The expected texts repeat what the documentation shows, so a change to an example file has
    // to be made here and there too. In the survey, empty numeric fields become NaN through
    // emptyvalue, while the empty text at the start of the fifth row stays empty.
    expectRuns({
        {"readings with header lines and comments",
         {"file", example("readings.txt"), "%s%f%f", "headerlines", "2", "commentstyle", "shell"},
         "",
         0,
         "Output 1: cell 5x1\nR001\nR002\nR003\nR004\nR005\n"
         "Output 2: double 5x1\n12.4\n12.9\n13.5\n14\n-0.5\n"
         "Output 3: double 5x1\n1013.2\n1012.8\n1012.1\n1011.7\n1011.9\n",
         ""},
        {"survey with empty fields as CSV",
         {"--csv", "file", example("survey.csv"), "%s%d%f", "delimiter", ",", "headerlines", "1",
          "emptyvalue", "NaN"},
         "",
         0,
         "S01,34,7.5\nS02,NaN,6\nS03,51,NaN\nS04,28,8.25\n,45,5.5\nS06,39,9\n",
         ""},
        {"matrix by the automatic format",
         {"file", example("matrix.txt")},
         "",
         0,
         "Output 1: double 4x4\n1 2.5 -3 4.125\n5 6.5 7 -8\n9.75 10 11 12\n13 14 15.5 16\n",
         ""},
    });
}

// Runs the built command with its stdin a pipe that carries `input`, so that nothing can seek it.
Outcome runPiped(const std::vector<std::string>& args, const std::string& input) {
    // The captured output still goes to files, so a long output cannot block the child while the
    // parent is feeding its input.
    std::string outPath = support::tempFile("");
    std::string errPath = support::tempFile("");
    Outcome run;
    // The path for standard input is empty because the last value, the text for the pipe, takes
    // its place. PELMORA_MODULE is removed as in runCommand.
    run.status = support::runProgram(
        {PELMORA_CLI_PATH, args, "", outPath, errPath, "PELMORA_MODULE", std::nullopt, input});
    run.out = readFile(outPath);
    run.err = readFile(errPath);
    return run;
}

// --request prints one JSON object per call and ends it with a line break. With --each, several of
// these are joined to give the expected output.
std::string request(const std::string& json) {
    return json + "\n";
}

// '-' as the file name in the call --request shows: the system's name for standard input, or
// '-' itself on Windows, which has none and where the call is given a copy of its bytes.
#if defined(_WIN32)
const std::string shownStandardInput = "-";
#else
const std::string shownStandardInput = "/dev/stdin";
#endif

// Each short form is a plain rewrite: the call it makes, as --request shows it.
TEST(ShortForms, EachBecomesTheCallItStandsFor) {
    // A first word other than exactly "file" or "string" is a file name, so "file" is put in front
    // of it and 2024 stays a text. In the row with File, the x after it is then a format without
    // fields, hence nargout 0. Flag pairs come after the pairs among the operands. -d and -w keep
    // digits as text, while -H and -e make numbers of them. --head adds a recycle count only when
    // the call has none and --tail is absent, because the last rows cannot be known without
    // reading them all.
    expectRuns({
        {"a first operand that is no source word is a file name",
         {"--request", "data.csv"},
         "",
         0,
         request(R"({"nargout":1,"args":["file","data.csv"]})"),
         ""},
        {"with a format and a recycle count",
         {"--request", "data.csv", "%s%f", "3"},
         "",
         0,
         request(R"({"nargout":2,"args":["file","data.csv","%s%f",3]})"),
         ""},
        {"a file name that looks like a number stays a name",
         {"--request", "2024", "%d"},
         "",
         0,
         request(R"({"nargout":1,"args":["file","2024","%d"]})"),
         ""},
        {"source words are compared exactly",
         {"--request", "File", "x"},
         "",
         0,
         request(R"({"nargout":0,"args":["file","File","x"]})"),
         ""},
        {"an option name after the file name means the automatic format",
         {"--request", "file", "F", "delimiter", ",", "headerlines", "1"},
         "",
         0,
         request(R"({"nargout":1,"args":["file","F","","delimiter",",","headerlines",1]})"),
         ""},
        {"an option name after a text means the automatic format",
         {"--request", "string", "1 2", "headerc", "1"},
         "",
         0,
         request(R"({"nargout":1,"args":["string","1 2","","headerc",1]})"),
         ""},
        {"both rewrites at once",
         {"--request", "data.csv", "emptyvalue", "NaN"},
         "",
         0,
         request(R"({"nargout":1,"args":["file","data.csv","",)"
                 R"("emptyvalue",{"double":"NaN"}]})"),
         ""},
        {"a format is left as it is",
         {"--request", "file", "F", "%d", "delimiter", ","},
         "",
         0,
         request(R"({"nargout":1,"args":["file","F","%d","delimiter",","]})"),
         ""},
        {"'-' as the file name is standard input",
         {"--request", "-", "%d"},
         "",
         0,
         request(R"({"nargout":1,"args":["file",")" + shownStandardInput + R"(","%d"]})"),
         ""},
        {"'-' after file",
         {"--request", "file", "-"},
         "",
         0,
         request(R"({"nargout":1,"args":["file",")" + shownStandardInput + R"("]})"),
         ""},
        {"'-' as a text stays a text",
         {"--request", "string", "-", "%s"},
         "",
         0,
         request(R"({"nargout":1,"args":["string","-","%s"]})"),
         ""},
        {"each option flag adds its pair after the operands",
         {"--request", "-d", ",", "-H", "1", "-c", "shell", "-e", "NaN", "-w", "\\t", "f", "%s%f"},
         "",
         0,
         request(R"({"nargout":2,"args":["file","f","%s%f","delimiter",",","headerlines",1,)"
                 R"("commentstyle","shell","emptyvalue",{"double":"NaN"},"whitespace","\\t"]})"),
         ""},
        {"long option flags, both spellings",
         {"--request", "--delimiter", ";", "--headerlines=2", "--commentstyle=c++", "--emptyvalue",
          "-1", "--whitespace= ", "string", "x", "%s"},
         "",
         0,
         request(R"({"nargout":1,"args":["string","x","%s","delimiter",";","headerlines",2,)"
                 R"("commentstyle","c++","emptyvalue",-1,"whitespace"," "]})"),
         ""},
        {"flag pairs after a file name alone mean the automatic format",
         {"--request", "-d", ",", "data.csv"},
         "",
         0,
         request(R"({"nargout":1,"args":["file","data.csv","","delimiter",","]})"),
         ""},
        {"flag pairs follow the operands' own pairs",
         {"--request", "-H", "2", "f", "%d", "bufsize", "200"},
         "",
         0,
         request(R"({"nargout":1,"args":["file","f","%d","bufsize",200,"headerlines",2]})"),
         ""},
        {"flags after and between the operands",
         {"data.csv", "-d", ",", "%s%f", "--request", "-H", "1"},
         "",
         0,
         request(R"({"nargout":2,"args":["file","data.csv","%s%f","delimiter",",",)"
                 R"("headerlines",1]})"),
         ""},
        {"short flags with their values attached",
         {"--request", "-d,", "-H1", "-n3", "-e-1", "-w\\t", "f"},
         "",
         0,
         request(R"({"nargout":3,"args":["file","f","","delimiter",",","headerlines",1,)"
                 R"("emptyvalue",-1,"whitespace","\\t"]})"),
         ""},
        {"what begins with '-' where no flag can stand is an operand",
         {"--request", "string", "-1,-x", "%d%s", "-2", "whitespace", "-_", "emptyvalue", "-Inf",
          "-d,"},
         "",
         0,
         request(R"({"nargout":2,"args":["string","-1,-x","%d%s",-2,"whitespace","-_",)"
                 R"("emptyvalue",{"double":"-Inf"},"delimiter",","]})"),
         ""},
        {"head alone adds a recycle count after the format",
         {"--request", "--head", "5", "f", "%d", "delimiter", ","},
         "",
         0,
         request(R"({"nargout":1,"args":["file","f","%d",5,"delimiter",","]})"),
         ""},
        {"head alone on the automatic format",
         {"--request", "--head=2", "f"},
         "",
         0,
         request(R"({"nargout":1,"args":["file","f","",2]})"),
         ""},
        {"head of the most rows passes them whole on every build",
         {"--request", "--head", "999999999999999", "f", "%d"},
         "",
         0,
         request(R"({"nargout":1,"args":["file","f","%d",999999999999999]})"),
         ""},
        {"head with leading zeros",
         {"--request", "--head=00000000000000000002", "f"},
         "",
         0,
         request(R"({"nargout":1,"args":["file","f","",2]})"),
         ""},
        {"head keeps the call's own recycle count",
         {"--request", "--head", "5", "f", "%d", "3"},
         "",
         0,
         request(R"({"nargout":1,"args":["file","f","%d",3]})"),
         ""},
        {"head with tail adds none",
         {"--request", "--head", "5", "--tail", "1", "f", "%d"},
         "",
         0,
         request(R"({"nargout":1,"args":["file","f","%d"]})"),
         ""},
        {"a text flag keeps a number as text",
         {"--request", "-d", "1", "-w", "2", "f"},
         "",
         0,
         request(R"({"nargout":1,"args":["file","f","","delimiter","1","whitespace","2"]})"),
         ""},
    });
}

// The command decides "an option name follows" as the extension matches option names: for each
// parameter, the command inserts the empty format exactly when the extension takes the name.
TEST(ShortForms, OptionNamesAreMatchedAsTheExtensionMatchesThem) {
    // `option` says whether the name counts as an option for both the command and the extension;
    // the loop checks each of them against it separately.
    struct Row {
        const char* name;
        bool option;
    };
    // The two kinds of matching show in the pairs. delimiter and expchars must be spelled exactly,
    // so delimiters is refused. The other names may be followed by more letters, as in bufsizes or
    // endoflineX, but may not be cut short, as endofli is. For header columns the prefix headerc
    // is enough, so headercount is accepted and header is not. Case counts throughout.
    const std::vector<Row> rows = {
        {"endofline", true},     {"endoflineX", true},
        {"endofli", false},      {"delimiter", true},
        {"delimiters", false},   {"Delimiter", false},
        {"expchars", true},      {"expchar", false},
        {"expcharsX", false},    {"whitespace", true},
        {"whitespaces", true},   {"commentstyle", true},
        {"commentstyles", true}, {"comment", false},
        {"returnonerror", true}, {"returnonerror1", true},
        {"bufsize", true},       {"bufsizes", true},
        {"BUFSIZE", false},      {"emptyvalue", true},
        {"emptyvalueX", true},   {"headerlines", true},
        {"headerlinesX", true},  {"headerc", true},
        {"headercount", true},   {"headercolumns", true},
        {"header", false},       {"x", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The name stands where a format could stand. If it is an option, an empty format goes in
        // before it; if not, the name itself is taken as the format and the output differs.
        Outcome shown = runCommand({"--request", "string", "a", row.name, "7"});
        bool emptyFormat =
            shown.out == request(std::string(R"({"nargout":1,"args":["string","a","",")") +
                                 row.name + R"(",7]})");
        EXPECT_EQ(emptyFormat, row.option);
        // Here the empty format is written out, so the name is in option position whatever the
        // command thinks of it, and the extension alone decides.
        Outcome called = runCommand({"--json", "string", "a", "", row.name, "7"});
        // Only the error about an unknown option counts as refusal. A name that is accepted can
        // still fail because 7 does not suit it, and that is as good as success for this
        // comparison.
        bool unknown =
            called.out == jsonError(pelmora::UnknownOption,
                                    std::string("Unknown option '") + row.name + "'.",
                                    R"(,"note":"the options are: endofline, delimiter, )"
                                    R"(expchars, whitespace, commentstyle, returnonerror, )"
                                    R"(bufsize, emptyvalue, headerlines, headercolumns")");
        EXPECT_EQ(!unknown, row.option);
    }
}

// '-' reads standard input whole and byte for byte (CR LF line ends included): through the path
// for sources that cannot seek where the system names standard input as a file, through a copy
// of it on Windows. The automatic format included.
TEST(ShortForms, StandardInputIsReadWhole) {
    std::string lines;
    for (int i = 1; i <= 3000; ++i) {
        lines += std::to_string(i) + " " + std::to_string(i * 2) + "\n";
    }
    // Two outputs without a format ask for the automatic format with one output per column. It has
    // to look at the first line to find the columns and then still read that line as data, which a
    // pipe cannot rewind for; a minimum of 1 and 3000 rows show that the line was not lost.
    Outcome piped = runPiped({"--summary", "-n", "2", "-"}, lines);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(piped.out,
              "Output 1: double 3000x1, NaN 0, min 1, max 3000, mean 1500.5, sum 4501500\n"
              "Output 2: double 3000x1, NaN 0, min 2, max 6000, mean 3001, sum 9003000\n");
    // With a format and a header line to skip, the first line must be passed over once and no
    // more: both data rows are expected.
    Outcome formatted = runPiped({"-", "%s%d", "headerlines", "1"}, "name n\nab 1\ncd 2\n");
    EXPECT_EQ(formatted.status, 0);
    EXPECT_EQ(formatted.out, "Output 1: cell 2x1\nab\ncd\nOutput 2: double 2x1\n1\n2\n");
    Outcome crlf = runPiped({"--json", "-", "%4c"}, "ab\r\ncd\r\n");
    EXPECT_EQ(crlf.status, 0);
    EXPECT_EQ(crlf.out, R"({"outputs":[{"class":"char","size":[2,4],"rows":["ab\r\n","cd\r\n"]}],)"
                        R"("warnings":[]})"
                        "\n");
    // The automatic format has to recognize CR LF as the line end here. The result has two clean
    // columns and no warning, so the CR is not taken as part of the second field.
    Outcome crlfTable = runPiped({"-d", ",", "-H", "1", "-"}, "x,y\r\n1,2\r\n3,4\r\n");
    EXPECT_EQ(crlfTable.status, 0);
    EXPECT_EQ(crlfTable.err, "");
    EXPECT_EQ(crlfTable.out, "Output 1: double 2x2\n1 2\n3 4\n");
}

// Standard input that a program before the command has read into is read from where its
// reading stands, not again from its start: on Windows through the copy, elsewhere through a pipe
// that carries the rest of the file to the call.
TEST(ShortForms, StandardInputReadIntoIsReadFromWhereItStands) {
#if defined(_WIN32)
    GTEST_SKIP() << "reads the header with bash, which Windows does not have";
#endif
    // This line is read by the shell and not by the command. Read again from the start of the
    // file, its text would fail the numeric formats below.
    std::string lines = "name n\n";
    // The rows come to about 789 kB, well over the 64 KiB that a Linux pipe usually holds, so the
    // rest of the file cannot be put into a pipe at once and has to be fed while the call reads.
    for (int i = 1; i <= 100000; ++i) {
        lines += std::to_string(i) + " " + std::to_string(i % 7) + "\n";
    }
    const std::string file = support::tempFile(lines);
    // `args` is shell text and not a list, so the format in it carries its own quotes.
    struct Row {
        const char* name;
        std::string args;  // after the command, in the shell
        int status;
        std::string out;
        std::string err;
    };
    // The numbers 1 to 100000 add up to 5000050000, which a lost or repeated row would change. In
    // the last row the call fails on its format before reading, so whatever feeds the pipe must
    // end without a reader; a feeder that waited would hang the run.
    const std::vector<Row> rows = {
        {"a format", "--summary - '%d%d'", 0,
         "Output 1: double 100000x1, NaN 0, min 1, max 1e+05, mean 50000.5, sum 5000050000\n"
         "Output 2: double 100000x1, NaN 0, min 0, max 6, mean 3, sum 3e+05\n",
         ""},
        {"the automatic format", "--summary -n 2 -", 0,
         "Output 1: double 100000x1, NaN 0, min 1, max 1e+05, mean 50000.5, sum 5000050000\n"
         "Output 2: double 100000x1, NaN 0, min 0, max 6, mean 3, sum 3e+05\n",
         ""},
        {"a call that ends before it reads leaves nothing waiting", "- '%D'", 1, "",
         callError(pelmora::InvalidFormatString) +
             "pelmora: hint: '%D' at 1: not a conversion; the conversions are %d %u %f %n %s %q "
             "%c %[...] %[^...]\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // bash takes the word after the script as $0, which here is the built command. The braces
        // share one redirected file between read and the command, so after read has taken the
        // header line the command inherits the position just behind it.
        Outcome run =
            runCommand({"-c", "{ read -r header; \"$0\" " + row.args + "; } < '" + file + "'",
                        PELMORA_CLI_PATH},
                       "", std::nullopt, "/bin/bash");
        EXPECT_EQ(run.status, row.status);
        EXPECT_EQ(run.out, row.out);
        EXPECT_EQ(run.err, row.err);
    }
}

// A gzip file reads as the text it holds, named or on standard input; a truncated one fails.
TEST(Files, CompressedFilesReadAsTheTextTheyHold) {
    // The same bytes are used for the named file and for the pipe, so any difference between the
    // two results lies in how the input is reached.
    const std::string stream = support::gzipped("1 2\n3 4\n");
    const std::string read = "Output 1: double 2x1\n1\n3\nOutput 2: double 2x1\n2\n4\n";
    Outcome named = runCommand({support::tempFile(stream), "%d%d"});
    EXPECT_EQ(named.status, 0);
    EXPECT_EQ(named.err, "");
    EXPECT_EQ(named.out, read);
    Outcome piped = runPiped({"-", "%d%d"}, stream);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(piped.out, read);
    // Only the last byte is missing, which belongs to the length at the end of a gzip stream. All
    // the text could already be decompressed by then, yet the call has to fail and show none of
    // the rows.
    Outcome truncated = runPiped({"-", "%d%d"}, stream.substr(0, stream.size() - 1));
    EXPECT_EQ(truncated.status, 1);
    EXPECT_EQ(truncated.out, "");
    EXPECT_EQ(truncated.err, callError(pelmora::FileReadError));
}

// Reading standard input leaves no file in the temporary folder, whether the call succeeds or
// fails: on Windows the command's copy of it, elsewhere the extension's spool of the pipe.
TEST(ShortForms, StandardInputLeavesNoFileBehind) {
#if defined(_WIN32)
    const char* temporaryFolderVariable = "TMP";
#else
    const char* temporaryFolderVariable = "TMPDIR";
#endif
    // A folder of this test's own, empty at the start, so that anything found in it later was left
    // by the command.
    const std::filesystem::path folder = support::tempFile("") + "-temporary";
    std::filesystem::create_directories(folder);
    struct Row {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    const std::vector<Row> rows = {
        {"a call that succeeds", {"-", "%d"}, 0, "Output 1: double 2x1\n1\n2\n", ""},
        {"a call that fails",
         {"-", "%d", "headerlines", "-1"},
         1,
         "",
         callError(pelmora::InvalidHeaderLines)},
    };
    // The environment slot of runProgram carries the temporary folder here instead of the module's
    // name. The last value sends the input through a pipe, which is what makes the command or the
    // extension keep a copy of it.
    auto expectRun = [&](const Row& row, const std::filesystem::path& temporaryFolder) {
        SCOPED_TRACE(row.name);
        // The captured streams are kept outside `folder`; inside it they would make the check for
        // an empty folder fail.
        std::string outPath = support::tempFile("");
        std::string errPath = support::tempFile("");
        int status =
            support::runProgram({PELMORA_CLI_PATH, row.args, "", outPath, errPath,
                                 temporaryFolderVariable, temporaryFolder.string(), "1\n2\n"});
        EXPECT_EQ(status, row.status);
        EXPECT_EQ(readFile(outPath), row.out);
        EXPECT_EQ(readFile(errPath), row.err);
        // Looks at `folder` after the process has ended, whichever folder the run was given. It is
        // checked after each row, so a file left by the first is not blamed on the second.
        EXPECT_TRUE(std::filesystem::is_empty(folder));
    };
    for (const Row& row : rows) {
        expectRun(row, folder);
    }
#if defined(_WIN32)
    // The copy cannot be made: nothing is called, and the reason is the system's.
    const std::filesystem::path missing = folder / "missing";
    // A made-up row goes through the same checks. The system's own text for the error code is
    // used, so the row does not depend on the language of the system.
    expectRun(
        {"a temporary folder that does not exist",
         {"-", "%d"},
         3,
         "",
         "pelmora: cannot make a temporary file in '" + missing.string() +
             "\\' for standard input: " + std::system_category().message(ERROR_DIRECTORY) + "\n"},
        missing);
#endif
    std::filesystem::remove_all(folder);
}

// After some errors the command says what the user needs next, on a line of its own after the
// extension's message, which stays exact. The JSON forms stay as they are.
TEST(HumanForm, ErrorsAreFollowedByWhatHelps) {
    // The names are in one fixed order and form a single line. The same list without the "pelmora:
    // " in front is what the JSON form carries as its note.
    const std::string options =
        "pelmora: the options are: endofline, delimiter, expchars, whitespace, commentstyle, "
        "returnonerror, bufsize, emptyvalue, headerlines, headercolumns\n";
    const std::string styles = "pelmora: the comment styles are: none, veskar, c, c++, shell\n";
    // The note depends on the error: a file that cannot be opened gets the system's reason, an
    // unknown option the list of options and a wrong comment style the list of styles. A wrong
    // header line count has none, so its message stands alone. In JSON the same note is a member
    // of the error object and nothing goes to standard error. example("") is a folder, for which
    // the reason is "Is a directory".
    expectRuns({
        {"the missing file and why",
         {"/nonexistent-pelmora-dir/data.csv"},
         "",
         1,
         "",
         callError(pelmora::NoSuchFile) +
             "pelmora: cannot open '/nonexistent-pelmora-dir/data.csv': No such file or "
             "directory\n"},
        {"a folder given as the file",
         {example("")},
         "",
         1,
         "",
         callError(pelmora::NoSuchFile) + "pelmora: cannot open '" + example("") +
             "': Is a directory\n"},
        {"an unknown option",
         {"string", "1 2", "", "delimiters", ","},
         "",
         1,
         "",
         callError(pelmora::UnknownOption, "Unknown option 'delimiters'.") + options},
        {"a comment style that is not one",
         {"-c", "#", "string", "1 2"},
         "",
         1,
         "",
         callError(pelmora::InvalidCommentStyle) + styles},
        {"other errors are shown alone",
         {"-H", "-1", "string", "1 2"},
         "",
         1,
         "",
         callError(pelmora::InvalidHeaderLines)},
        {"json carries the note",
         {"--json", "-c", "#", "string", "1 2"},
         "",
         1,
         jsonError(pelmora::InvalidCommentStyle, pelmora::InvalidCommentStyle.text,
                   R"(,"note":"the comment styles are: none, veskar, c, c++, shell")"),
         ""},
        {"json carries the file and the system's reason",
         {"--json", "/nonexistent-pelmora-dir/data.csv"},
         "",
         1,
         jsonError(pelmora::NoSuchFile, pelmora::NoSuchFile.text,
                   R"(,"note":"cannot open '/nonexistent-pelmora-dir/data.csv': No such file or )"
                   R"(directory")"),
         ""},
    });
}

// What the input holds reaches the terminal with its control characters escaped, as in the
// table: in the default view and in the messages on stderr (the extension's own line breaks
// kept). JSON and CSV stay exact.
TEST(HumanForm, ControlCharactersOfTheInputAreEscaped) {
    // Tab, CR and LF are shown as \t, \r and \n, while ESC, BEL and DEL become a question mark;
    // the printable characters after an ESC stay, so ESC [2J appears as ?[2J and no longer acts on
    // the terminal. The texts with ESC before a b are written as two literals, since in one
    // literal the b would be read as another hex digit.
    expectRuns({
        {"texts of a cell",
         {"string", "a\x1b[2Jb\tc\x7f\n", "%[^\\n]"},
         "",
         0,
         "Output 1: cell 1x1\na?[2Jb\\tc?\n",
         ""},
            {"rows of a char matrix",
             {"string", "ab\r\n", "%4c"},
             "",
             0,
             "Output 1: char 1x4\nab\\r\\n\n",
             ""},
            {"a failure report",
             {"string", "1 \x1b]0;title\x07\n", "%d%d"},
             "",
             1,
             "",
             callError(pelmora::TroubleReading,
                       "Trouble reading integer from file (row 1, field 2) ==> ?]0;title?\\n")},
#if !defined(_WIN32)  // where a file name may hold control characters
            {"a note",
             {"/nonexistent-pelmora-dir/\x1b[2J"},
             "",
             1,
             "",
             callError(pelmora::NoSuchFile) +
                 "pelmora: cannot open '/nonexistent-pelmora-dir/?[2J': No such file or "
                 "directory\n"},
#endif
            {"CSV is exact",
             {"--csv", "string",
              "a\x1b"
              "b\n",
              "%s"},
             "",
             0,
             "a\x1b"
             "b\n",
             ""},
    });
}

// A hint is one line on standard error after the extension's own message. Several hints would
// simply follow one another.
std::string hint(const std::string& text) {
    return "pelmora: hint: " + text + "\n";
}

// A badly formed format is always the same message; the hint names the conversion at fault,
// where it stands (counted from 1) and what to write.
TEST(HumanForm, HintNamesTheConversionAtFault) {
    const std::string letters = "the conversions are %d %u %f %n %s %q %c %[...] %[^...]";
    // `hint` is the text without the prefix, which the function of the same name adds in the check
    // below.
    struct Row {
        const char* format;
        std::string hint;
    };
    // Positions count characters of the whole format: in "%s %5.2lld" the first field takes 1 and
    // 2 and the space 3, so the faulty one is at 4. In "%%%x" the first two characters are a
    // literal percent sign, which puts %x at 3. The suggested form keeps star, width and
    // precision, so %*3e becomes %*3f. In "%[^]" the bracket belongs to the set, which is
    // therefore never closed.
    const std::vector<Row> rows = {
        {"%lf",
         "'%lf' at 1: the format takes no size letters (every number is a double); "
         "write %f"},
        {"%s %5.2lld",
         "'%5.2lld' at 4: the format takes no size letters (every number is a "
         "double); write %5.2d"},
        {"%d%i", "'%i' at 3: write %d for an integer"},
        {"%*3e", "'%*3e' at 1: write %*3f, which reads every form of a floating-point number"},
        {"%Lg", "'%Lg' at 1: write %f, which reads every form of a floating-point number"},
        {"%%%x",
         "'%x' at 3: numbers in base 16 or 8 are not read; read the field as a text "
         "with %s"},
        {"%d,%[abc", "'%[abc' at 4: the set has no closing ']'"},
        {"%[^]", "'%[^]' at 1: the set has no closing ']'"},
        {"%d %5", "'%5' at 4: the conversion has no letter"},
        {"%l", "'%l' at 1: the conversion has no letter"},
        {"%D", "'%D' at 1: not a conversion; " + letters},
        {"% d", "'% ' at 1: not a conversion; " + letters},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.format);
        Outcome run = runCommand({"string", "x", row.format});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        // The extension's message is the same for each of these formats and comes first; only the
        // hint line tells them apart.
        EXPECT_EQ(run.err, callError(pelmora::InvalidFormatString) + hint(row.hint));
    }
}

// Hints after what the data gives, each only where it is certainly true, after the extension's
// message as it is; in JSON each message carries its own.
TEST(HumanForm, HintsNameTheFixWhereTheyAreCertain) {
    // The literal is split after the mark because a hex escape takes in all hex digits that
    // follow: with the 1 directly behind it, the last byte would not be BF. The same holds for the
    // a in the next text.
    const std::string bom = support::tempFile(
        "\xEF\xBB\xBF"
        "1,2\n3,4\n");
    const std::string bomHeader = support::tempFile(
        "\xEF\xBB\xBF"
        "a,b\n1,x\n");
    const std::string semicolons = support::tempFile("a;b\n1;2\n");
    // Not a complete bzip2 stream: the hint has to come from the first bytes alone. The two
    // control bytes at the end appear as question marks in the message.
    const std::string bzip2 = support::tempFile("BZh91AY&SY\x01\x02");
    // The first line can be read even with the letters of Tab as delimiters, so the failure comes
    // in row 2, where the x stands.
    const std::string tabs = support::tempFile("1\t2\nx\t3\n");
    const std::string spaced = support::tempFile("1 2 3\n4 5 6\n");
    // A gzip stream starts with its own signature, so the mark can only be found in the
    // decompressed text. This row fails if the hint looks at the raw file.
    const std::string gzippedMark =
        support::tempFile(support::gzipped("\xEF\xBB\xBF"
                                           "1,2\n"));
    const std::string gzippedSemicolons = support::tempFile(support::gzipped("a;b\n1;2\n"));
    const std::string markHint =
        "the input begins with a UTF-8 byte order mark (the bytes EF BB BF), which is read as "
        "part of its first field; save it without the mark";
    // The hint quotes the delimiter as the user typed it. That is why the JSON row below, which
    // gives tab in lower case, writes its text out instead of using this one.
    const std::string tabHint =
        "the delimiter is a set of characters, and 'Tab' makes each of its letters one; for a TAB "
        "give '\\t'";
    expectRuns({
        {"a file name missing",
         {"file"},
         "",
         1,
         "",
         callError(pelmora::NotEnoughInputs) +
             hint("the file name is missing: give it after 'file'")},
        {"a byte order mark",
         {"-d,", bom, "%f%f"},
         "",
         1,
         "",
         callError(pelmora::TroubleReading,
                   "Trouble reading floating point number from file (row 1, field 1) ==> "
                   "\xEF\xBB\xBF"
                   "1,2\\n") +
             hint(markHint)},
        {"no byte order mark hint when the first line is skipped",
         {"-d,", "-H1", bomHeader, "%f%f"},
         "",
         1,
         "",
         callError(pelmora::TroubleReading,
                   "Trouble reading floating point number from file (row 1, field 2) ==> x\\n")},
        {"a delimiter the first data line does not hold",
         {"-d,", "-H1", semicolons, "%f%f"},
         "",
         1,
         "",
         callError(pelmora::TroubleReading,
                   "Trouble reading floating point number from file (row 1, field 2) ==> ;2\\n") +
             hint("none of the characters of the delimiter ',' occurs in the first data line "
                  "(line 2)")},
        {"a byte order mark in a file the build decompresses",
         {"-d,", gzippedMark, "%f%f"},
         "",
         1,
         "",
         callError(pelmora::TroubleReading,
                   "Trouble reading floating point number from file (row 1, field 1) ==> "
                   "\xEF\xBB\xBF"
                   "1,2\\n") +
             hint(markHint)},
        {"a delimiter a decompressed first data line does not hold",
         {"-d,", "-H1", gzippedSemicolons, "%f%f"},
         "",
         1,
         "",
         callError(pelmora::TroubleReading,
                   "Trouble reading floating point number from file (row 1, field 2) ==> ;2\\n") +
             hint("none of the characters of the delimiter ',' occurs in the first data line "
                  "(line 2)")},
        {"after a warning about the data",
         {"-d,", spaced, ""},
         "",
         0,
         "Output 1: double 2x1\n1\n2\n",
         "Warning: Input left unread after row 2 ==> 3\\n [VESKAR:pelmora:inputLeftUnread]\n" +
             hint("none of the characters of the delimiter ',' occurs in the first data line "
                  "(line 1)")},
        {"a delimiter the first data line holds",
         {"-d;", "-H1", semicolons, "%f%d"},
         "",
         0,
         "Output 1: double 1x1\n1\nOutput 2: double 1x1\n2\n",
         ""},
        {"a delimiter written as a word",
         {"--delimiter=Tab", tabs, "%f%f"},
         "",
         1,
         "",
         callError(
             pelmora::TroubleReading,
             "Trouble reading floating point number from file (row 2, field 1) ==> x\\t3\\n") +
             hint(tabHint)},
        {"a compressed file the build does not read",
         {bzip2, "%d"},
         "",
         1,
         "",
         callError(pelmora::TroubleReading,
                   "Trouble reading integer from file (row 1, field 1) ==> BZh91AY&SY??") +
             hint("the file is bzip2-compressed, which this build does not read: decompress it "
                  "first")},
        {"in JSON the message carries its hints",
         {"--json", "-d", "tab", tabs, "%f%f"},
         "",
         1,
         jsonError(pelmora::TroubleReading,
                   "Trouble reading floating point number from file (row 2, field 1) ==> "
                   "x\\t3\\\\n",
                   R"(,"hints":["the delimiter is a set of characters, and 'tab' makes each of )"
                   R"(its letters one; for a TAB give '\\t'"])"),
         ""},
    });
}

// --strict ends the call at its first warning, which becomes its error in every view.
TEST(HumanForm, StrictMakesTheFirstWarningTheError) {
    // Written out here, not taken from the message table, so the JSON rows also pin the wording
    // that a user sees.
    const std::string bufferWarning = "Buffer too small, using bufsize = 100 instead.";
    // The second row holds three faults: a buffer that is too small, a comma that is both
    // whitespace and delimiter, and a negative header line count. The buffer warning is expected
    // alone, so the call ends before the others are reported. The flag may stand last and still
    // covers the whole call. In JSON the warning appears as the error while the warnings list is
    // empty, so it is not reported twice.
    expectRuns({
        {"the warning as the error",
         {"--strict", "string", "x", "%s", "bufsize", "3"},
         "",
         1,
         "",
         callError(pelmora::BufferTooSmall)},
        {"the first of two warnings, before the call's own error",
         {"string", "x", "%d", "whitespace", ",", "bufsize", "1", "-d,", "-H", "-1", "--strict"},
         "",
         1,
         "",
         callError(pelmora::BufferTooSmall)},
        {"in JSON",
         {"--strict", "--json", "string", "x", "%s", "bufsize", "3"},
         "",
         1,
         jsonError(pelmora::BufferTooSmall, bufferWarning),
         ""},
        {"in the call form",
         {"--call", "--strict"},
         R"({"nargout":1,"args":["string","x","%s","bufsize",3]})",
         1,
         jsonError(pelmora::BufferTooSmall, bufferWarning),
         ""},
        {"a call without warnings is shown as it is",
         {"--strict", "string", "7\n", "%d"},
         "",
         0,
         "Output 1: double 1x1\n7\n",
         ""},
    });
}

// The table puts the outputs in columns beside a column of row numbers, with two spaces between
// columns and each as wide as its widest shown cell or title. An output of several columns is
// titled by output and column, such as 1.2, and one of a single column by its number alone.
TEST(HumanForm, TableShowsOutputsSideBySide) {
    // --head alone limits what is read, so the note can say only that the first 2 rows were read.
    // With a recycle count of 3 in the call, all three rows are known and the one left out is
    // counted. Where head and tail overlap, no row is shown twice. The long text has 43 characters
    // and is cut to 37 plus three dots, 40 in all.
    expectRuns({
        {"texts to the left, numbers to the right",
         {"--table", "string", "ab 1 x\ncdef -2.5 yz\n", "%s%f%s"},
         "",
         0,
         "row  1        2  3\n"
         "  1  ab       1  x\n"
         "  2  cdef  -2.5  yz\n",
         ""},
        {"a matrix gives a column per column",
         {"--table", "string", "1 2\n3 40\n"},
         "",
         0,
         "row  1.1  1.2\n"
         "  1    1    2\n"
         "  2    3   40\n",
         ""},
        {"head and tail with the rows left out between",
         {"--head", "1", "--tail", "2", "string", "1\n2\n3\n4\n5\n", "%d"},
         "",
         0,
         "row  1\n"
         "  1  1\n"
         "(2 rows not shown)\n"
         "  4  4\n"
         "  5  5\n",
         ""},
        {"head alone reads only the rows it shows",
         {"--table", "--head", "2", "string", "1\n2\n3\n", "%d"},
         "",
         0,
         "row  1\n  1  1\n  2  2\n(only the first 2 rows were read)\n",
         ""},
        {"head alone beyond the rows",
         {"--head", "3", "string", "1\n2\n"},
         "",
         0,
         "row  1\n  1  1\n  2  2\n",
         ""},
        {"head with a recycle count of the call's own counts the rows left out",
         {"--table", "--head", "2", "string", "1\n2\n3\n", "%d", "3"},
         "",
         0,
         "row  1\n  1  1\n  2  2\n(1 rows not shown)\n",
         ""},
        {"tail alone",
         {"--tail=1", "string", "1\n2\n3\n", "%d"},
         "",
         0,
         "row  1\n(2 rows not shown)\n  3  3\n",
         ""},
        {"limits beyond the rows show every row once",
         {"--head", "5", "--tail", "5", "string", "1\n2\n", "%d"},
         "",
         0,
         "row  1\n  1  1\n  2  2\n",
         ""},
        // Counts that a 32-bit size would wrap (to 1 and 2) still mean every row.
        {"tail beyond a 32-bit size",
         {"--tail", "4294967297", "string", "1\n2\n3\n", "%d"},
         "",
         0,
         "row  1\n  1  1\n  2  2\n  3  3\n",
         ""},
        {"head beyond a 32-bit size",
         {"--head", "4294967298", "string", "1\n2\n3\n", "%d"},
         "",
         0,
         "row  1\n  1  1\n  2  2\n  3  3\n",
         ""},
        {"a shorter output leaves blanks, with the warning",
         {"--table", "string", "1 2\n3", "%f%f"},
         "",
         0,
         "row  1  2\n  1  1  2\n  2  3\n",
         "pelmora: the outputs have different row counts (output 1 has 2 rows, output 2 has 1); "
         "the missing cells are left empty\n"},
        {"line breaks in a text are escaped, long texts cut",
         {"--table", "string", "a\tb\x01|0123456789012345678901234567890123456789xyz,\n",
          "%[^|]%*c%[^,]", "1"},
         "",
         0,
         "row  1      2\n"
         "  1  a\\tb?  0123456789012345678901234567890123456...\n",
         ""},
        {"unset slots and nothing read",
         {"--table", "-n", "2", "string", ""},
         "",
         0,
         "row  1\n",
         ""},
    });
}

// --each reads every file with the one format and the flags' options, each result under its
// file's name (in CSV a first column that names it); a file that fails is reported by name and
// the files after it are read still, the status that of the worst.
// A path as it stands in a JSON string (a Windows path holds backslashes).
std::string jsonPath(const std::string& path) {
    // Only backslashes are doubled, which is enough for the temporary paths used here. A path with
    // a quote or a control character would need more escaping to stand in JSON.
    std::string text;
    for (char c : path) {
        text += c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    return text;
}

// The usual order is turned round for --each: the format comes first and the words after it are
// files. A file that fails does not stop the ones after it, but it decides the status, so the runs
// with the failing file end with 1 although the last file was read.
TEST(HumanForm, EachReadsEveryFileWithTheSameCall) {
    const std::string first = support::tempFile("1,2\n3,4\n");
    // The failure is in the second row, after a good first one. The rows read before it must not
    // appear in the output.
    const std::string failing = support::tempFile("5,6\n7,x\n");
    const std::string last = support::tempFile("9,10\n");
    // On standard error the failing file gets the same heading as the others have on standard
    // output, so the message can be matched to its file. The default view and CSV share this text.
    const std::string failure =
        "==> " + failing + " <==\n" +
        callError(pelmora::TroubleReading,
                  "Trouble reading floating point number from file (row 2, field 2) ==> x\\n");
    // In the default view a blank line separates files, and the failing one leaves no gap on
    // standard output. In CSV the file's path is the first field of each row. JSON gives one
    // object per line, and a failed file has its error in its object, so standard error is empty.
    // --request shows one call per file, each with the recycle count from --head and the pair from
    // -H1.
    expectRuns({
        {"under each file's name",
         {"--each", "-d,", "%f%f", first, failing, last},
         "",
         1,
         "==> " + first + " <==\nOutput 1: double 2x1\n1\n3\nOutput 2: double 2x1\n2\n4\n\n" +
             "==> " + last + " <==\nOutput 1: double 1x1\n9\nOutput 2: double 1x1\n10\n",
         failure},
        {"one CSV table whose first column names the file",
         {"--csv", "--each", "-d,", "%f%f", first, failing, last},
         "",
         1,
         first + ",1,2\n" + first + ",3,4\n" + last + ",9,10\n",
         failure},
        {"a JSON object per file, the failing one with its error",
         {"--json", "--each", "-d,", "", first, "/nonexistent-pelmora-dir/f"},
         "",
         1,
         R"({"file":")" + jsonPath(first) +
             R"(","outputs":[{"class":"double","size":[2,2],"data":[1,3,2,4]}],)"
             R"("warnings":[]})"
             "\n"
             R"({"file":"/nonexistent-pelmora-dir/f","error":{"id":")" +
             std::string(pelmora::NoSuchFile.id) + R"(","message":")" + pelmora::NoSuchFile.text +
             R"(","note":"cannot open '/nonexistent-pelmora-dir/f': No such file or )"
             R"(directory"},"warnings":[]})"
             "\n",
         ""},
        {"all files read: success",
         {"--summary", "--each", "-d,", "%f%f", first, last},
         "",
         0,
         "==> " + first + " <==\nOutput 1: double 2x1, NaN 0, min 1, max 3, mean 2, sum 4\n" +
             "Output 2: double 2x1, NaN 0, min 2, max 4, mean 3, sum 6\n\n==> " + last +
             " <==\nOutput 1: double 1x1, NaN 0, min 9, max 9, mean 9, sum 9\n" +
             "Output 2: double 1x1, NaN 0, min 10, max 10, mean 10, sum 10\n",
         ""},
        {"the call of each file",
         {"--request", "--each", "--head", "1", "-H1", "%d", "a.txt", "b.txt"},
         "",
         0,
         request(R"({"nargout":1,"args":["file","a.txt","%d",1,"headerlines",1]})") +
             request(R"({"nargout":1,"args":["file","b.txt","%d",1,"headerlines",1]})"),
         ""},
        {"a format but no file",
         {"--each", "%d"},
         "",
         2,
         "",
         usageError("--each takes FORMAT and then the files to read")},
    });
}

// --header takes the column titles of --table and the first CSV row from the first header line
// (skipping one when the call skips none), split as a record is, without the names of skipped
// fields.
TEST(HumanForm, HeaderNamesTheColumns) {
    // The first line has a name for each of the three fields, so a name that belongs to a skipped
    // field can be told from the ones kept.
    const std::string csv = support::tempFile("name,x,y\nab,1,2\ncd,3,4\n");
    const std::string spaced = support::tempFile("label \"x 1\" y\nab 1 2\n");
    // Names are matched to fields before skipped ones are dropped: %*s takes away "name" and
    // leaves x and y over the right numbers. A header column of the automatic format is dropped in
    // the same way, and "x 1" stays one title because it is quoted. With --each the title row is
    // printed once, although the file is given twice. The call gets one header line when it skips
    // none, and its own count of 2 is left as it is.
    expectRuns({
        {"the table's titles",
         {"--header", "--table", "-d,", csv, "%s%f%f"},
         "",
         0,
         "row  name  x  y\n  1  ab    1  2\n  2  cd    3  4\n",
         ""},
        {"the first CSV row, without the names of skipped fields",
         {"--header", "--csv", "-d,", csv, "%*s%f%f"},
         "",
         0,
         "x,y\n1,2\n3,4\n",
         ""},
        {"the automatic format's header columns, quoted names",
         {"--header", "--table", spaced, "", "headercolumns", "1"},
         "",
         0,
         "row  x 1  y\n  1    1  2\n",
         ""},
        {"with --each, one title row that names the file column",
         {"--header", "--each", "--csv", "-d,", "%s%f%*f", csv, csv},
         "",
         0,
         "file,name,x\n" + csv + ",ab,1\n" + csv + ",cd,3\n" + csv + ",ab,1\n" + csv + ",cd,3\n",
         ""},
        {"a header line the call skips already",
         {"--request", "--header", "-H", "2", "f", "%d"},
         "",
         0,
         request(R"({"nargout":1,"args":["file","f","%d","headerlines",2]})"),
         ""},
        {"one header line skipped when the call skips none",
         {"--request", "--header", "f", "%d"},
         "",
         0,
         request(R"({"nargout":1,"args":["file","f","%d","headerlines",1]})"),
         ""},
        {"only with --table and --csv",
         {"--header", "f"},
         "",
         2,
         "",
         usageError("--header goes with --table and --csv")},
    });
    // Standard input from a pipe cannot give its first line twice (on Windows the command's
    // copy of it can).
    Outcome piped = runPiped({"--header", "--csv", "-d,", "-", "%s%f%f"}, "name,x,y\nab,1,2\n");
#if defined(_WIN32)
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, "name,x,y\nab,1,2\n");
#else
    // Refused as bad usage instead of printing wrong titles or losing the first line, which a pipe
    // can give only once.
    EXPECT_EQ(piped.status, 2);
    EXPECT_EQ(piped.err,
              usageError("--header reads the first line a second time, which standard input "
                         "that is not a file at its start cannot give: name the file instead"));
#endif
    // The same arguments and text, with standard input now a file read from its start: the first
    // line can be read a second time, so titles and data both come out.
    Outcome redirected =
        runCommand({"--header", "--csv", "-d,", "-", "%s%f%f"}, "name,x,y\nab,1,2\n");
    EXPECT_EQ(redirected.status, 0);
    EXPECT_EQ(redirected.out, "name,x,y\nab,1,2\n");
}

// The table fits the width that COLUMNS gives (else the terminal's, where stdout is one): the
// columns that do not fit are left out and counted, and no line is longer than the width.
TEST(HumanForm, TableFitsTheWidth) {
    // `columns` is a text and not a number, so a row can also try a value that is not a width.
    struct Row {
        const char* name;
        std::string columns;  // COLUMNS
        std::vector<std::string> args;
        std::string out;
    };
    // The line "row  1.1  1.2  1.3" is 18 characters wide, and a fourth column would make it 23:
    // at width 20 and at exactly 18 three columns are shown. At width 12 the line with "ab" takes
    // 10; the 8-letter text of the hidden second row would need 16 and must not count. The row
    // numbers stay even at width 4, where no data column fits. The note on the left-out columns is
    // printed whole at these widths.
    const std::vector<Row> rows = {
        {"the columns that fit",
         "20",
         {"--table", "string", "1 2 3 4 5 6\n"},
         "row  1.1  1.2  1.3\n"
         "  1    1    2    3\n"
         "(3 columns not shown, beyond the width)\n"},
        {"a line exactly as wide",
         "18",
         {"--table", "string", "1 2 3 4 5 6\n"},
         "row  1.1  1.2  1.3\n"
         "  1    1    2    3\n"
         "(3 columns not shown, beyond the width)\n"},
        {"the widest cell of the rows shown decides",
         "12",
         {"--head", "1", "string", "ab 1\ncdefghij 2\n", "%s%d", "2"},
         "row  1   2\n"
         "  1  ab  1\n"
         "(1 rows not shown)\n"},
        {"only the row numbers",
         "4",
         {"--table", "string", "1 2\n"},
         "row\n  1\n(2 columns not shown, beyond the width)\n"},
        {"COLUMNS that is no number is not a width",
         "wide",
         {"--table", "string", "1 2\n"},
         "row  1.1  1.2\n  1    1    2\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string outPath = support::tempFile("");
        std::string errPath = support::tempFile("");
        // The environment slot sets COLUMNS for the child only. Standard output is a file here, so
        // no terminal can supply a width when COLUMNS is not a number, and the table is then shown
        // with all its columns.
        int status = support::runProgram({PELMORA_CLI_PATH, row.args, support::tempFile(""),
                                          outPath, errPath, "COLUMNS", row.columns});
        EXPECT_EQ(status, 0);
        EXPECT_EQ(readFile(outPath), row.out);
        EXPECT_EQ(readFile(errPath), "");
    }
}

// A call of the extension linked into the test, with the inputs in order.
template <typename... Values>
veskar::CallResult callExtension(Values&&... values) {
    // The fold over the comma operator adds the inputs from left to right, which matters because
    // the extension tells them apart by position. Each value builds its own Arg, so texts and
    // numbers can be mixed in one call.
    std::vector<support::Arg> list;
    (list.emplace_back(std::forward<Values>(values)), ...);
    return support::call(1, std::move(list));
}

// The reference names everything the extension accepts: the help, its long forms and the
// manual page are made from one source, and each is checked here against the extension itself.
TEST(Reference, NamesEveryOptionConversionAndCommentStyle) {
    // These lists are written by hand and are the common measure: the extension must accept each
    // name, and the help texts and the manual page must list it. A new option or style has to be
    // added here to be covered.
    const std::vector<std::string> options = {
        "endofline",     "delimiter", "expchars",   "whitespace",  "commentstyle",
        "returnonerror", "bufsize",   "emptyvalue", "headerlines", "headercolumns"};
    const std::vector<std::string> styles = {"none", "veskar", "c", "c++", "shell"};
    for (const std::string& option : options) {
        // The value 1 does not suit all the options, and an error about the value is accepted.
        // Only the error for an unknown name means that the extension does not have the option.
        veskar::CallResult result = callExtension("string", "", "%s", option, 1);
        EXPECT_TRUE(!result.error || result.error->id != pelmora::UnknownOption.id) << option;
    }
    for (const std::string& style : styles) {
        // Styles are option values, so there is no separate "unknown" error to look for; the call
        // has to succeed.
        support::expectSuccess(callExtension("string", "", "%s", "commentstyle", style));
    }
    // Every conversion the extension takes, by probing each byte after a % (on an empty text
    // every conversion reads nothing and succeeds).
    std::vector<std::string> conversions = {"%[...]", "%[^...]"};
    // The zero byte is left out. The two set forms are put in the list by hand above, because a
    // lone %[ has no closing bracket and fails this probe.
    for (int byte = 1; byte < 256; ++byte) {
        std::string conversion = {'%', static_cast<char>(byte)};
        veskar::CallResult result = callExtension("string", "", conversion);
        // %% succeeds as well, but it stands for a literal percent sign and reads no field, so it
        // is not a conversion to be listed.
        if (!result.error && byte != '%') {
            conversions.push_back(conversion);
        }
    }
    // Seven letters and the two set forms. A conversion added to the extension changes this count
    // and calls attention to the help, even before the texts are searched for it.
    ASSERT_EQ(conversions.size(), 9u);
    // The set forms were listed without a probe, so each is tried here with a one-character set.
    EXPECT_TRUE(callExtension("string", "", "%[a]").error == std::nullopt);
    EXPECT_TRUE(callExtension("string", "", "%[^a]").error == std::nullopt);

    // Runs the command and returns its page. The status check does not end the test, so a failed
    // run shows up again in the searches below.
    auto help = [](std::vector<std::string> args) {
        Outcome run = runCommand(args);
        EXPECT_EQ(run.status, 0);
        return run.out;
    };
    // The topic can be a word of its own or follow an equals sign, and -h takes one like --help.
    // Each of the forms is used once here.
    const std::string brief = help({"--help"});
    const std::string optionsHelp = help({"--help", "options"});
    const std::string formatsHelp = help({"--help=formats"});
    const std::string all = help({"-h", "all"});
    // A term counts as listed only at the start of an entry: after a line break and two spaces,
    // with a space behind it. This keeps the style c from being found in c++, or an option from
    // being found in running text.
    auto listed = [](const std::string& text, const std::string& term) {
        return text.find("\n  " + term + " ") != std::string::npos;
    };
    for (const std::string& option : options) {
        // The short page has to list the options and the conversions. The comment styles are
        // looked for only in the options page and in the full one.
        for (const std::string* text : {&brief, &optionsHelp, &all}) {
            EXPECT_TRUE(listed(*text, option)) << option;
        }
    }
    for (const std::string& style : styles) {
        EXPECT_TRUE(listed(optionsHelp, style)) << style;
        EXPECT_TRUE(listed(all, style)) << style;
    }
    for (const std::string& conversion : conversions) {
        for (const std::string* text : {&brief, &formatsHelp, &all}) {
            EXPECT_TRUE(listed(*text, conversion)) << conversion;
        }
    }
    // Compressed files, as far as this build's extension reads them, in the help and the
    // manual's description of the command (their lines joined).
#if PELMORA_HAVE_ZSTD
    const std::string compressed =
        "A file compressed with gzip or zstd (known by its first bytes, whatever its name; "
        "standard input too) is read as the text it holds; a damaged or cut-short stream is an "
        "error.";
#else
    const std::string compressed =
        "A file compressed with gzip (known by its first bytes, whatever its name; standard "
        "input too) is read as the text it holds; a damaged or cut-short stream is an error. "
        "This build reads a zstd file as it is, without decompressing it.";
#endif
    // Turns each run of spaces and line breaks into one space and drops those at the start. The
    // help wraps its sentences and indents them, so the sentence above could not be found in it
    // otherwise.
    auto joined = [](const std::string& text) {
        std::string line;
        for (char c : text) {
            bool space = c == ' ' || c == '\n';
            if (!space || (!line.empty() && line.back() != ' ')) {
                line += space ? ' ' : c;
            }
        }
        return line;
    };
    EXPECT_NE(joined(brief).find(compressed), std::string::npos);
    EXPECT_NE(joined(all).find(compressed), std::string::npos);

    // The long forms say more than the brief one.
    EXPECT_EQ(brief.find("begins with 'headerc'"), std::string::npos);
    EXPECT_NE(optionsHelp.find("begins with 'headerc'"), std::string::npos);

#ifdef PELMORA_MANUAL_PAGE
    const std::string manual = readFile(PELMORA_MANUAL_PAGE);
    // The opening is exactly 15 characters long, the quote included. The test stops here if this
    // is not the manual page, since each search below would fail as well.
    ASSERT_EQ(manual.substr(0, 15), ".TH PELMORA 1 \"");
    // An entry in the page is a .TP line followed by a .B line with the term in quotes. Hyphens
    // are written as \- in the page, so the term is escaped in the same way before the search.
    auto entry = [&](const std::string& term) {
        std::string roff;
        for (char c : term) {
            roff += c == '-' ? std::string("\\-") : std::string(1, c);
        }
        return manual.find(".TP\n.B \"" + roff) != std::string::npos;
    };
    for (const std::string& option : options) {
        // A space follows the name of an option because its value comes after it within the
        // quotes. Styles and conversions are closed by the quote at once, which keeps c apart from
        // c++.
        EXPECT_TRUE(entry(option + " ")) << option;
    }
    for (const std::string& style : styles) {
        EXPECT_TRUE(entry(style + "\"")) << style;
    }
    for (const std::string& conversion : conversions) {
        EXPECT_TRUE(entry(conversion + "\"")) << conversion;
    }
    std::string compressedRoff;
    for (char c : compressed) {
        compressedRoff += c == '-' ? std::string("\\-") : std::string(1, c);
    }
    // The page is searched as it is, without joining lines, so the paragraph has to stand on a
    // single line in it.
    EXPECT_NE(manual.find(compressedRoff), std::string::npos);
#endif
}

// The shell calls of a README ("$ ..." lines in its code blocks, each followed by what it
// prints), run by bash in the given folder with `pelmora` the built command, stderr with stdout.
void expectShellCallsOf(const std::string& readmePath, const std::string& folder,
                        std::size_t expectedCalls) {
#if defined(_WIN32)
    GTEST_SKIP() << "runs the calls through bash, which Windows does not have";
#endif
    std::istringstream readme(readFile(readmePath));
    // A call without its "$ " and the lines shown after it, each with its line break put back.
    struct Shown {
        std::string call;
        std::string out;
    };
    std::vector<Shown> calls;
    bool inCall = false;  // in a code block, after a shell call
    for (std::string line; std::getline(readme, line);) {
        // Any fence ends the output of a call, whether it opens or closes a block. Text outside
        // the blocks is therefore not added to the call before it.
        if (line.starts_with("```")) {
            inCall = false;
        } else if (line.starts_with("$ ")) {
            calls.push_back({line.substr(2), ""});
            inCall = true;
        } else if (inCall) {
            // Empty lines inside a block count as output too. The next line with "$ " starts a new
            // call, so one block can show several.
            calls.back().out += line + "\n";
        }
    }
    // Guards the loop below: if the README changed its layout and no call were found, the loop
    // would pass without running anything.
    ASSERT_EQ(calls.size(), expectedCalls);
    for (const Shown& shown : calls) {
        SCOPED_TRACE(shown.call);
        // The word after the script is $0, so the function named pelmora runs the built command
        // and the calls can be used as they are printed. Changing into the folder first makes
        // relative file names work, and joining standard error to standard output gives the mixed
        // text that a terminal would show.
        Outcome run = runCommand(
            {"-c",
             "pelmora() { \"$0\" \"$@\"; }; cd '" + folder + "' && exec 2>&1 && " + shown.call,
             PELMORA_CLI_PATH},
            "", std::nullopt, "/bin/bash");
        // The status is that of the whole script line, so a documented call whose last program
        // fails is not accepted, even when its text is right.
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, shown.out);
    }
}

TEST(Examples, ShellCallsOfTheExamplesReadmeShowTheirOutput) {
    // The last number is how many calls this README shows; a call added to it needs the number
    // raised here.
    expectShellCallsOf(example("README.md"), example(""), 5);
}

TEST(Examples, ShellCallsOfTheReadmeShowTheirOutput) {
    expectShellCallsOf(std::string(PELMORA_SOURCE_DIR) + "/README.md", PELMORA_SOURCE_DIR, 8);
}

// The command's own messages, one row each, written out as the user sees them and each reached
// by a real run; changing a text of the command fails its row. (Not reached: the module found
// nowhere, which the build tree's module always prevents, the file note for a file that opens
// after all, and on Windows a standard input that cannot be read or whose copy cannot be
// written; the out-of-memory message and the copy's missing temporary folder on Windows have
// their own tests.)
TEST(Messages, EveryMessageOfTheCommand) {
    // The tail of a usage message. Only rows with status 2 carry it; messages with status 1 or 3
    // end after their own text.
    const std::string hint = "\nTry 'pelmora --help' for more information.\n";
    // A separate module for the outputs that the command has no view for. The text given after
    // "string" chooses which one it returns.
    const std::string odd = PELMORA_ODD_OUTPUTS_MODULE;
    const std::string mismatch =
        "pelmora: the outputs have different row counts (output 1 has 2 rows, output 2 has 1); "
        "the missing cells are left empty\n";
    // The start of a request up to the first argument; each row that uses it adds the argument and
    // the closing brackets.
    const std::string argument = R"({"nargout":1,"args":[)";
    // Standard output is not part of a row, although the two rows with unequal columns do print
    // their result. Those two also have status 0: the message is a remark and not a failure.
    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string err;
    };
    // nested(65) goes one cell past the 64 steps that the message shows, so the refusal is
    // reported for the innermost cell. An output that cannot be shown ends with status 3 and not
    // 1, since the call itself did not fail. The messages of the extension are written out here
    // with their ids, unlike in the other tests, so a change to the message table shows up in
    // these rows.
    const std::vector<Row> rows = {
        {"flag without its value",
         {"--head"},
         "",
         2,
         "pelmora: option '--head' needs a value" + hint},
        {"unknown flag",
         {"-x", "a"},
         "",
         2,
         "pelmora: unknown option '-x' (an input that begins with '-' goes after '--')" + hint},
        {"option written as a flag",
         {"a", "--bufsize", "9"},
         "",
         2,
         "pelmora: '--bufsize' is not a flag; give the option as the pair 'bufsize VALUE' after "
         "the format" +
             hint},
        {"bad output count",
         {"-n", "x", "a"},
         "",
         2,
         "pelmora: the number of outputs must be an integer from 0 to 65535, not 'x'" + hint},
        {"two views",
         {"--csv", "--table", "a"},
         "",
         2,
         "pelmora: only one of --json, --summary, --csv, --table and --request can be given" +
             hint},
        {"bad row count",
         {"--head", "1x", "a"},
         "",
         2,
         "pelmora: the number of rows must be a whole number from 0 to 999999999999999, not "
         "'1x'" +
             hint},
        {"rows limited for another view",
         {"--summary", "--tail", "1", "a"},
         "",
         2,
         "pelmora: --head and --tail go with --table" + hint},
        {"unknown help topic",
         {"--help=x"},
         "",
         2,
         "pelmora: no help topic 'x'; the topics are options, formats and all" + hint},
        {"call with inputs",
         {"--call", "a"},
         "",
         2,
         "pelmora: --call reads its inputs from stdin and takes none on the command line" + hint},
        {"call with a view",
         {"--call", "--table"},
         "",
         2,
         "pelmora: --call takes the number of outputs from the request and always prints JSON; "
         "-n, the option flags, --each, --header, --json, --summary, --csv, --table, --head, "
         "--tail and --request do not apply" +
             hint},
        {"no operands", {"-n", "1"}, "", 2, "pelmora: missing SOURCE and TEXT (see --help)" + hint},
        {"malformed request",
         {"--call"},
         "{",
         2,
         "pelmora: malformed request: [json.exception.parse_error.101] parse error at line 1, "
         "column 2: syntax error while parsing object key - unexpected end of input; expected "
         "string literal" +
             hint},
        {"request not an object",
         {"--call"},
         "1",
         2,
         "pelmora: the request must be a JSON object" + hint},
        {"unknown request key",
         {"--call"},
         R"({"x":1})",
         2,
         "pelmora: unknown key 'x' in the request" + hint},
        {"no nargout",
         {"--call"},
         R"({"args":[]})",
         2,
         "pelmora: the request needs \"nargout\"" + hint},
        {"bad nargout",
         {"--call"},
         R"({"nargout":70000,"args":[]})",
         2,
         "pelmora: \"nargout\" must be an integer from 0 to 65535" + hint},
        {"no args",
         {"--call"},
         R"({"nargout":1})",
         2,
         "pelmora: the request needs \"args\", an array" + hint},
        {"character above 255",
         {"--call"},
         argument + R"("\u20ac"]})",
         2,
         "pelmora: argument 1: a character above U+00FF cannot be passed" + hint},
        {"bad double element",
         {"--call"},
         argument + "[true]]}",
         2,
         "pelmora: argument 1: a double array holds only numbers, \"NaN\", \"Inf\" and \"-Inf\"" +
             hint},
        {"bad special double",
         {"--call"},
         argument + R"({"double":"inf"}]})",
         2,
         "pelmora: argument 1: \"double\" must be \"NaN\", \"Inf\", \"-Inf\" or a number" + hint},
        {"bad int32",
         {"--call"},
         argument + R"({"class":"int32","value":"1"}]})",
         2,
         "pelmora: argument 1: an int32 value must be a whole number from -2147483648 to "
         "2147483647" +
             hint},
        {"bad logical",
         {"--call"},
         argument + R"({"class":"logical","value":0}]})",
         2,
         "pelmora: argument 1: a logical value must be true or false" + hint},
        {"bad class",
         {"--call"},
         argument + R"({"class":"uint8","value":0}]})",
         2,
         "pelmora: argument 1: \"class\" must be \"int32\" or \"logical\"" + hint},
        {"bad complex",
         {"--call"},
         argument + R"({"complex":[1,"2"]}]})",
         2,
         "pelmora: argument 1: \"complex\" must be [RE, IM], two numbers" + hint},
        {"bad cell",
         {"--call"},
         argument + R"({"cell":{}}]})",
         2,
         "pelmora: argument 1: \"cell\" must be an array of arguments" + hint},
        {"cells too deep",
         {"--call"},
         argument + nested(65) + "]}",
         2,
         "pelmora: argument 1" + repeated(".1", 64) + ": cells nested too deeply" + hint},
        {"unknown argument form",
         {"--call"},
         argument + "false]}",
         2,
         "pelmora: argument 1: not a string, number, array or one of the objects {\"double\": "
         "...}, {\"class\": ..., \"value\": ...}, {\"complex\": ...}, {\"cell\": ...}" +
             hint},
        {"module that cannot be loaded",
         {"--module", "/nonexistent-pelmora-dir/m", "a"},
         "",
         3,
         "pelmora: cannot load the module /nonexistent-pelmora-dir/m: " +
             support::missingLibraryReason() + "\n"},
        {"int32 output",
         {"--module", odd, "string", "int32"},
         "",
         3,
         "pelmora: output 1 (int32) cannot be shown by the command\n"},
        {"complex output",
         {"--module", odd, "--json", "string", "complex"},
         "",
         3,
         "pelmora: output 1 (complex double) cannot be shown by the command\n"},
        {"cell of a number",
         {"--module", odd, "string", "cell"},
         "",
         3,
         "pelmora: output 1 (cell holding a non-text) cannot be shown by the command\n"},
        {"csv of unequal columns", {"--csv", "string", "1 2\n3", "%d%d"}, "", 0, mismatch},
        {"table of unequal columns", {"--table", "string", "1 2\n3", "%d%d"}, "", 0, mismatch},
        {"warning and error of the call",
         {"string", "x", "%d", "bufsize", "1", "headerlines", "-1"},
         "",
         1,
         "Warning: Buffer too small, using bufsize = 100 instead. [VESKAR:pelmora:BufferTooSmall]\n"
         "Error (VESKAR:pelmora:InvalidHeaderlineValue): Headerlines must be a positive "
         "integer.\n"},
        {"file not found",
         {"/nonexistent-pelmora-dir/f"},
         "",
         1,
         "Error (VESKAR:pelmora:noSuchFile): File not found or permission denied.\n"
         "pelmora: cannot open '/nonexistent-pelmora-dir/f': No such file or directory\n"},
        {"unknown option",
         {"string", "a", "", "x", "1"},
         "",
         1,
         "Error (VESKAR:pelmora:UnknownOption): Unknown option 'x'.\n"
         "pelmora: the options are: endofline, delimiter, expchars, whitespace, commentstyle, "
         "returnonerror, bufsize, emptyvalue, headerlines, headercolumns\n"},
        {"invalid comment style",
         {"-c", "sh", "string", "a"},
         "",
         1,
         "Error (VESKAR:pelmora:InvalidCommentstyleValue): Invalid comment style.\n"
         "pelmora: the comment styles are: none, veskar, c, c++, shell\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows choose their module by flag where they need another one, so PELMORA_MODULE
        // stays removed for all of them.
        Outcome run = runCommand(row.args, row.input);
        EXPECT_EQ(run.status, row.status);
        EXPECT_EQ(run.err, row.err);
    }

    // A request that cannot be read: standard input is a folder. (Both need the shell and
    // /dev/full, which Windows does not have.)
#if !defined(_WIN32)
    Outcome unreadable =
        runCommand({"-c", "exec \"$0\" --call < /", PELMORA_CLI_PATH}, "", std::nullopt, "/bin/sh");
    // The shell can open the folder as standard input, but reading from it fails. This must not
    // pass for an empty request, which would be reported as malformed with status 2.
    EXPECT_EQ(unreadable.status, 3);
    EXPECT_EQ(unreadable.err, "pelmora: cannot read the request from stdin\n");
    Outcome unwritable = runCommand({"--version"}, "", std::nullopt, PELMORA_CLI_PATH, "/dev/full");
    // The version text is short, so it may still be in a buffer when the command is about to end;
    // the failure has to be noticed then.
    EXPECT_EQ(unwritable.status, 3);
    EXPECT_EQ(unwritable.err, "pelmora: cannot write the output\n");
#endif
    Outcome fromVariable = runCommand({"string", "a"}, "", "/nonexistent-pelmora-dir/v");
    // The text after the reason tells the user that the path came from the environment and not
    // from the command line.
    EXPECT_EQ(fromVariable.err, "pelmora: cannot load the module /nonexistent-pelmora-dir/v: " +
                                    support::missingLibraryReason() +
                                    " (named by PELMORA_MODULE)\n");

    // What goes to stdout.
    Outcome unset = runCommand({"-n", "3", "string", "1 2"});
    EXPECT_EQ(unset.out, "Output 1: double 1x2\n1 2\nOutput 2: unset\nOutput 3: unset\n");
    // The call has a recycle count of its own, so two rows are read and the hidden one is counted.
    // The next run leaves the count to --head: only one row is read, and the note cannot say how
    // many there are.
    Outcome leftOut = runCommand({"--head", "1", "string", "1\n2\n", "%d", "2"});
    EXPECT_EQ(leftOut.out, "row  1\n  1  1\n(1 rows not shown)\n");
    Outcome notRead = runCommand({"--head", "1", "string", "1\n2\n", "%d"});
    EXPECT_EQ(notRead.out, "row  1\n  1  1\n(only the first 1 rows were read)\n");
    // -V is the short form of --version. Only the line about the module is compared, so the
    // version number does not matter here.
    Outcome version = runCommand({"--module", "/m", "-V"});
    EXPECT_EQ(version.out.substr(version.out.find('\n') + 1), "module: /m\n");
}

// The bash completion offers the flags before the operands, the option names after them, the
// comment styles after commentstyle and the help topics after --help.
TEST(Completion, OffersTheWordsThatFitWhereTheCursorIs) {
#if defined(_WIN32)
    GTEST_SKIP() << "runs the bash completion script, which Windows does not have";
#endif
    struct Row {
        // Words as the shell would split them, with the command's name first. An empty last word
        // stands for the cursor after a space.
        const char* name;
        std::vector<std::string> words;  // the last is the word being completed
        std::string offered;
    };
    // The value of -d or -n is not counted as an operand, so in "pelmora -n 2 stri" the source
    // word is still to come and string is offered. The order of the offered words is compared too.
    // In the row "no flags after --" the word --st completes to nothing, although the same word
    // gives --strict before.
    const std::vector<Row> rows = {
        {"flags", {"pelmora", "--he"}, "--headerlines --head --header --help"},
        {"comment styles after -c", {"pelmora", "-c", ""}, "none veskar c c++ shell"},
        {"comment styles after the option name", {"pelmora", "f", "commentstyle", "c"}, "c c++"},
        {"help topics", {"pelmora", "--help", ""}, "options formats all"},
        {"option names after the operands", {"pelmora", "file", "x", "", "del"}, "delimiter"},
        {"flag values are not operands",
         {"pelmora", "-d", ",", "f", "%d", "header"},
         "headerlines headercolumns"},
        {"a source word first", {"pelmora", "-n", "2", "stri"}, "string"},
        {"flags after the operands too", {"pelmora", "f", "%d", "--st"}, "--strict"},
        {"no flags after --", {"pelmora", "--", "string", "x", "", "--st"}, ""},
    };
    const std::string script = std::string(PELMORA_SOURCE_DIR) + "/cli/pelmora.bash";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The script to test is $0 and the words are the positional parameters, which keeps empty
        // words and commas whole. COMP_CWORD is the index from 0 of the last word: for "pelmora
        // --he" there are 2 words and it is 1. The offered words are joined by spaces into one
        // line, and the empty folder is removed afterwards.
        std::vector<std::string> args = {
            "-c",
            // In an empty folder, so that no file name is offered besides the words.
            "d=$(mktemp -d) && cd \"$d\" && source \"$0\" && COMP_WORDS=(\"$@\") && "
            "COMP_CWORD=$(($# - 1)) && _pelmora; echo \"${COMPREPLY[*]}\"; rmdir \"$d\"",
            script};
        args.insert(args.end(), row.words.begin(), row.words.end());
        Outcome run = runCommand(args, "", std::nullopt, "/bin/bash");
        // This is the status of rmdir, the last command of the script, so it also shows that the
        // completion left nothing in the folder. Errors of the completion itself appear on
        // standard error, which has to be empty.
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, row.offered + "\n");
        EXPECT_EQ(run.err, "");
    }
}

}  // namespace
