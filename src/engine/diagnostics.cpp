// Where the engine's console lines and error messages go: a host's sink when one is set, else the
// kit's console and the error stream.
#include "zemkit/diagnostics.hpp"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>

#include "engine/kvrxconvert.hpp"
#include "zemkit/dispatch.hpp"

namespace zem {
namespace {

std::atomic<std::FILE*> error_stream{nullptr};

struct SinkState {
    std::mutex mutex;
    EngineDiagnostics::Sink sink;
};

SinkState& sink_state() {
    static SinkState* const state = new SinkState(); // messages may come during exit
    return *state;
}

} // namespace

EngineDiagnostics::Sink EngineDiagnostics::setSink(Sink sink) {
    auto& s = sink_state();
    std::lock_guard lock(s.mutex);
    std::swap(s.sink, sink);
    return sink;
}

std::FILE* kvrxr_error_stream() {
    std::FILE* stream = error_stream.load();
    return stream ? stream : stderr;
}

void kvrxr_set_error_stream(std::FILE* stream) {
    error_stream.store(stream);
}

void kvrxr_error(const char* format, ...) {
    auto& s = sink_state();
    std::unique_lock lock(s.mutex);
    va_list args;
    va_start(args, format);
    if (!s.sink) {
        lock.unlock();
        std::vfprintf(kvrxr_error_stream(), format, args);
        va_end(args);
        return;
    }
    char buffer[512];
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return;
    }
    if (std::size_t(n) < sizeof buffer) {
        va_end(again);
        s.sink(EngineDiagnostics::Stream::error, std::string_view(buffer, std::size_t(n)));
        return;
    }
    // Longer than any fixed message: a file name or a program name of the caller's. Short of
    // memory, the message goes out cut rather than not at all.
    std::string text;
    try {
        text.assign(std::size_t(n) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, again);
        text.pop_back();
    } catch (const std::bad_alloc&) {
        text.clear();
    }
    va_end(again);
    s.sink(EngineDiagnostics::Stream::error,
           text.empty() ? std::string_view(buffer, sizeof buffer - 1) : std::string_view(text));
}

void kvrxr_output_line(std::string_view line) {
    auto& s = sink_state();
    std::unique_lock lock(s.mutex);
    if (!s.sink) {
        lock.unlock();
        Console::line(line);
        return;
    }
    char buffer[512];
    const std::size_t n = std::min(line.size(), sizeof buffer - 1); // the engine's lines are short
    std::copy_n(line.data(), n, buffer);
    buffer[n] = '\n';
    s.sink(EngineDiagnostics::Stream::output, std::string_view(buffer, n + 1));
}

} // namespace zem
