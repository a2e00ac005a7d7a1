// The built module as the host loads it: calls through it, its one exported symbol, the
// reasons a module cannot be loaded, and the exit handler run when it is unloaded.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "pelmora/messages.h"
#include "tests/support/call_support.h"
#include "tests/support/files.h"

namespace {

using veskar::Array;
using veskar::CallResult;

// Comes from the build as a macro. It must stay above moduleSuffix, which is computed from it:
// constants of one source file are initialised in the order they stand.
const std::string modulePath = PELMORA_MODULE_PATH;
// Taken from the built module, so the made-up path in the refusal test ends the way a module does
// on this platform.
const std::string moduleSuffix = std::filesystem::path(modulePath).extension().string();

// Takes the Args by value and so owns them until the call has returned. The list of inputs holds
// bare pointers into them.
CallResult callModule(const veskar::Module& module, int nargout, std::vector<support::Arg> args) {
    std::vector<const kvArray*> inputs;
    for (const support::Arg& arg : args) {
        inputs.push_back(arg.array.get());
    }
    return veskar::callExtension(module.entry(), nargout, inputs);
}

template <typename... Values>
std::vector<support::Arg> args(Values&&... values) {
    // The fold over the comma operator adds the values from left to right, so they keep their
    // places as inputs.
    std::vector<support::Arg> list;
    (list.emplace_back(std::forward<Values>(values)), ...);
    return list;
}

TEST(Module, CallsGoThroughTheLoadedModule) {
    veskar::Module module(modulePath);
    ASSERT_NE(module.entry(), nullptr);

    CallResult read = callModule(module, 2, args("string", "1,2\n3,4\n", "%f%f", "delimiter", ","));
    support::expectSuccess(read);
    support::expectDoubles(support::doubles(read, 0), {1, 3});
    support::expectDoubles(support::doubles(read, 1), {2, 4});
    ASSERT_EQ(read.outputs.size(), 2u);
    EXPECT_EQ(veskar::rowsOf(read.outputs[0].get()), 2u);
    EXPECT_EQ(veskar::columnsOf(read.outputs[0].get()), 1u);

    CallResult strings = callModule(module, 1, args("string", "ab cd\n", "%s"));
    support::expectSuccess(strings);
    EXPECT_EQ(support::texts(strings, 0), (std::vector<std::string>{"ab", "cd"}));

    // An error raised inside the module unwinds out of it to the caller.
    CallResult failed = callModule(module, 1, args("string"));
    support::expectError(failed, pelmora::NotEnoughInputs.id, pelmora::NotEnoughInputs.text);

    // A call after the failed one shows that the error left the module fit for use.
    CallResult again = callModule(module, 1, args("string", "7\n", "%d"));
    support::expectSuccess(again);
    support::expectDoubles(support::doubles(again, 0), {7});
    // Checked after successful and failed calls alike, and while the module is still loaded, so
    // its unloading cannot hide a leak.
    EXPECT_EQ(veskar::liveAllocations(), 0u);
    EXPECT_EQ(veskar::liveArrays(), 0u);
}

TEST(Module, ExportsOnlyTheEntryPoint) {
#if defined(_WIN32)
    GTEST_SKIP() << "reads the ELF symbol table; the Windows build checks the module's export "
                    "table instead (scripts/test-windows.sh)";
#else
    // Lists the dynamic symbols that the module itself defines, leaving out those it imports. The
    // quotes keep a path with spaces in one piece.
    FILE* pipe = popen(("nm -D --defined-only '" + modulePath + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        // The line end goes first, because the name is then whatever follows the last space.
        text.erase(text.find_last_not_of("\r\n") + 1);
        names.insert(text.substr(text.find_last_of(' ') + 1));
    }
    // A failed nm also gives an empty list; its exit status tells that apart from a module without
    // exports.
    ASSERT_EQ(pclose(pipe), 0);
    EXPECT_EQ(names, (std::set<std::string>{veskar::EntryPointName}));
#endif
}

TEST(Module, FilesThatAreNoModuleAreRefusedWithTheReason) {
    // A real library that loads but has no entry point, so it gets past the first refusal and
    // meets the second.
    const std::string hostLibrary = PELMORA_HOST_LIBRARY_PATH;
    const std::string missing = "/nonexistent-pelmora-dir/none" + moduleSuffix;
    struct Case {
        const char* name;
        std::string path;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"no such file", missing,
         veskar::ModuleNotLoadable + missing + ": " + support::missingLibraryReason()},
        {"no entry point", hostLibrary, veskar::ModuleWithoutEntry + hostLibrary + "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            veskar::Module module(c.path);
            // Reached only if the constructor did not throw.
            ADD_FAILURE() << "the module was loaded";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), c.reason);
        }
    }
}

TEST(Module, UnloadingRunsItsExitHandler) {
    const std::string path = support::tempFile("1\n2\n");
    {
        // The inner block ends the module's life before the file is looked at again below.
        veskar::Module module(modulePath);
        // The host's own error leaves the extension no chance to close its file; only the
        // exit handler it registered can.
        veskar::setAllocationLimit(1 << 20);
        // The buffer of 100000000 is far above the limit of 1 << 20, which is 1048576, so its
        // allocation fails after the file has been opened.
        CallResult failed = callModule(module, 1, args("file", path, "%f", "bufsize", 100000000));
        // Lifted before anything is checked, because a failing ASSERT leaves the test at once and
        // would pass the limit on to later tests.
        veskar::setAllocationLimit(0);
        support::expectError(failed, veskar::OutOfMemory.id, veskar::OutOfMemory.text);
        // Without this, the check after the block would also pass if the file had been closed
        // early and the handler had done nothing.
        ASSERT_TRUE(support::fileIsOpen(path));
    }
    EXPECT_FALSE(support::fileIsOpen(path)) << "the exit handler did not run";
    // The handler went with the module: running the handlers now must not enter unloaded code.
    veskar::runExitHandler();
}

}  // namespace
