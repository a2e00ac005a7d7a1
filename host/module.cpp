// Extension modules: loading with the system loader, and the exit handlers modules register
// through qelAtExit, run when the module is unloaded.
#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "host/internal.h"
#include "host/platform.h"

namespace veskar::detail {
namespace {

using ExitHandler = void (*)();

std::vector<ExitHandler> exitHandlers;
bool atExitFails = false;

const void* codeAddress(ExitHandler handler) {
    return reinterpret_cast<const void*>(handler);
}

// Runs handlers as the host runs them, inside a call of their own; what they raise is shown.
void runHandlers(const std::vector<ExitHandler>& handlers) noexcept {
    for (ExitHandler handler : handlers) {
        try {
            CallResult result = runAsCall([handler] { handler(); });
            if (result.error) {
                std::fprintf(stderr, "Error in an exit handler: %s\n", result.error->text.c_str());
            }
        } catch (...) {
            std::fprintf(stderr, "Error in an exit handler: %s\n", OutOfMemory.text);
        }
    }
}

}  // namespace
}  // namespace veskar::detail

int qelAtExit(void (*exitFunction)(void)) {
    using veskar::detail::exitHandlers;
    if (veskar::detail::atExitFails || exitFunction == nullptr) {
        return 1;
    }
    // A module registers again at every call; it is recorded once.
    if (std::find(exitHandlers.begin(), exitHandlers.end(), exitFunction) == exitHandlers.end()) {
        exitHandlers.push_back(exitFunction);
    }
    return 0;
}

namespace veskar {

void setAtExitFailure(bool fail) {
    detail::atExitFails = fail;
}

void runExitHandler() {
    std::vector<detail::ExitHandler> handlers;
    handlers.swap(detail::exitHandlers);
    detail::runHandlers(handlers);
}

Module::Module(const std::string& path) {
    std::string reason;
    handle_ = platform::loadLibrary(path, reason);
    if (handle_ == nullptr) {
        throw std::runtime_error(std::string(ModuleNotLoadable) + path + ": " + reason);
    }
    // The loader gives a function's address as an object pointer.
    void* symbol = platform::librarySymbol(handle_, EntryPointName);
    if (symbol == nullptr) {
        platform::unloadLibrary(handle_);
        handle_ = nullptr;
        throw std::runtime_error(std::string(ModuleWithoutEntry) + path + ".");
    }
    entry_ = reinterpret_cast<qelEntryPoint>(symbol);
}

Module::~Module() {
    // Only the handlers whose code lies in this module; the others stay registered.
    const void* module = platform::libraryHolding(reinterpret_cast<const void*>(entry_));
    std::vector<detail::ExitHandler> own;
    auto& handlers = detail::exitHandlers;
    for (auto it = handlers.begin(); it != handlers.end();) {
        if (module != nullptr && platform::libraryHolding(detail::codeAddress(*it)) == module) {
            own.push_back(*it);
            it = handlers.erase(it);
        } else {
            ++it;
        }
    }
    detail::runHandlers(own);
    platform::unloadLibrary(handle_);
}

}  // namespace veskar
