// Feeds a stream of reply bytes to a printer's receive buffer, cut into notifications where the
// input says, and once more as one notification. Besides crashes it checks what the reassembly
// promises whatever the cuts:
// - the replies it gives are the stream split at its form feeds, without empty pieces and
//   without the pieces longer than the longest reply it keeps, in their order;
// - the bytes left waiting are the stream's unfinished last reply (none when that grew too long);
// - every byte of a reply it throws away is counted once, and the cut and the whole feeding
//   agree on all of it.
//
// Input, read from its end: a flag byte (bit 0: repeat the stream up to a few times the longest
// reply, to reach the limit, with the notification sizes multiplied by 509 to keep runs fast), a
// count of notification sizes (0 to 16) and the sizes (1 to 255, used in turn); the rest, from
// the front, is the stream.
#include "session/reply_assembler.hpp"

#include "fuzz_support.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <vector>

const char* const zem::fuzz::targetName = "fuzz_reassembly";

namespace {

using zem::Data;
using zem::ReplyAssembler;
using zem::fuzz::check;

struct Reassembled {
    std::vector<Data> replies;
    std::size_t dropped = 0;
    Data pending;
};

Reassembled feed(const Data& stream, const std::vector<std::size_t>& sizes) {
    ReplyAssembler assembler;
    Reassembled out;
    std::size_t at = 0;
    for (std::size_t i = 0; at < stream.size(); ++i) {
        const std::size_t size = sizes.empty() ? stream.size() : sizes[i % sizes.size()];
        const std::size_t n = std::min(size, stream.size() - at);
        auto values = assembler.append({stream.data() + at, n});
        at += n;
        check(values.replies.size() <= values.pieceSizes.size(), "more replies than pieces");
        for (auto& reply : values.replies) {
            check(!reply.empty(), "an empty reply");
            check(std::find(reply.begin(), reply.end(), ReplyAssembler::formFeed) == reply.end(),
                  "a form feed inside a reply");
            out.replies.push_back(std::move(reply));
        }
        out.dropped += values.dropped;
        check(assembler.pending().size() <= ReplyAssembler::maxReplySize,
              "the buffer grew past the longest reply");
    }
    out.pending = assembler.pending();
    return out;
}

// The stream split at its form feeds, as a reader with the whole stream at hand splits it.
Reassembled split(const Data& stream) {
    Reassembled out;
    auto start = stream.begin();
    while (true) {
        const auto end = std::find(start, stream.end(), ReplyAssembler::formFeed);
        const auto size = static_cast<std::size_t>(end - start);
        if (end == stream.end()) {
            if (size > ReplyAssembler::maxReplySize) {
                out.dropped += size;
            } else {
                out.pending.assign(start, end);
            }
            return out;
        }
        if (size > ReplyAssembler::maxReplySize) {
            out.dropped += size;
        } else if (size > 0) {
            out.replies.emplace_back(start, end);
        }
        start = end + 1;
    }
}

bool same(const Reassembled& a, const Reassembled& b) {
    return a.replies == b.replies && a.dropped == b.dropped && a.pending == b.pending;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zem::fuzz::quiet();
    FuzzedDataProvider in(data, size);
    const auto flags = in.ConsumeIntegral<std::uint8_t>();
    std::vector<std::size_t> sizes(in.ConsumeIntegralInRange<std::size_t>(0, 16));
    for (auto& s : sizes) {
        s = in.ConsumeIntegralInRange<std::size_t>(1, 255);
    }
    Data stream = in.ConsumeRemainingBytes<std::uint8_t>();
    if ((flags & 1) && !stream.empty()) {
        for (auto& s : sizes) {
            s *= 509;
        }
        const std::size_t target = ReplyAssembler::maxReplySize + ReplyAssembler::maxReplySize / 2;
        const std::size_t copies = std::min<std::size_t>(target / stream.size() + 1, 1 << 16);
        Data repeated;
        repeated.reserve(stream.size() * copies);
        for (std::size_t i = 0; i < copies; ++i) {
            repeated.insert(repeated.end(), stream.begin(), stream.end());
        }
        stream = std::move(repeated);
    }

    const Reassembled expected = split(stream);
    check(same(feed(stream, sizes), expected), "the cut notifications gave other replies");
    check(same(feed(stream, {}), expected), "the whole notification gave other replies");
    return 0;
}
