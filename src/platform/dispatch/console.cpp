/*
 * Writes lines of text to the installed sink, or to standard output when there is none.
 */
#include "zemkit/dispatch.hpp"

#include <cstdio>
#include <mutex>

namespace zem {
namespace {

struct ConsoleState {
    std::mutex mutex;
    Console::Sink sink;
};

ConsoleState& state() {
    static ConsoleState* const console = new ConsoleState(); // lines may come during exit
    return *console;
}

} // namespace

void Console::line(std::string_view text) {
    auto& s = state();
    // Held while the sink runs, so lines never interleave; a sink must not call line() or
    // setSink() itself.
    std::lock_guard lock(s.mutex);
    if (s.sink) {
        s.sink(text);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

Console::Sink Console::setSink(Sink sink) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    std::swap(s.sink, sink);
    return sink;
}

} // namespace zem
