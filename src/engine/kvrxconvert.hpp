// The converter entry: the in-memory stream, the two argument records of the render driver, the
// appending writer every raw-path writer goes through, and kvrxconvert itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string_view>

#include "zemkit/data.hpp"
#include "zemkit/engine_records.hpp"

namespace zem {

struct convert_options {
    const char* name = nullptr; // program name, written into the PJL header and every message
    std::int8_t planes = 0;     // colour planes
    std::uint8_t depth = 0;     // bits per dot in the packed raster
    std::uint32_t compress = 0; // compression code of the bands
    std::uint32_t resolution = 0;
    std::uint32_t width = 0;    // dots per bitmap row
    std::uint32_t height = 0;   // bitmap rows
    mem_file* plane[4] = {};    // source of each plane's bitmap
    mem_file* output = nullptr; // where the job stream is written
};

// Appends count x length bytes of source at out->length; returns count, or 0 when the source,
// the stream or its buffer is missing, or the bytes do not fit (a bounded stream, or more than
// 2^31-1 bytes in all).
std::int32_t fxwrite(const void* source, std::size_t length, std::size_t count, mem_file* out);

// Converts one bitmap of input_length bytes (at least width x height) into output, which is
// replaced by the piece of the job stream. Returns the piece's size, or -1 when the conversion
// fails (output is then empty). Takes the engine's lock for the whole conversion.
std::int32_t kvrxconvert(const std::uint8_t* input, std::size_t input_length, Data& output,
                         std::int32_t width, std::int32_t height, std::int32_t pjlmode,
                         std::int32_t datamode, std::int32_t compmode);

// The one lock that keeps conversions apart: the engine's state is process-wide. Every entry
// that runs the render driver holds it for the whole page.
std::mutex& kvrxr_engine_lock();

// The engine's error stream (standard error unless replaced, e.g. by a test that reads it back),
// used while the host has set no diagnostics sink (zemkit/diagnostics.hpp).
std::FILE* kvrxr_error_stream();
void kvrxr_set_error_stream(std::FILE* stream);
// printf-style diagnostics, written as given (no line end added): to the host's sink, else to the
// error stream.
void kvrxr_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// One console line of the engine (without its line end): to the host's sink, else to the kit's
// console.
void kvrxr_output_line(std::string_view line);

} // namespace zem
