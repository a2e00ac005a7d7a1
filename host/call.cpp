// The call machinery: the record of the running call, the error and warning operations of the
// extension interface, and the calls made as the host makes them.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>

#include "host/internal.h"

namespace veskar::detail {
namespace {

CallContext* innermostCall = nullptr;

// vsnprintf into a text of whatever length it needs.
std::string formatText(const char* format, std::va_list arguments) {
    if (format == nullptr) {
        return {};
    }
    std::va_list measure;
    va_copy(measure, arguments);
    int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length <= 0) {
        return {};
    }
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, arguments);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// Runs a part of a call; an error raised or anything else thrown becomes the call's error.
template <typename Body>
bool runGuarded(CallResult& result, Body&& body) {
    try {
        body();
        return true;
    } catch (const HostError& error) {
        result.error = Message{error.id(), error.text()};
    } catch (const std::bad_alloc&) {
        result.error = Message{OutOfMemory.id, OutOfMemory.text};
    } catch (...) {
        result.error = Message{UnexpectedException.id, UnexpectedException.text};
    }
    return false;
}

// Enters a call for its lifetime; leaving it releases all the call still holds and hands the
// warnings to the result.
class CallScope {
public:
    explicit CallScope(CallResult& result) : result_(result) { enterCall(context_); }
    ~CallScope() {
        leaveCall(context_);
        result_.warnings = std::move(context_.warnings);
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    CallResult& result_;
    CallContext context_;
};

}  // namespace

CallContext* currentCall() {
    return innermostCall;
}

void enterCall(CallContext& context) {
    context.outer = innermostCall;
    innermostCall = &context;
}

void leaveCall(CallContext& context) {
    releaseArrays(context);
    releaseBlocks(context);
    innermostCall = context.outer;
}

void raise(const HostText& error) {
    throw HostError(error.id, error.text);
}

}  // namespace veskar::detail

void qelErrMsgIdAndTxt(const char* identifier, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::string text = veskar::detail::formatText(format, arguments);
    va_end(arguments);
    throw veskar::detail::HostError(identifier == nullptr ? "" : identifier, std::move(text));
}

void qelWarnMsgIdAndTxt(const char* identifier, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::string text = veskar::detail::formatText(format, arguments);
    va_end(arguments);
    veskar::Message warning{identifier == nullptr ? "" : identifier, std::move(text)};
    if (veskar::detail::CallContext* context = veskar::detail::currentCall()) {
        context->warnings.push_back(std::move(warning));
    } else {
        std::fprintf(stderr, "Warning: %s\n", warning.text.c_str());
    }
}

namespace veskar::detail {
namespace {

std::atomic<int> computationThreads{0};

// A count of threads from the environment; 0 when it holds none.
int threadsFromEnvironment() {
    const char* text = std::getenv(ThreadsVariable);
    if (text == nullptr || *text == '\0') {
        return 0;
    }
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < 1 || value > MostThreads) {
        return 0;
    }
    return static_cast<int>(value);
}

}  // namespace
}  // namespace veskar::detail

int qelComputationThreads(void) {
    int threads = veskar::detail::computationThreads.load(std::memory_order_relaxed);
    if (threads <= 0) {
        threads = veskar::detail::threadsFromEnvironment();
    }
    if (threads <= 0) {
        threads = static_cast<int>(
            std::min<unsigned>(std::thread::hardware_concurrency(), veskar::MostThreads));
    }
    return std::max(threads, 1);
}

namespace veskar {

void setComputationThreads(int threads) {
    detail::computationThreads.store(std::clamp(threads, 0, MostThreads),
                                     std::memory_order_relaxed);
}

CallResult callExtension(qelEntryPoint entry, int nargout,
                         const std::vector<const kvArray*>& inputs) {
    CallResult result;
    {
        detail::CallScope scope(result);
        std::vector<kvArray*> slots;
        bool ended = detail::runGuarded(result, [&] {
            // Inside the guard: slots for a huge nargout end in the out-of-memory error.
            slots.assign(static_cast<std::size_t>(std::max(1, nargout)), nullptr);
            if (entry == nullptr) {
                throw std::invalid_argument("no entry point");
            }
            entry(nargout, slots.data(), static_cast<int>(inputs.size()),
                  const_cast<const kvArray**>(inputs.data()));
        });
        if (ended) {
            ended = detail::runGuarded(result, [&] {
                result.outputs.reserve(slots.size());
                for (kvArray* slot : slots) {
                    result.outputs.emplace_back(slot == nullptr ? nullptr
                                                                : detail::takeForProgram(slot));
                }
            });
        }
        if (!ended) {
            result.outputs.clear();
        }
    }
    return result;
}

CallResult runAsCall(const std::function<void()>& body) {
    CallResult result;
    {
        detail::CallScope scope(result);
        detail::runGuarded(result, [&] { body(); });
    }
    return result;
}

}  // namespace veskar
