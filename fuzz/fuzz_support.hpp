// What the fuzz targets share: failing a check, silencing the kit's output, and building long
// runs from a short description so that small inputs reach the coders' run and repeat limits.
#pragma once

#include "engine/kvrxconvert.hpp"
#include "zemkit/dispatch.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace zem::fuzz {

// Each target names itself in its failure lines.
extern const char* const targetName;

[[noreturn]] inline void fail(const char* why) {
    std::fprintf(stderr, "%s: %s\n", targetName, why);
    std::abort();
}

inline void check(bool holds, const char* why) {
    if (!holds) {
        fail(why);
    }
}

// Console lines and engine diagnostics go nowhere; `also` runs once with them (for a target's
// own libraries).
template <class Also = void (*)()> void quiet(Also also = [] {}) {
    static std::once_flag once;
    std::call_once(once, [&] {
        Console::setSink([](std::string_view) {});
        if (std::FILE* sink = std::fopen("/dev/null", "w")) {
            kvrxr_set_error_stream(sink); // kept open for the process
        }
        also();
    });
}

// Each byte of the description adds runLength(low six bits + 1) bytes of white, of black, or of
// the next byte repeated (its top two bits choose), up to `limit` bytes; a description that is
// not to be read as runs is taken as it stands.
template <class RunLength>
std::vector<std::uint8_t> buildRuns(const std::vector<std::uint8_t>& description, bool runs,
                                    std::size_t limit, RunLength runLength) {
    if (!runs) {
        return description;
    }
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < description.size() && bytes.size() < limit; ++i) {
        const std::uint8_t kind = description[i] >> 6;
        const std::size_t n = (description[i] & 63u) + 1;
        std::uint8_t fill = kind == 1 ? 0xFF : 0x00;
        if (kind >= 2 && i + 1 < description.size()) {
            fill = description[++i];
        }
        bytes.resize(std::min(limit, bytes.size() + runLength(n)), fill);
    }
    return bytes;
}

// The first byte of an input picks one of two runs: even, `decode` (arbitrary streams); odd,
// `roundTrip` (coder then decoder).
template <class Decode, class RoundTrip>
int decodeOrRoundTrip(const std::uint8_t* data, std::size_t size, Decode decode,
                      RoundTrip roundTrip) {
    quiet();
    FuzzedDataProvider in(data, size);
    if (in.ConsumeIntegral<std::uint8_t>() % 2 == 0) {
        decode(in);
    } else {
        roundTrip(in);
    }
    return 0;
}

} // namespace zem::fuzz
