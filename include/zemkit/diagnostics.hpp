// The conversion engine's diagnostics: its console lines (" kvrxr w:...", "pjl_config->pjlmode
// :...") and its error messages ("zem : ...", "[FATAL ERROR] : ...", the verbose page lines). By
// default the console lines go to the kit's console (standard output) and the error messages to
// standard error; a host that sets a sink receives both instead, and may log or drop them without
// touching its own standard streams.
#pragma once

#include <functional>
#include <string_view>

#include "zemkit/export_begin.hpp"
namespace zem {

class EngineDiagnostics {
public:
    // The stream a message would have been written to without a sink.
    enum class Stream { output, error };

    // Called once per message with its text exactly as the engine writes it, its line end
    // included. Calls are never concurrent: the sink runs under a lock, so it must not set the
    // sink itself. Conversions call it on the thread that converts (a printer's job queue).
    using Sink = std::function<void(Stream stream, std::string_view text)>;

    // Replaces the sink (nullptr restores the standard streams); returns the previous one. Safe
    // from any thread, also while a conversion runs: each message goes wholly to one sink.
    static Sink setSink(Sink sink);
};

} // namespace zem

#include "zemkit/export_end.hpp"
