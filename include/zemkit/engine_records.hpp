// The records through which a host hands bitmaps to the engine's stream functions and takes
// its output: the in-memory stream, the PJL framing of a job, and one row for a strip coder.
#pragma once

#include "zemkit/data.hpp"

#include <cstdint>

#include "zemkit/export_begin.hpp"
namespace zem {

// An in-memory byte stream, used for the input planes and for the output.
struct mem_file {
    std::uint8_t* base = nullptr; // start of the buffer (owned by the engine's caller)
    std::int32_t capacity = 0;    // bytes the buffer holds
    std::int32_t position = 0;    // read and write position of the TIFF path's stream functions
    std::int32_t length = 0;      // bytes written so far; the raw path appends here
    // When set, fxwrite grows this buffer as needed and keeps base and capacity on it; otherwise
    // a write past capacity fails.
    Data* store = nullptr;
};

// How a conversion is framed as a PJL job: which wrappers it carries (PJL mode), the paper, and
// the values its headers declare.
struct pjl_config {
    std::int32_t pjlmode = 0;
    std::int32_t paper = 0; // index into PaperTable
    std::int32_t copies = 0;
    std::int32_t smooth = 0;
    std::int32_t datamode = 0; // the print settings' data mode, carried in the page header
    std::int32_t duplex = 0;
};

// The coder's input: data bytes and the dots they hold. The coder takes the dot count's dots (one
// row, its last byte perhaps partly used), never more than the bytes hold; with a dot count of 0
// or less it takes byte count x 8 dots.
struct coder_input {
    const std::uint8_t* data = nullptr;
    std::int32_t size = 0; // bytes
    std::int32_t dots = 0;
};

} // namespace zem

#include "zemkit/export_end.hpp"
