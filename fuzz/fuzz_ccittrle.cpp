// The CCITT run-length decoder on arbitrary streams, and the coder against it: what the coder
// writes stays inside the capacity it was given, and decodes back to the dots it coded.
//
// The first byte chooses the run: even, the rest is a stream decoded into a destination of the
// size that the next two bytes give; odd, the rest is a row of dots to code, with a dot count
// from the input (0 or less for every dot of the bytes, more than they hold, or part of the
// last byte) and a capacity that may be too small; the row is either the bytes themselves or
// built from them as runs of white, black or repeated bytes, for runs past the 2560-dot codes.
#include "engine/ccittrle.hpp"
#include "engine/kvrxconvert.hpp"
#include "fuzz_support.hpp"
#include "zemkit/dispatch.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

const char* const zem::fuzz::targetName = "fuzz_ccittrle";

namespace {

using zem::fuzz::check;

constexpr std::size_t kMaxRow = std::size_t{1} << 18;

std::vector<std::uint8_t> buildRow(const std::vector<std::uint8_t>& description, bool runs) {
    return zem::fuzz::buildRuns(description, runs, kMaxRow, [](std::size_t n) { return n * n; });
}

void decodeAnything(FuzzedDataProvider& in) {
    const auto size = in.ConsumeIntegral<std::uint16_t>();
    const auto dots = in.ConsumeIntegral<std::int32_t>(); // the decoder has no use for it
    const std::vector<std::uint8_t> stream = in.ConsumeRemainingBytes<std::uint8_t>();
    std::vector<std::uint8_t> out(size);
    const zem::coder_input input{stream.data(), static_cast<std::int32_t>(stream.size()), dots};
    const std::int32_t written = zem::VuskccittRLEdecode(&input, out.data(), size);
    check(written >= 0 && written <= size, "a decoder result outside its destination");
}

std::int64_t dotCount(FuzzedDataProvider& in, std::size_t bytes) {
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        return 0; // every dot of the bytes
    case 1:
        return in.ConsumeIntegral<std::int32_t>();
    default:
        return in.ConsumeIntegralInRange<std::int64_t>(1, std::int64_t(bytes) * 8 + 1);
    }
}

void roundTrip(FuzzedDataProvider& in) {
    const auto limit = in.ConsumeIntegral<std::uint16_t>();
    const bool runs = in.ConsumeBool();
    const std::int64_t wanted = dotCount(in, in.remaining_bytes());
    const std::vector<std::uint8_t> row = buildRow(in.ConsumeRemainingBytes<std::uint8_t>(), runs);
    const std::uint64_t held = std::uint64_t{row.size()} * 8;
    const std::uint64_t dots =
        wanted <= 0 ? held : std::min<std::uint64_t>(static_cast<std::uint64_t>(wanted), held);
    if (dots == 0 || wanted > INT32_MAX) {
        return;
    }
    // The bound holds any row; a limit from the input may make the capacity smaller, which must
    // be refused rather than overrun.
    const std::size_t bound = static_cast<std::size_t>(zem::ccittrle_bound(dots));
    const std::size_t capacity = limit == 0 ? bound : std::min<std::size_t>(limit, bound);
    std::vector<std::uint8_t> code(capacity);
    const zem::coder_input input{row.data(), static_cast<std::int32_t>(row.size()),
                                 static_cast<std::int32_t>(wanted)};
    const std::int32_t length =
        zem::VuskccittRLEencode(&input, code.data(), static_cast<std::uint32_t>(code.size()));
    check(length >= -1 && length <= static_cast<std::int64_t>(code.size()),
          "a coder result outside its capacity");
    check(length >= 0 || capacity < bound, "a row refused within its bound");
    if (length < 0) {
        return;
    }
    const auto bytes = static_cast<std::int32_t>((dots + 7) / 8);
    std::vector<std::uint8_t> back(static_cast<std::size_t>(bytes));
    const zem::coder_input coded{code.data(), length, 0};
    check(zem::VuskccittRLEdecode(&coded, back.data(), bytes) == bytes,
          "a code that decodes short");
    // The dots come back, and the pad bits of a partial last byte are 0.
    std::vector<std::uint8_t> expected(row.begin(), row.begin() + bytes);
    if (dots % 8 != 0) {
        expected.back() &= static_cast<std::uint8_t>(0xFF00 >> (dots % 8));
    }
    check(back == expected, "a code that decodes to other dots");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return zem::fuzz::decodeOrRoundTrip(data, size, decodeAnything, roundTrip);
}
