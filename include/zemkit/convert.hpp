// The host-facing door into the conversion engine: one pass's print bitmap (one byte per dot,
// rows top to bottom, no padding) in, the bytes of the printer's raster job stream for that pass
// out.
#pragma once

#include <cstdint>
#include <optional>

#include "zemkit/data.hpp"

#include "zemkit/export_begin.hpp"
namespace zem {

// A process-wide object without state. Conversions from any thread are kept apart: the engine's
// working state is process-wide, so one conversion runs at a time and the others wait. The pass
// assembly calls it through ZemCommand::pjlConvertWrapper(), which a host or a test may replace
// with an object of a derived class.
class PJLConvertWrapper {
public:
    // The one instance, created on first use (thread-safe) and never released.
    static PJLConvertWrapper& sharedManager();

    PJLConvertWrapper(const PJLConvertWrapper&) = delete;
    PJLConvertWrapper& operator=(const PJLConvertWrapper&) = delete;

    // The job-stream piece of one pass, or none when the conversion fails (an empty or short
    // bitmap, a size the engine cannot hold, exhausted memory). width and height must lie in
    // 0..2^31-1 and the bitmap must hold at least width x height bytes; the PJL mode (PJLMode),
    // data mode and compression code (Compression) are taken as signed 32-bit values.
    virtual std::optional<Data> convertWithData(const Data& data, std::int64_t width,
                                                std::int64_t height, std::int64_t pjlMode,
                                                std::int64_t dataMode, std::int64_t compMode) const;

    virtual ~PJLConvertWrapper() = default;

protected:
    PJLConvertWrapper() = default;
};

} // namespace zem

#include "zemkit/export_end.hpp"
