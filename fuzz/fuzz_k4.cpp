// The K4 decoder on arbitrary streams, and the plain-buffer coder against it: what the coder
// writes stays inside the destination it was given, and decodes back to the buffer it coded.
//
// The first byte chooses the run: even, the rest is a K4 stream decoded into a destination of
// the size that the next two bytes give; odd, the rest is a plane to code, the next two bytes
// limit the coder's destination, and the plane is either the bytes themselves or built from them
// as runs of white, black or repeated bytes, long enough to reach the coder's cut of runs and
// repeats at 2^20. The band coder then codes the same plane as the rows of a band, once passing
// over white words in the rows themselves and once reading every word through the iterator,
// and the two must agree in code, dot count and final position.
#include "engine/k4.hpp"
#include "engine/kvrxconvert.hpp"
#include "engine/scan_iterators.hpp"
#include "fuzz_support.hpp"
#include "zemkit/dispatch.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <tuple>
#include <vector>

const char* const zem::fuzz::targetName = "fuzz_k4";

namespace {

using zem::fuzz::check;

constexpr std::size_t kMaxPlane = std::size_t{160} << 10; // 1,310,720 dots: past 2^20

std::vector<std::uint8_t> buildPlane(const std::vector<std::uint8_t>& description, bool runs) {
    return zem::fuzz::buildRuns(description, runs, kMaxPlane,
                                [](std::size_t n) { return 4 * n * n * n; });
}

void decodeAnything(FuzzedDataProvider& in) {
    const auto size = in.ConsumeIntegral<std::uint16_t>();
    const std::vector<std::uint8_t> stream = in.ConsumeRemainingBytes<std::uint8_t>();
    std::vector<std::uint8_t> out(size);
    const zem::VuskBuffer source{stream.data(), static_cast<std::int32_t>(stream.size()), 0};
    const std::int32_t written = zem::Vuskk4decode(&source, out.data(), size);
    check(written >= 0 && written <= size, "a decoder result outside its destination");
}

// The plain forward iterator behind another address, which the band coder reads word by word.
std::uint32_t forwardThroughCall(zem::IJScanContext* context) {
    return zem::getnextimagef1(context);
}

// The plane as rows of a width its first byte chooses, whole words or not.
void bandCoderAgrees(const std::vector<std::uint8_t>& plane) {
    const std::int32_t lineBytes = 4 * (1 + plane[0] % 32) + (plane[0] >= 128 ? 2 : 0);
    const std::int32_t rows = static_cast<std::int32_t>(plane.size()) / lineBytes;
    if (rows == 0) {
        return;
    }
    std::vector<std::uint8_t> data(plane.begin(), plane.begin() + std::ptrdiff_t(lineBytes) * rows);
    std::vector<std::uint8_t*> lines(static_cast<std::size_t>(rows));
    for (std::int32_t r = 0; r < rows; ++r) {
        lines[static_cast<std::size_t>(r)] = data.data() + std::ptrdiff_t(lineBytes) * r;
    }
    const std::int32_t raw = lineBytes * rows;
    const auto code = [&](zem::IJScanNext next) {
        std::uint32_t dots[3] = {0, 0, 0};
        zem::IJScanContext c{};
        c.size = raw;
        c.lines = lines.data();
        c.dots = dots;
        c.line_bytes = lineBytes;
        c.rows = rows;
        c.keep_white = 1;
        c.next = next;
        std::vector<std::uint8_t> out(static_cast<std::size_t>(raw) + 64);
        const std::int32_t result = zem::VuskIJk4encode(&c, out.data(), raw);
        out.resize(static_cast<std::size_t>(std::max(result, 0)));
        return std::make_tuple(result, out, dots[0], c.row, c.col, c.size);
    };
    check(code(zem::getnextimagef1) == code(forwardThroughCall),
          "the band coder passing over white words differs from reading them");
}

void roundTrip(FuzzedDataProvider& in) {
    const auto limit = in.ConsumeIntegral<std::uint16_t>();
    const bool runs = in.ConsumeBool();
    std::vector<std::uint8_t> plane = buildPlane(in.ConsumeRemainingBytes<std::uint8_t>(), runs);
    plane.resize(plane.size() / 4 * 4); // the coder takes whole words
    if (plane.empty()) {
        return;
    }
    bandCoderAgrees(plane);
    // A destination as large as the plane holds any code the coder accepts (fewer nibbles than
    // twice the plane's bytes); a smaller one must be refused rather than overrun.
    const std::size_t capacity =
        limit == 0 ? plane.size() : std::min<std::size_t>(limit, plane.size());
    std::vector<std::uint8_t> code(capacity);
    const zem::VuskBuffer source{plane.data(), static_cast<std::int32_t>(plane.size()), 0};
    const std::int32_t length =
        zem::Vuskk4encode(&source, code.data(), static_cast<std::int32_t>(code.size()));
    check(length >= -1 && length <= static_cast<std::int64_t>(code.size()),
          "a coder result outside its destination");
    if (length < 0) {
        return;
    }
    if (length == 0) {
        check(std::all_of(plane.begin(), plane.end(), [](std::uint8_t b) { return b == 0; }),
              "an inked plane coded as nothing");
        return;
    }
    std::vector<std::uint8_t> back(plane.size());
    const zem::VuskBuffer coded{code.data(), length, 0};
    const std::int32_t written =
        zem::Vuskk4decode(&coded, back.data(), static_cast<std::int32_t>(back.size()));
    check(written == static_cast<std::int32_t>(plane.size()), "a code that decodes short");
    check(back == plane, "a code that decodes to another plane");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return zem::fuzz::decodeOrRoundTrip(data, size, decodeAnything, roundTrip);
}
