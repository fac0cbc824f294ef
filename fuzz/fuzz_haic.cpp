// The HAIC decoder on arbitrary streams, and the plain-buffer coder against it: what the coder
// writes stays inside the destination it was given, and decodes back to the buffer it coded.
//
// A selector byte chooses the run: an arbitrary stream decoded for a line width and into a
// destination of the sizes that follow; a buffer of rows to code with a width from the input (0
// for the coder's 16256-dot lines, widths past 16256 split into sub-lines), either the bytes
// themselves or built from them as runs of white, black or repeated bytes; or a coded buffer
// with some of its bytes changed, decoded.
#include "engine/haicp2utils.hpp"
#include "engine/kvrxconvert.hpp"
#include "fuzz_support.hpp"
#include "zemkit/dispatch.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

const char* const zem::fuzz::targetName = "fuzz_haic";

namespace {

using zem::fuzz::check;

constexpr std::size_t kMaxBuffer = std::size_t{1} << 20;
constexpr std::int32_t kMaxWidth = 70000;     // up to 8 sub-lines
constexpr std::int32_t kWidestLine = 1040384; // the widest line the coder splits

std::vector<std::uint8_t> buildBuffer(const std::vector<std::uint8_t>& description, bool runs) {
    return zem::fuzz::buildRuns(description, runs, kMaxBuffer,
                                [](std::size_t n) { return 4 * n * n; });
}

std::int32_t width(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
        return 0;
    case 1:
        return static_cast<std::int32_t>(zem::HaicBandLineBits);
    case 2:
        return in.ConsumeIntegral<std::int32_t>(); // any value, negative ones refused
    default:
        return in.ConsumeIntegralInRange<std::int32_t>(1, kMaxWidth);
    }
}

void decodeAnything(FuzzedDataProvider& in) {
    const std::int32_t lineWidth = width(in);
    const auto size = in.ConsumeIntegral<std::uint16_t>();
    const std::vector<std::uint8_t> stream = in.ConsumeRemainingBytes<std::uint8_t>();
    std::vector<std::uint8_t> out(size);
    const zem::HaicBuffer source{stream.data(), static_cast<std::int32_t>(stream.size()), lineWidth,
                                 0};
    const std::int32_t written = zem::Vuskhp2decode(&source, out.data(), size);
    check(written >= -1 && written <= size, "a decoder result outside its destination");
}

// A valid stream with some of its bytes changed: it reaches deeper into the decoder than
// arbitrary bytes do, past the line headers and into the runs and literals.
void decodeDamaged(FuzzedDataProvider& in) {
    const std::int32_t lineWidth = in.ConsumeIntegralInRange<std::int32_t>(0, 4096);
    const auto size = in.ConsumeIntegral<std::uint16_t>();
    const auto changes = in.ConsumeIntegralInRange<int>(1, 8);
    std::vector<std::pair<std::uint16_t, std::uint8_t>> damage;
    for (int k = 0; k < changes; ++k) {
        damage.emplace_back(in.ConsumeIntegral<std::uint16_t>(),
                            in.ConsumeIntegral<std::uint8_t>());
    }
    const std::vector<std::uint8_t> buffer =
        buildBuffer(in.ConsumeRemainingBytes<std::uint8_t>(), true);
    if (buffer.empty()) {
        return;
    }
    std::vector<std::uint8_t> code(2 * buffer.size() + 65536);
    zem::HaicBuffer source{buffer.data(), static_cast<std::int32_t>(buffer.size()), lineWidth, 0};
    const std::int32_t length =
        zem::Vuskhp2encode(&source, code.data(), static_cast<std::int32_t>(code.size()));
    if (length <= 0) {
        return;
    }
    code.resize(static_cast<std::size_t>(length));
    for (const auto& [at, bits] : damage) {
        code[at % code.size()] ^= bits;
    }
    std::vector<std::uint8_t> out(size);
    const zem::HaicBuffer coded{code.data(), length, lineWidth, 0};
    const std::int32_t written = zem::Vuskhp2decode(&coded, out.data(), size);
    check(written >= -1 && written <= size, "a decoder result outside its destination");
}

void roundTrip(FuzzedDataProvider& in) {
    const std::int32_t lineWidth = width(in);
    const auto limit = in.ConsumeIntegral<std::uint16_t>();
    const bool runs = in.ConsumeBool();
    const std::vector<std::uint8_t> buffer =
        buildBuffer(in.ConsumeRemainingBytes<std::uint8_t>(), runs);
    // The coder takes whole rows, the last one completed with zeros. Twice their bytes is room
    // for literal symbols throughout (3 bits of code on 16 to 32) with every line's header and
    // runs; a limit from the input may make it smaller, which must be refused, not overrun.
    const bool takes = lineWidth >= 0 && lineWidth <= kWidestLine;
    const std::uint64_t rowBytes = !takes           ? 4
                                   : lineWidth == 0 ? zem::HaicBufferLineBits / 8
                                                    : (std::uint64_t(lineWidth) + 31) / 32 * 4;
    const std::uint64_t rows = (buffer.size() + rowBytes - 1) / rowBytes;
    const std::size_t room = static_cast<std::size_t>(2 * rows * rowBytes + 1024);
    const std::size_t capacity = limit == 0 ? room : std::min<std::size_t>(limit, room);
    std::vector<std::uint8_t> code(capacity);
    static const std::uint8_t none = 0; // an empty buffer still has an address
    zem::HaicBuffer source{buffer.empty() ? &none : buffer.data(),
                           static_cast<std::int32_t>(buffer.size()), lineWidth, -1};
    const std::int32_t length =
        zem::Vuskhp2encode(&source, code.data(), static_cast<std::int32_t>(code.size()));
    check(length >= -1 && length <= static_cast<std::int64_t>(code.size()),
          "a coder result outside its destination");
    if (length < 0) {
        check(!takes || limit != 0, "a buffer the coder refused with room enough");
        return;
    }
    const bool inked = std::any_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b; });
    check(source.ink == (inked ? 1 : 0), "an ink flag that does not tell the buffer's ink");
    if (buffer.empty()) {
        return;
    }
    // The decoder writes whole rows and cuts the last at the destination's end: a destination of
    // the buffer's size takes back exactly the buffer.
    std::vector<std::uint8_t> back(buffer.size());
    const zem::HaicBuffer coded{code.data(), length, lineWidth, 0};
    const std::int32_t written =
        zem::Vuskhp2decode(&coded, back.data(), static_cast<std::int32_t>(back.size()));
    check(written == static_cast<std::int32_t>(buffer.size()), "a code that decodes short");
    check(back == buffer, "a code that decodes to another buffer");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zem::fuzz::quiet();
    FuzzedDataProvider in(data, size);
    switch (in.ConsumeIntegral<std::uint8_t>() % 3) {
    case 0:
        decodeAnything(in);
        break;
    case 1:
        roundTrip(in);
        break;
    default:
        decodeDamaged(in);
        break;
    }
    return 0;
}
