/*
 * Codes one-bit planes as alternating white and black run lengths packed in nibbles, decodes them
 * again, and halves or doubles dots by table. Both coders draw 32-dot words through RunReader,
 * which counts the caller's byte size down, and compare each run with the one two back, the last
 * of the same colour. A match only raises a repeat count; any other run first writes that count
 * out, then goes through codeRun to NibbleWriter. The decoder rebuilds the same pair of earlier
 * runs, so History and the decoder's emit must change together. The band coder finishes in
 * IJk4encfinal, which reopens the nibble stream and pads it.
 */
#include "engine/k4.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "engine/band_store.hpp"

namespace zem {

namespace {

constexpr std::uint32_t kLongRun = 0x100000; // runs and repeat counts are cut into pieces of this

// The array is wrapped in a struct because a function cannot return a bare array.
template <class T> struct Table256 { T v[256]; };

// The low bit is the colour of the top dot, the rest the number of leading dots of that colour:
// 0xE0 gives 2 * 3 + 1 = 7, 0x00 gives 16.
constexpr Table256<std::uint8_t> makeEncodeTable() {
    Table256<std::uint8_t> t{};
    for (int i = 0; i < 256; ++i) {
        const int top = (i >> 7) & 1;
        int n = 0;
        while (n < 8 && ((i >> (7 - n)) & 1) == top)
            ++n;
        t.v[i] = static_cast<std::uint8_t>(2 * n + top);
    }
    return t;
}

// Each pair of dots becomes one dot, inked if either was: 0x90 (10 01 00 00) gives 1100, or 0xC.
constexpr Table256<std::uint8_t> makeHalfEncodeTable() {
    Table256<std::uint8_t> t{};
    for (int i = 0; i < 256; ++i) {
        int v = 0;
        for (int d = 0; d < 4; ++d)
            if ((i >> (6 - 2 * d)) & 3)
                v |= 1 << (3 - d);
        t.v[i] = static_cast<std::uint8_t>(v);
    }
    return t;
}

// Each dot is doubled, first dot at the top: 0x81 gives 0xC003.
constexpr Table256<std::uint16_t> makeHalfDecodeTable() {
    Table256<std::uint16_t> t{};
    for (int i = 0; i < 256; ++i) {
        int v = 0;
        for (int d = 0; d < 8; ++d)
            if ((i >> (7 - d)) & 1)
                v |= 3 << (14 - 2 * d);
        t.v[i] = static_cast<std::uint16_t>(v);
    }
    return t;
}

constexpr auto kEncode = makeEncodeTable();
constexpr auto kHalfEncode = makeHalfEncodeTable();
constexpr auto kHalfDecode = makeHalfDecodeTable();

// Nibbles packed two to a byte, the first in the high half, stored eight bytes at a time.
class NibbleWriter {
public:
    // Continues after nibbles already stored at dst. With an odd count the last byte is half used,
    // so its high nibble is taken back as pending and the byte is rewritten later: 5 nibbles give
    // bytes_ = 2 and the high half of dst[2] pending.
    NibbleWriter(std::uint8_t* dst, std::int64_t nibbles, std::int64_t capacity)
        : dst_(dst), bytes_(nibbles / 2), capacity_(capacity) {
        if (nibbles & 1) {
            acc_ = dst_[bytes_] >> 4;
            pending_ = 1;
        }
    }

    void put(unsigned v) {
        acc_ = (acc_ << 4) | (v & 15);
        if (++pending_ == 16)
            store(8);
    }

    // v in octal digits, 3 bits a nibble, least significant first; the last carries 8.
    void octal(std::uint64_t v) {
        // The loop runs at least once, so 0 still gives a digit, 8. 57 (octal 71) gives 1, then 7
        // | 8 = F.
        do {
            unsigned d = static_cast<unsigned>(v & 7);
            v >>= 3;
            if (v == 0)
                d |= 8;
            put(d);
        } while (v);
    }

    // Includes the pending nibbles. A flush rounds an odd count up to even, so a caller that needs
    // the exact number reads it before flushing.
    std::int64_t count() const { return bytes_ * 2 + pending_; }
    bool overflow() const { return overflow_; }

    // Writes what is pending; a last half-filled byte has 0 in its low half.
    void flush() {
        if (pending_ == 0)
            return;
        if (pending_ & 1) {
            acc_ <<= 4;
            ++pending_;
        }
        const int n = pending_ / 2;
        if (bytes_ + n > capacity_) {
            overflow_ = true;
            pending_ = 0;
            return;
        }
        for (int i = 0; i < n; ++i)
            dst_[bytes_ + i] = static_cast<std::uint8_t>(acc_ >> (8 * (n - 1 - i)));
        bytes_ += n;
        pending_ = 0;
        acc_ = 0;
    }

private:
    void store(int n) {
        // A block that does not fit is dropped whole, yet bytes_ still moves on, so count() keeps
        // growing and no later block can land in the gap.
        if (bytes_ + n > capacity_) {
            overflow_ = true;
        } else {
            for (int i = 0; i < n; ++i)
                dst_[bytes_ + i] = static_cast<std::uint8_t>(acc_ >> (8 * (n - 1 - i)));
        }
        bytes_ += n;
        pending_ = 0;
        acc_ = 0;
    }

    std::uint8_t* dst_;
    std::int64_t bytes_;
    std::int64_t capacity_;
    std::uint64_t acc_ = 0;
    int pending_ = 0;
    bool overflow_ = false;
};

// Repeats: 1 D, 2 E, 3 D E, 4 E E, 5 or more F and the octal digits of count - 4; counts above
// 0x100000 in pieces of 0x100000 repeats. Returns whether a piece was cut.
bool codeRepeats(NibbleWriter& w, std::uint64_t count) {
    bool cut = false;
    while (count > kLongRun) {
        w.put(0xF);
        w.octal(kLongRun - 4);
        count -= kLongRun;
        cut = true;
    }
    switch (count) {
    case 0:
        break;
    case 1:
        w.put(0xD);
        break;
    case 2:
        w.put(0xE);
        break;
    case 3:
        w.put(0xD);
        w.put(0xE);
        break;
    case 4:
        w.put(0xE);
        w.put(0xE);
        break;
    default:
        // The value is at least 1 here. A count of 4 in this form would be F 8, which already
        // means a zero run. 12 repeats give F 0 9.
        w.put(0xF);
        w.octal(count - 4);
    }
    return cut;
}

// Each form starts one above the largest run of the form before it, so a run has a single code: 10
// is 9, 11 is A 0, 27 is B 0, and 100 is C with the octal digits of 57, 1 F.
void codePlainRun(NibbleWriter& w, std::uint64_t run) {
    if (run == 0) {
        w.put(0xF);
        w.put(0x8);
    } else if (run <= 10) {
        w.put(static_cast<unsigned>(run - 1));
    } else if (run <= 26) {
        w.put(0xA);
        w.put(static_cast<unsigned>(run - 11));
    } else if (run <= 42) {
        w.put(0xB);
        w.put(static_cast<unsigned>(run - 27));
    } else {
        w.put(0xC);
        w.octal(run - 43);
    }
}

// A run above 0x100000 dots: the first 0x100000, a zero run of the other colour, a repeat and a
// zero run for each further full 0x100000 while more remain, then the rest.
void codeRun(NibbleWriter& w, std::uint64_t run) {
    if (run <= kLongRun) {
        codePlainRun(w, run);
        return;
    }
    codePlainRun(w, kLongRun);
    w.put(0xF);
    w.put(0x8);
    std::uint64_t rest = run - kLongRun;
    // The zero run brings the colour back and leaves 0x100000 as the run two back, which is what D
    // then repeats. 0x200005 dots give the first piece, F 8, D F 8, and the plain run 5.
    while (rest > kLongRun) {
        w.put(0xD);
        w.put(0xF);
        w.put(0x8);
        rest -= kLongRun;
    }
    codePlainRun(w, rest);
}

inline std::uint32_t topFirst(const std::uint8_t* b) {
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
           std::uint32_t{b[3]};
}

// The run-measuring core shared by both coders. Fetch returns the next word with its first dot
// at the top; size counts the bytes still to take, 4 a word. Skip(n) passes over up to n whole
// white words that come next, as if each had been fetched, and returns how many it passed.
template <class Fetch, class Skip> class RunReader {
public:
    // The first word is taken at once, but size drops only when a word is used up, so the caller
    // sees it below 1 once the last dot has been measured.
    RunReader(Fetch fetch, Skip skip, std::int64_t& size)
        : fetch_(fetch), skip_(skip), size_(size) {
        acc_ = fetch_();
    }

    // The run of the given colour from the current dot; ends at the first dot of the other
    // colour or with the data.
    std::uint64_t measure(int colour) {
        std::uint64_t run = 0;
        for (;;) {
            const int remaining = 32 - used_;
            int len = colour ? std::countl_zero(static_cast<std::uint32_t>(~acc_))
                             : std::countl_zero(acc_);
            // Shifting fills the word with zeros from below, which would count as white dots; only
            // the dots still unused may count.
            if (len > remaining)
                len = remaining;
            run += static_cast<std::uint64_t>(len);
            used_ += len;
            // Shifting a 32-bit value by 32 is undefined, hence the separate case for a whole
            // word.
            acc_ = len >= 32 ? 0 : acc_ << len;
            if (used_ < 32)
                return run;
            // The word is spent but the run may go on. If the next word begins with the other
            // colour, the next pass finds a length of 0 and returns the run as it is.
            size_ -= 4;
            if (size_ < 1)
                return run;
            if (colour == 0) {
                // Each white word adds 32 dots; the last one the data holds ends the run.
                const std::int64_t white = skip_((size_ + 3) / 4);
                run += 32 * static_cast<std::uint64_t>(white);
                size_ -= 4 * white;
                if (size_ < 1)
                    return run;
            }
            acc_ = fetch_();
            used_ = 0;
        }
    }

private:
    Fetch fetch_;
    Skip skip_;
    std::int64_t& size_;
    std::uint32_t acc_ = 0;
    int used_ = 0;
};

// The number of all-zero 32-bit words at p, up to most.
std::int64_t zeroWords(const std::uint8_t* p, std::int64_t most) {
    // Steps of 32 bytes first; a block with ink in it is left to the second loop, which finds the
    // exact word. memcpy allows any alignment, and byte order does not matter when testing for
    // zero.
    std::int64_t n = 0;
    for (; n + 8 <= most; n += 8) {
        std::uint64_t w[4];
        std::memcpy(w, p + 4 * n, sizeof w);
        if ((w[0] | w[1] | w[2] | w[3]) != 0)
            break;
    }
    for (; n < most; ++n) {
        std::uint32_t w;
        std::memcpy(&w, p + 4 * n, 4);
        if (w != 0)
            break;
    }
    return n;
}

// White words read straight from the band's rows when the iterator is a plain forward one:
// the words it would give, with its position moved on past them as it moves it. Zero words add
// nothing to its dot counts. Any other iterator, or rows that are not whole words, read
// through the iterator.
class WhiteWords {
public:
    // The choice is made once, at construction. With line_bytes and col both multiples of 4, no
    // word straddles two rows and there is at least one word of room on each pass.
    explicit WhiteWords(IJScanContext* context)
        : context_(context),
          direct_((context->next == &getnextimagef1 || context->next == &getnextimagef2) &&
                  context->lines != nullptr && context->line_bytes > 0 &&
                  context->line_bytes % 4 == 0 && context->col >= 0 &&
                  context->col < context->line_bytes && context->col % 4 == 0) {}

    std::int64_t operator()(std::int64_t most) const {
        if (!direct_)
            return 0;
        IJScanContext* const c = context_;
        std::int64_t passed = 0;
        while (passed < most) {
            const std::int64_t room =
                std::min<std::int64_t>((c->line_bytes - c->col) / 4, most - passed);
            // A row outside the band, or one without a line, counts as white over its whole width.
            const std::uint8_t* const line =
                c->row >= 0 && c->row < c->rows ? c->lines[c->row] : nullptr;
            const std::int64_t n = line ? zeroWords(line + c->col, room) : room;
            passed += n;
            c->col += static_cast<std::int32_t>(4 * n);
            if (c->col >= c->line_bytes) {
                c->col = 0;
                ++c->row;
            }
            // An inked word stopped the scan; col still points at it, so the next fetch returns
            // it.
            if (n < room)
                break;
        }
        return passed;
    }

private:
    IJScanContext* context_;
    bool direct_;
};

// Both start at 0, so a plane that begins with ink has a first white run of 0, which matches
// two_back and is coded as one repeat, D. Later runs hold at least one dot and cannot match a 0.
struct History {
    std::uint64_t two_back = 0;
    std::uint64_t prev = 0;
    void push(std::uint64_t run) {
        // Mirrors what codeRun wrote, whose last two codes are a zero run and the remainder: after
        // 0x100005 dots the pair is 0 and 5.
        if (run > kLongRun) {
            two_back = 0;
            prev = run % kLongRun;
        } else {
            two_back = prev;
            prev = run;
        }
    }
};

} // namespace

// The references bind to constexpr tables, so they are ready before any code runs at startup.
const std::uint8_t (&K4EncodeTable)[256] = kEncode.v;
const std::uint8_t (&HalfEncodeTable)[256] = kHalfEncode.v;
const std::uint16_t (&HalfDecodeTable)[256] = kHalfDecode.v;

// Adds the outstanding repeats after the given number of nibbles and zero-fills to a multiple of 4
// bytes, which can take up to 3 bytes beyond the codes. 5 nibbles and one repeat make 3 bytes,
// returned as 4.
std::int32_t IJk4encfinal(std::uint8_t* start, std::uint32_t repeats, std::int64_t nibbles) {
    if (!start || nibbles < 0)
        return 0;
    NibbleWriter w(start, nibbles, std::numeric_limits<std::int64_t>::max());
    codeRepeats(w, repeats);
    w.flush();
    const std::int64_t n = w.count();
    const std::int64_t result = (n + 7) / 8 * 4;
    const std::int64_t used = (n + 1) / 2;
    std::memset(start + used, 0, static_cast<std::size_t>(result - used));
    return static_cast<std::int32_t>(result);
}

std::int32_t VuskIJk4encode(IJScanContext* ctx, std::uint8_t* dst, std::int32_t raw_size) {
    if (!ctx || !dst || !ctx->next)
        return -1;
    // In nibbles, two a byte. The writer below has no bound of its own; this limit, tested before
    // each run, is what ends a plane that does not shrink, and a raw_size of 12 or less fails at
    // once.
    const std::int64_t limit = 2 * (std::int64_t{raw_size} - 12);
    auto fetch = [ctx] {
        const std::uint32_t v = ctx->next(ctx);
        std::uint8_t b[4];
        std::memcpy(b, &v, 4);
        return topFirst(b);
    };
    const WhiteWords white(ctx);
    // The reader lowers ctx->size itself through the reference, and the loop below ends on it.
    RunReader<decltype(fetch), WhiteWords> reader(fetch, white, ctx->size);
    NibbleWriter w(dst, 0, std::numeric_limits<std::int64_t>::max());
    History h;
    std::uint64_t repeats = 0;
    int colour = 0;
    for (;;) {
        if (w.count() >= limit)
            return -1;
        if (ctx->size < 1)
            break;
        const std::uint64_t run = reader.measure(colour);
        if (run == h.two_back) {
            ++repeats;
        } else {
            // Repeats refer to the runs before this one, so they must be written ahead of its
            // code.
            codeRepeats(w, repeats);
            repeats = 0;
            // Nothing written and no data left means that the first run, a white one, covered the
            // whole plane; 0 reports it as blank. An all-black plane does not come here with a
            // count of 0, since its leading zero run has just been written as D.
            if (w.count() == 0 && ctx->size < 1 && !ctx->keep_white)
                return 0;
            codeRun(w, run);
        }
        h.push(run);
        colour ^= 1;
    }
    // Repeat counts above what one final piece holds are coded here, the rest by the final step.
    while (repeats > std::numeric_limits<std::uint32_t>::max()) {
        codeRepeats(w, kLongRun);
        repeats -= kLongRun;
    }
    // Taken before the flush, which would count the padding nibble. The final step then reopens a
    // half-filled last byte and puts its first nibble there.
    const std::int64_t nibbles = w.count();
    w.flush();
    return IJk4encfinal(dst, static_cast<std::uint32_t>(repeats), nibbles);
}

std::int32_t Vuskk4encode(const VuskBuffer* src, std::uint8_t* dst, std::int32_t dst_size) {
    if (!src || !src->data || !dst || src->length <= 0 || dst_size < 0)
        return -1;
    // Output that reaches the source's own size is given up with -1.
    const std::int64_t limit = 2 * std::int64_t{src->length};
    std::int64_t size = src->length;
    std::int64_t at = 0;
    auto fetch = [src, &at] {
        // A last partial word is filled up with white dots, and these are coded too: 5 bytes give
        // 64 dots.
        std::uint8_t b[4] = {};
        for (int i = 0; i < 4 && at + i < src->length; ++i)
            b[i] = src->data[at + i];
        at += 4;
        return topFirst(b);
    };
    const auto readEachWord = [](std::int64_t) { return std::int64_t{0}; };
    RunReader<decltype(fetch), decltype(readEachWord)> reader(fetch, readEachWord, size);
    NibbleWriter w(dst, 0, dst_size);
    History h;
    std::uint64_t repeats = 0;
    int colour = 0;
    for (;;) {
        if (w.count() >= limit || w.overflow())
            return -1;
        if (size < 1)
            break;
        const std::uint64_t run = reader.measure(colour);
        if (run == h.two_back) {
            ++repeats;
        } else {
            if (codeRepeats(w, repeats))
                VuskFatal("K4 ENCODE REPET COUNT(1)\n");
            repeats = 0;
            // A blank source returns 0 only from 43 dots on. Data comes in words of 32 dots, so a
            // blank source of 4 bytes or fewer goes on to be coded.
            if (w.count() == 0 && size < 1 && colour == 0 && run >= 43)
                return 0;
            codeRun(w, run);
        }
        h.push(run);
        colour ^= 1;
    }
    if (codeRepeats(w, repeats))
        VuskFatal("K4 ENCODE REPET COUNT(0)\n");
    w.flush();
    if (w.overflow())
        return -1;
    return static_cast<std::int32_t>((w.count() + 1) / 2);
}

std::int32_t Vuskk4decode(const VuskBuffer* src, std::uint8_t* dst, std::int32_t dst_size) {
    if (!src || !src->data || !dst || dst_size <= 0 || src->length < 0)
        return 0;
    // White is the cleared state; from here on only black runs touch dst.
    std::memset(dst, 0, static_cast<std::size_t>(dst_size));
    const std::int64_t total = std::int64_t{dst_size} * 8;
    const std::int64_t nibbles = 2 * std::int64_t{src->length};
    std::int64_t at = 0;
    std::int64_t pos = 0;
    std::uint64_t two_back = 0, prev = 0;
    int colour = 0;

    auto nib = [&](unsigned& v) {
        if (at >= nibbles)
            return false;
        const std::uint8_t b = src->data[at >> 1];
        v = (at & 1) ? (b & 15u) : (b >> 4);
        ++at;
        return true;
    };
    auto octal = [&](std::uint64_t& v) {
        v = 0;
        // At most 21 digits, or 63 bits, so that adding 43 or 4 to the value cannot overflow.
        // Digits without a closing 8 within that length fail.
        for (int shift = 0; shift <= 60; shift += 3) {
            unsigned d;
            if (!nib(d))
                return false;
            v |= std::uint64_t{d & 7u} << shift;
            if (d & 8)
                return true;
        }
        return false;
    };
    auto ink = [&](std::int64_t from, std::int64_t to) {
        if (to > total)
            to = total;
        // Single dots up to a byte boundary, then whole bytes, then the dots left over. A run that
        // lies inside one byte ends in this first loop.
        while (from < to && (from & 7)) {
            dst[from >> 3] |= static_cast<std::uint8_t>(0x80 >> (from & 7));
            ++from;
        }
        const std::int64_t whole = (to - from) >> 3;
        if (whole > 0)
            std::memset(dst + (from >> 3), 0xFF, static_cast<std::size_t>(whole));
        from += whole << 3;
        while (from < to) {
            dst[from >> 3] |= static_cast<std::uint8_t>(0x80 >> (from & 7));
            ++from;
        }
    };
    auto emit = [&](std::uint64_t run) {
        // The length is held to the plane so that pos cannot overflow, while prev keeps the full
        // run for later repeats.
        const std::int64_t len =
            run > static_cast<std::uint64_t>(total) ? total : static_cast<std::int64_t>(run);
        if (colour && pos < total)
            ink(pos, pos + len);
        pos += len;
        two_back = prev;
        prev = run;
        colour ^= 1;
    };
    auto repeat = [&](std::uint64_t k) {
        // With both runs 0, repeating would never move pos, so a large k would spin; only its
        // parity matters. This is also how the D of a plane that begins with ink is read.
        if (two_back == 0 && prev == 0) { // nothing but colour changes
            colour ^= static_cast<int>(k & 1);
            return;
        }
        // Each emit swaps the pair, so two_back gives the two lengths in turn: after runs 5 and 3,
        // three repeats give 5, 3, 5.
        while (k-- > 0 && pos < total)
            emit(two_back);
    };

    // Stopping at the last dot also keeps the padding unread: a 0 nibble there would decode as a
    // run of 1. dst_size should therefore not exceed what was coded.
    while (pos < total) {
        unsigned n;
        if (!nib(n))
            break;
        unsigned x;
        std::uint64_t v;
        if (n <= 9) {
            emit(n + 1);
        } else if (n == 0xA || n == 0xB) {
            if (!nib(x))
                break;
            emit((n == 0xA ? 11 : 27) + x);
        } else if (n == 0xC) {
            if (!octal(v))
                break;
            emit(43 + v);
        } else if (n == 0xD) {
            repeat(1);
        } else if (n == 0xE) {
            repeat(2);
        } else {
            if (!octal(v))
                break;
            // F 8 is the zero run, which only changes colour; other values are repeat counts from
            // 5 up.
            if (v == 0)
                emit(0);
            else
                repeat(4 + v);
        }
    }
    // Counts the bytes reached, a partly filled one included, so a stream that ends early returns
    // less than dst_size.
    const std::int64_t written = (pos < total ? pos : total) + 7;
    return static_cast<std::int32_t>(written / 8);
}

std::int32_t Vuskhalfencode(const VuskBuffer* src, std::uint8_t* dst) {
    if (!src || !src->data || !dst || src->length <= 0)
        return 0;
    // Only whole words are taken; up to 3 bytes at the end are left out.
    const std::int32_t words = src->length / 4;
    for (std::int32_t i = 0; i < words; ++i) {
        std::uint32_t w;
        std::memcpy(&w, src->data + 4 * i, 4); // the machine's native order
        // The word's most significant byte gives the first nibble, so on a little-endian machine
        // that is the fourth source byte.
        dst[2 * i] = static_cast<std::uint8_t>((kHalfEncode.v[w >> 24] << 4) |
                                               kHalfEncode.v[(w >> 16) & 255]);
        dst[2 * i + 1] = static_cast<std::uint8_t>((kHalfEncode.v[(w >> 8) & 255] << 4) |
                                                   kHalfEncode.v[w & 255]);
    }
    return words * 2;
}

std::int32_t Vuskhalfdecode(const VuskBuffer* src, std::uint8_t* dst) {
    if (!src || !src->data || !dst || src->length <= 0)
        return 0;
    // Works byte by byte, so any length is taken and dst needs twice that many bytes.
    for (std::int32_t i = 0; i < src->length; ++i) {
        const std::uint16_t v = kHalfDecode.v[src->data[i]];
        dst[2 * i] = static_cast<std::uint8_t>(v >> 8);
        dst[2 * i + 1] = static_cast<std::uint8_t>(v);
    }
    return 2 * src->length;
}

} // namespace zem
