/*
 * Packs lines of dots with a move-to-front dictionary, run codes and literals, and unpacks them
 * again. The encoders fill a HaicContext and call haic_encode, which pulls one line at a time
 * through c->reader; CodeLine then picks a symbol size and sends numbered codes to write_code.
 * haic_decode runs the way back through read_code, DecodeLine and write_image. Both sides start
 * each line with a fresh dictionary and must change dict, last and run_seen in step, or the rest
 * of the line decodes wrongly. The encoders share the buffers of work1, so one encode has to end
 * before the next begins.
 */
#include "engine/haicp2utils.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "engine/kvrxconvert.hpp"

namespace zem {

namespace {

// Counts the zero bits of a byte. Used on the XOR of two bytes, it gives the number of equal dots:
// 0x0F gives 4.
constexpr std::array<std::uint8_t, 256> MakeCount0() {
    std::array<std::uint8_t, 256> t{};
    for (int b = 0; b < 256; ++b) {
        int zeros = 0;
        for (int bit = 0; bit < 8; ++bit) {
            zeros += ((b >> bit) & 1) == 0 ? 1 : 0;
        }
        t[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(zeros);
    }
    return t;
}

struct CodeTable {
    std::array<std::uint8_t, HaicCodeCount> size{};
    std::array<std::uint16_t, HaicCodeCount> data{};
    constexpr void set(int number, int length, unsigned bits) {
        size[static_cast<std::size_t>(number)] = static_cast<std::uint8_t>(length);
        data[static_cast<std::size_t>(number)] = static_cast<std::uint16_t>(bits);
    }
};

constexpr CodeTable MakeCodes() {
    CodeTable t;
    // Dictionary hits by index.
    t.set(1, 3, 0b001);
    t.set(2, 3, 0b010);
    t.set(3, 3, 0b011);
    t.set(4, 4, 0b1000);
    t.set(5, 4, 0b1001);
    for (int i = 6; i <= 9; ++i) {
        t.set(i, 6, (0b1101u << 2) | static_cast<unsigned>(i - 6));
    }
    // These take the first bytes 0xE0 to 0xF5 and the runs of 4 to 7 take 0xF6 to 0xFD, which
    // leaves 0xFE and 0xFF to open the 16-bit codes.
    for (int i = 10; i <= 31; ++i) {
        t.set(i, 8, 0xE0u + static_cast<unsigned>(i - 10));
    }
    t.set(HaicLiteral, 3, 0b000);
    // Line headers: 1111111, the interleave bit, 00000, size / 4 - 1.
    for (int i = 0; i < HaicSizeCount; ++i) {
        t.set(HaicHeader + i, 16,
              0xFE00u | (i >= 6 ? 0x100u : 0u) | static_cast<unsigned>(SYMB_SIZE[i] / 4 - 1));
    }
    // Runs of n repeats with flag f; n = 0 in the long form is the end (f 0) or the separator.
    for (unsigned n = 0; n <= 255; ++n) {
        // Runs below 8 have short codes, so in the 16-bit form a second byte of 1 to 7 is free for
        // the line headers, and read_code relies on that. A flagged run of 5 is 0xF9; an unflagged
        // run of 200 is 0xFEC8.
        for (unsigned f = 0; f <= 1; ++f) {
            const int number = HaicRun + static_cast<int>(2 * n + f);
            if (n == 1) {
                t.set(number, 4, 0b1010u | f);
            } else if (n == 2 || n == 3) {
                t.set(number, 6, (0b1100u << 2) | ((n - 2) << 1) | f);
            } else if (n >= 4 && n <= 7) {
                t.set(number, 8, 0xF6u + 2 * (n - 4) + f);
            } else {
                t.set(number, 16, ((0xFEu | f) << 8) | n);
            }
        }
    }
    return t;
}

constexpr std::array<std::uint8_t, 256> Count0Table = MakeCount0();
constexpr CodeTable Codes = MakeCodes();

// Maps the next 8 bits of a stream to a code number. A short code fills each entry that begins
// with it: 010 fills 0x40 to 0x5F with number 2. The entries 0xFE and 0xFF stay 0, which tells
// read_code to look at a second byte.
constexpr std::array<std::uint16_t, 256> MakeDecode() {
    std::array<std::uint16_t, 256> t{};
    for (int number = 1; number < HaicCodeCount; ++number) {
        const int length = Codes.size[static_cast<std::size_t>(number)];
        if (length == 0 || length > 8) {
            continue;
        }
        const unsigned first = static_cast<unsigned>(Codes.data[static_cast<std::size_t>(number)])
                               << (8 - length);
        for (unsigned tail = 0; tail < (1u << (8 - length)); ++tail) {
            t[first | tail] = static_cast<std::uint16_t>(number);
        }
    }
    return t;
}

constexpr std::array<std::uint16_t, 256> DecodeTable = MakeDecode();

} // namespace

const std::array<std::uint8_t, 256> COUNT0 = Count0Table;
const std::array<std::uint8_t, HaicCodeCount> CODE_SIZE = Codes.size;
const std::array<std::uint16_t, HaicCodeCount> CODE_DATA = Codes.data;
const std::array<std::uint16_t, 256> DECODE = DecodeTable;

namespace {

// The static work area: the dictionary and the line buffer, with zeros after the widest line so
// that a line's last symbol may reach past its end.
struct HaicWork {
    std::uint32_t dict[HaicDictWords];
    alignas(8) std::uint8_t line[HaicMaxLineBytes + HaicLineSlack];
};
HaicWork work1;

std::uint64_t LoadBigEndian64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) {
        v = (v << 8) | p[i];
    }
    return v;
}

void StoreBigEndian64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<std::uint8_t>(v);
        v >>= 8;
    }
}

void StoreBigEndian32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// Bit offset `bit` of a byte-ordered line, `size` (at most 32) bits.
std::uint32_t SymbolAt(const std::uint8_t* line, std::uint32_t bit, std::uint32_t size) {
    // Eight bytes are loaded so that 32 bits remain after a shift of up to 7. For size 20, symbol
    // 1 starts at bit 20: byte 2, shift 4. Near the line's end the load runs into the slack.
    const std::uint64_t window = LoadBigEndian64(line + bit / 8) << (bit % 8);
    return static_cast<std::uint32_t>(window >> (64 - size));
}

// Equal bits between the line and itself shifted by 16, 20, 24, 28 and 32 dots, at size indexes
// 1 to 5; the bounds follow from the line width w.
void MeasureLine(const std::uint8_t* b, std::int32_t w, std::uint32_t counts[HaicSizeCount]) {
    std::fill(counts, counts + HaicSizeCount, 0u);
    const auto nibbles = [b](std::int32_t i) {
        return static_cast<std::uint8_t>((b[i] << 4) | (b[i + 1] >> 4));
    };
    const std::int32_t n16 = ((w / 8) & ~1) - 2;
    for (std::int32_t i = 0; i < n16; ++i) {
        counts[1] += COUNT0[b[i] ^ b[i + 2]];
    }
    // With s = w / 20 whole symbols there are 5s - 5 pairs of nibbles to compare. One is taken
    // first, n20 bytes cover the next ones two at a time, and an odd s leaves one more. For w =
    // 64, s is 3 and the 10 pairs are 1 + 2 x 4 + 1, or 40 dots.
    const std::int32_t n20 = ((w / 20) * 5 - 6) / 2;
    // The 0xF0 makes the upper four bits differ, so that just the lower nibble is counted: dots 0
    // to 3 against dots 20 to 23.
    counts[2] += COUNT0[(b[0] >> 4) ^ (b[2] | 0xF0)];
    for (std::int32_t i = 0; i < n20; ++i) {
        counts[2] += COUNT0[nibbles(i) ^ b[i + 3]];
    }
    if ((w / 20) % 2 == 1) {
        counts[2] += COUNT0[(b[n20] | 0xF0) ^ (b[n20 + 3] >> 4)];
    }
    const std::int32_t n24 = (w / 24) * 3 - 3;
    for (std::int32_t i = 0; i < n24; ++i) {
        counts[3] += COUNT0[b[i] ^ b[i + 3]];
    }
    const std::int32_t n28 = ((w / 28) * 7 - 8) / 2;
    counts[4] += COUNT0[(b[0] >> 4) ^ (b[3] | 0xF0)];
    for (std::int32_t i = 0; i < n28; ++i) {
        counts[4] += COUNT0[nibbles(i) ^ b[i + 4]];
    }
    if ((w / 28) % 2 == 1) {
        counts[4] += COUNT0[(b[n28] | 0xF0) ^ (b[n28 + 4] >> 4)];
    }
    const std::int32_t n32 = (w / 32 - 1) * 4;
    for (std::int32_t i = 0; i < n32; ++i) {
        counts[5] += COUNT0[b[i] ^ b[i + 4]];
    }
}

// The largest count wins, a tie going to the higher index. The interleaved sizes (6 to 9) are
// never chosen: their counts stay 0 and this coder does not make interleaved lines.
std::uint32_t ChooseSize(const std::uint32_t counts[HaicSizeCount]) {
    // Shorter shifts tend to leave more dots to compare, so a blank line favours a small size: 64
    // equal dots give 48, 40, 24, 28 and 32, and index 1 wins.
    std::uint32_t best = 1;
    for (std::uint32_t i = 2; i <= 5; ++i) {
        if (counts[i] >= counts[best]) {
            best = i;
        }
    }
    return best;
}

bool PutNumber(HaicContext* c, std::int32_t number) {
    c->code = CODE_DATA[static_cast<std::size_t>(number)];
    c->code_len = CODE_SIZE[static_cast<std::size_t>(number)];
    return write_code(c);
}

bool PutCodeOrSay(HaicContext* c, std::int32_t number) {
    if (PutNumber(c, number)) {
        return true;
    }
    kvrxr_output_line("overflow encode 2!");
    return false;
}

bool PutLiteral(HaicContext* c, std::uint32_t symbol, std::uint32_t size) {
    if (!PutCodeOrSay(c, HaicLiteral)) {
        return false;
    }
    c->code = symbol;
    c->code_len = size;
    if (write_code(c)) {
        return true;
    }
    kvrxr_output_line("overflow encode 3!");
    return false;
}

// A run of count repeats; a zero count is no run (its code would be the end or the separator).
bool PutRun(HaicContext* c, std::uint32_t count, std::uint32_t flag) {
    if (count == 0) {
        return true;
    }
    return PutCodeOrSay(c, HaicRun + static_cast<std::int32_t>(2 * count + flag));
}

bool CodeLine(HaicContext* c) {
    const std::uint8_t* line = c->line;
    std::uint32_t counts[HaicSizeCount];
    MeasureLine(line, static_cast<std::int32_t>(c->line_bits), counts);
    const std::uint32_t index = ChooseSize(counts);
    const std::uint32_t size = SYMB_SIZE[index];
    // Rounded up, so the last symbol may hang over the end: 64 dots in symbols of 20 make 4
    // symbols, the last one taking in 16 dots of the zeros behind the line.
    const std::uint32_t symbols = (c->line_bits + size - 1) / size;
    c->interleave = INTR_LEVE[index];
    std::uint32_t* const dict = c->dict;
    memsetl(dict, HaicDictReset, HaicDictWords);
    if (!PutCodeOrSay(c, HaicHeader + static_cast<std::int32_t>(index))) {
        return false;
    }
    std::uint32_t run = 0;
    std::uint32_t flag = 0;
    // last is the entry where the symbol of the latest run now stands. It is 0 after a run and
    // moves back by one when a symbol from behind it, or a new one, goes to the front. In A A B C
    // A, with all three new to the dictionary, B and C push it to 2; the final A is then found at
    // 2 and is sent as a flagged run instead of an entry code.
    std::int32_t last = 0;
    bool run_seen = false;
    for (std::uint32_t k = 0; k < symbols; ++k) {
        const std::uint32_t symbol = SymbolAt(line, k * size, size);
        std::int32_t found = k == 0 ? 1 : 0; // the first symbol of a line is never a repeat
        // A search that finds nothing stops at HaicLiteral, so found is already the number of the
        // code to send.
        while (found < HaicLiteral && dict[found] != symbol) {
            ++found;
        }
        if (found == 0) {
            last = 0;
            run_seen = true;
            // A count has 8 bits in the code, hence the cut. flag may stay set for the rest of the
            // run: the decoder then has last at 0 and moves the front entry onto itself.
            if (++run == HaicRunMax) {
                if (!PutRun(c, run, flag)) {
                    return false;
                }
                run = 0;
            }
            continue;
        }
        // The pending run must go out before the code of the symbol that ended it, as the decoder
        // places symbols in stream order.
        if (!PutRun(c, run, flag)) {
            return false;
        }
        run = 0;
        flag = 0;
        if (found == last && found != HaicLiteral) {
            // The entry hit the time before: a flagged run moves it to the front.
            run = 1;
            flag = 1;
            last = 0;
        } else {
            const bool ok =
                found == HaicLiteral ? PutLiteral(c, symbol, size) : PutCodeOrSay(c, found);
            if (!ok) {
                return false;
            }
            if (last < found && run_seen) {
                ++last;
            }
        }
        dic_set(dict, found, symbol);
    }
    return PutRun(c, run, flag);
}

// Copies up to `bytes` bytes of the buffer coder's source into the line, the rest of the line
// zero; one sub-line per call.
std::int64_t ReadSubLine(HaicContext* c, bool complete_with_zeros) {
    if (c->in_done >= c->in_size) {
        return 0;
    }
    const bool last_sub = c->countdown == 1;
    // The last sub-line of a row may be narrower in the source than the coded one; taking
    // sub_bytes there would eat into the next row.
    const std::uint32_t bytes = last_sub && complete_with_zeros ? c->last_bytes : c->sub_bytes;
    const auto left = static_cast<std::size_t>(std::max<std::ptrdiff_t>(c->src_end - c->src, 0));
    const std::size_t copy = std::min<std::size_t>(bytes, left);
    std::memcpy(c->line, c->src, copy);
    std::memset(c->line + copy, 0, static_cast<std::size_t>(c->line_bytes) - copy);
    for (std::size_t i = 0; i < copy; ++i) {
        c->ink |= c->src[i];
    }
    c->src += copy;
    c->countdown = last_sub ? c->sublines : c->countdown - 1;
    ++c->in_done;
    return static_cast<std::int64_t>(c->line_bytes);
}

} // namespace

void memsetl(std::uint32_t* area, std::uint32_t word, std::size_t count) {
    std::fill(area, area + count, word);
}

void dic_set(std::uint32_t* dict, std::int32_t index, std::uint32_t symbol) {
    // Entries 0 to index - 1 move back one place and the one at index is overwritten: A B C D with
    // index 2 and symbol C becomes C A B D. Index HaicLiteral pushes an entry into a place that
    // the search does not look at, so dict needs at least HaicLiteral + 1 words.
    std::memmove(dict + 1, dict, static_cast<std::size_t>(index) * sizeof *dict);
    dict[0] = symbol;
}

bool write_code(HaicContext* c) {
    // free_bits is above 32 on entry, so a code of up to 32 bits fits. With 40 free, a 16-bit code
    // is shifted by 24, a word goes out and 56 are free again. Bits of code above code_len would
    // spoil the codes before it.
    c->free_bits -= c->code_len;
    c->acc |= c->code << c->free_bits;
    if (c->free_bits > 32) {
        return true;
    }
    if (c->out_done + 4 > c->out_limit) {
        return false;
    }
    StoreBigEndian32(c->out, static_cast<std::uint32_t>(c->acc >> 32));
    c->out += 4;
    c->out_done += 4;
    c->acc <<= 32;
    c->free_bits += 32;
    return true;
}

std::int64_t read_ijimage(HaicContext* c) {
    // in_size and in_done count bytes with this reader, but sub-lines with ReadSubLine.
    const std::int64_t left = c->in_size - c->in_done;
    const auto bytes = static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(left, 0, static_cast<std::int64_t>(c->line_bytes)));
    for (std::uint32_t at = 0; at < bytes; at += 4) {
        const std::uint32_t word = c->context->next(c->context);
        std::memcpy(c->line + at, &word, std::min<std::uint32_t>(4, bytes - at));
    }
    c->in_done += bytes;
    return bytes;
}

std::int64_t read_image1(HaicContext* c) {
    return ReadSubLine(c, false);
}

std::int64_t read_image2(HaicContext* c) {
    return ReadSubLine(c, true);
}

std::int64_t haic_encode(HaicContext* c) {
    for (;;) {
        // The word after the line is read by a last symbol that reaches past the line.
        std::memset(c->line + c->line_bytes, 0, 4);
        if (c->reader(c) == 0) {
            break;
        }
        if (!CodeLine(c)) {
            return -1;
        }
    }
    // With no line at all the stream is just this code, 0xFE00, which the store below pads to the
    // 4 bytes FE 00 00 00.
    if (!PutNumber(c, HaicEnd)) {
        kvrxr_output_line("overflow encode 1!");
        return -1;
    }
    // Fewer than 64 free bits means some are still pending; they go out as a whole word whose tail
    // is zero, so out_done stays a multiple of 4.
    if (c->free_bits < 64) {
        if (c->out_done + 4 > c->out_limit) {
            return -1;
        }
        StoreBigEndian32(c->out, static_cast<std::uint32_t>(c->acc >> 32));
        c->out += 4;
        c->out_done += 4;
    }
    return c->out_done;
}

std::uint32_t Vuskhaicp2Xnum(std::uint32_t width, std::uint32_t* sub_width,
                             std::uint32_t* last_bytes) {
    // The first table entry that holds the width gives the number of sub-lines as a power of two;
    // the result is 0 when none does. Cut in four, 4832 dots give 1208 a piece, rounded up to
    // 1216, and the last sub-line keeps 4832 - 3 x 1216 = 1184 dots, or 148 bytes.
    std::uint32_t number = 0;
    for (int i = 0; HAIC_NUM[i] != 0; ++i) {
        if (width <= HAIC_NUM[i]) {
            number = 1u << i;
            break;
        }
    }
    std::uint32_t xwidth = 0;
    std::uint32_t lwidth = 0;
    if (number != 0) {
        xwidth = ((width + number - 1) / number + 31) / 32 * 32;
        lwidth = (width - (number - 1) * xwidth) / 8;
    }
    *sub_width = xwidth;
    *last_bytes = lwidth;
    kvrxr_error("## lsize[%d] num[%d] xwidth[%d] lwidth[%d] ##\n", static_cast<int>(width),
                static_cast<int>(number), static_cast<int>(xwidth), static_cast<int>(lwidth));
    return number;
}

namespace {

HaicContext NewContext(std::uint8_t* destination, std::int64_t limit, std::uint32_t line_bits) {
    HaicContext c{};
    c.out = destination;
    c.out_limit = limit;
    c.line_bits = line_bits;
    c.line_bytes = line_bits / 8;
    c.dict = work1.dict;
    c.line = work1.line;
    c.free_bits = 64;
    // Every call starts from a clear line, so that a short last line never shows bytes of an
    // earlier plane or conversion.
    std::memset(work1.line, 0, sizeof work1.line);
    return c;
}

} // namespace

std::int32_t VuskIJhp2encode(IJScanContext* context, std::uint8_t* destination,
                             std::int32_t raw_size) {
    if (context == nullptr || destination == nullptr || context->next == nullptr || raw_size < 0) {
        return -1;
    }
    std::uint32_t sub_width = 0;
    std::uint32_t last_bytes = 0;
    Vuskhaicp2Xnum(HaicBandLineBits, &sub_width, &last_bytes);
    HaicContext c = NewContext(destination, raw_size, sub_width);
    c.in_size = context->size;
    c.sublines = 1;
    c.last_bytes = last_bytes;
    c.reader = &read_ijimage;
    c.context = context;
    const std::int64_t result = haic_encode(&c);
    if (result < 0) {
        return -1;
    }
    // Pads to 8 bytes: a result of 12 becomes 16, which is refused if raw_size is 12.
    const std::int64_t padded = (result + 7) & ~std::int64_t{7};
    if (padded > raw_size) {
        return -1; // the padding itself would pass the raw size
    }
    std::memset(destination + result, 0, static_cast<std::size_t>(padded - result));
    return static_cast<std::int32_t>(padded);
}

std::int32_t Vuskhp2encode(HaicBuffer* source, std::uint8_t* destination,
                           std::int32_t destination_size) {
    if (source == nullptr || destination == nullptr || source->data == nullptr ||
        source->length < 0 || source->width < 0 || destination_size < 0) {
        return -1;
    }
    const bool xmode = source->width == 0;
    // Source rows are taken as padded to 32 dots: a width of 100 is read as 128 dots, 16 bytes a
    // row.
    const std::uint32_t width =
        xmode ? HaicBufferLineBits : (static_cast<std::uint32_t>(source->width) + 31) / 32 * 32;
    std::uint32_t sub_width = 0;
    std::uint32_t last_bytes = 0;
    const std::uint32_t sublines = Vuskhaicp2Xnum(width, &sub_width, &last_bytes);
    if (sublines == 0) {
        return -1;
    }
    HaicContext c = NewContext(destination, destination_size, sub_width);
    c.xmode = xmode ? 1 : 0;
    c.src = source->data;
    c.src_end = source->data + source->length;
    c.row_bytes = width / 8;
    c.sub_bytes = sub_width / 8;
    c.sublines = sublines;
    c.countdown = sublines;
    c.last_bytes = last_bytes;
    // Whole rows; a short last row is completed with zeros.
    const std::int64_t rows = (source->length + c.row_bytes - 1) / c.row_bytes;
    c.in_size = rows * sublines;
    c.reader = last_bytes == c.sub_bytes ? &read_image1 : &read_image2;
    const std::int64_t result = haic_encode(&c);
    // Set even when the encode failed; ink then covers just the sub-lines read so far.
    source->ink = c.ink != 0 ? 1 : 0;
    return result < 0 ? -1 : static_cast<std::int32_t>(result);
}

std::int32_t Vuskhp2mencode() {
    return 0;
}

// Decoder.

namespace {

// Makes sure at least 32 bits stand in the reader; past the stream's end it reads zeros, which
// `consumed` against `available` catches.
void Refill(HaicDecoder* d) {
    // The new word goes right below the count bits already there: with 20 held it is shifted by
    // 12. Afterwards count is 33 to 64, enough for a Peek of 32.
    while (d->count <= 32) {
        std::uint32_t word = 0;
        for (int i = 0; i < 4; ++i) {
            word <<= 8;
            if (d->src < d->src_end) {
                word |= *d->src++;
            }
        }
        d->bits |= static_cast<std::uint64_t>(word) << (32 - d->count);
        d->count += 32;
    }
}

std::uint32_t Peek(HaicDecoder* d, std::uint32_t n) {
    Refill(d);
    return static_cast<std::uint32_t>(d->bits >> (64 - n));
}

bool Skip(HaicDecoder* d, std::uint32_t n) {
    // Needs n bits already loaded, so a Peek of at least n comes first. The result turns false
    // once more bits are used than the source has, zeros from Refill included.
    d->bits <<= n;
    d->count -= static_cast<std::int32_t>(n);
    d->consumed += n;
    return d->consumed <= d->available;
}

bool Take(HaicDecoder* d, std::uint32_t n, std::uint32_t* value) {
    *value = Peek(d, n);
    return Skip(d, n);
}

} // namespace

std::int32_t read_code(HaicDecoder* d) {
    const std::uint32_t first = Peek(d, 8);
    std::int32_t number = DECODE[first];
    // The first byte is 0xFE or 0xFF here. FE 04 is the header for size (4 + 1) x 4 = 20 without
    // interleave, FE C8 an unflagged run of 200, and a second byte of 0 the end or the separator.
    if (number == 0) {
        const std::uint32_t flag = first & 1;
        const std::uint32_t second = Peek(d, 16) & 0xFF;
        if (second == 0) {
            number = flag == 0 ? HaicEnd : HaicSeparator;
        } else if (second < 8) {
            number = -1;
            for (int i = 0; i < HaicSizeCount; ++i) {
                if (SYMB_SIZE[i] == (second + 1) * 4 && INTR_LEVE[i] == flag + 1) {
                    number = HaicHeader + i;
                }
            }
            if (number < 0) {
                return -1;
            }
        } else {
            number = HaicRun + static_cast<std::int32_t>(2 * second + flag);
        }
    }
    if (!Skip(d, CODE_SIZE[static_cast<std::size_t>(number)])) {
        return -1;
    }
    return number;
}

void reset(HaicDecoder* d, std::uint32_t size_index) {
    d->size = SYMB_SIZE[size_index];
    d->interleave = INTR_LEVE[size_index];
    d->symbols = (d->line_bits + d->size - 1) / d->size;
    memsetl(d->dict, HaicDictReset, HaicDictWords);
    d->last = 0;
    d->run_seen = false;
    // symbol_set only ORs dots in, so the line has to be zero before the first symbol.
    std::memset(d->line, 0, d->line_bits / 8 + HaicLineSlack);
}

void symbol_set(HaicDecoder* d, std::uint32_t index, std::uint32_t symbol) {
    const std::uint32_t bit = index * d->size;
    const std::uint64_t bits = symbol & ((std::uint64_t{1} << d->size) - 1);
    std::uint8_t* p = d->line + bit / 8;
    // For index 1 and size 20, bit 20 is in byte 2 and the shift is 64 - 20 - 4 = 40. Eight bytes
    // are read and written back, so the last symbols touch the slack after the line.
    StoreBigEndian64(p, LoadBigEndian64(p) | (bits << (64 - d->size - bit % 8)));
}

bool write_image(HaicDecoder* d, std::uint32_t count) {
    const auto room = static_cast<std::size_t>(d->out_end - d->out);
    const std::size_t n = std::min<std::size_t>(count, room);
    std::memcpy(d->out, d->line, n);
    d->out += n;
    // False as soon as the destination is full, even if the line just fitted; haic_decode then
    // returns the bytes written without looking for the end code.
    return n == count && d->out < d->out_end;
}

namespace {

// Decodes the symbols of one line; false on a stream that no coder of this unit makes.
bool DecodeLine(HaicDecoder* d) {
    std::uint32_t k = 0;
    while (k < d->symbols) {
        const std::int32_t number = read_code(d);
        if (number >= 1 && number <= HaicLiteral) {
            std::uint32_t symbol = d->dict[number];
            if (number == HaicLiteral && !Take(d, d->size, &symbol)) {
                return false;
            }
            dic_set(d->dict, number, symbol);
            if (d->last < number && d->run_seen) {
                ++d->last;
            }
            symbol_set(d, k++, symbol);
            continue;
        }
        if (number <= HaicSeparator) {
            return false; // a header, the end, the separator or no code inside a line
        }
        const auto count = static_cast<std::uint32_t>(number - HaicRun) / 2;
        const bool flagged = (number & 1) != 0;
        // Checked before anything is drawn: a longer count would make symbol_set write past the
        // symbols of the line.
        if (count > d->symbols - k) {
            return false;
        }
        if (flagged) {
            // Has to come before last is cleared: it brings the symbol of the latest run to the
            // front again, and the loop below repeats it.
            dic_set(d->dict, d->last, d->dict[d->last]);
        }
        // A flagged run of 1 holds no true repeat, and the coder leaves run_seen alone for it too.
        if (!flagged || count >= 2) {
            d->run_seen = true;
        }
        d->last = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            symbol_set(d, k++, d->dict[0]);
        }
    }
    return true;
}

} // namespace

std::int32_t haic_decode(HaicDecoder* d, std::uint32_t sublines, std::uint32_t sub_bytes,
                         std::uint32_t last_bytes) {
    std::uint8_t* const start = d->out;
    std::uint32_t sub = 0;
    for (;;) {
        // The end code is accepted just here, between lines. A -1 can come after earlier lines
        // have already been written to the destination.
        const std::int32_t number = read_code(d);
        if (number == HaicEnd) {
            return static_cast<std::int32_t>(d->out - start);
        }
        if (number < HaicHeader || number >= HaicHeader + HaicSizeCount) {
            return -1;
        }
        const auto index = static_cast<std::uint32_t>(number - HaicHeader);
        if (INTR_LEVE[index] != 1) {
            return -1; // interleaved lines are made by no coder of this unit
        }
        reset(d, index);
        if (!DecodeLine(d)) {
            return -1;
        }
        const bool last_sub = sub + 1 == sublines;
        if (!write_image(d, last_sub ? last_bytes : sub_bytes)) {
            return static_cast<std::int32_t>(d->out - start);
        }
        sub = last_sub ? 0 : sub + 1;
    }
}

std::int32_t Vuskhp2decode(const HaicBuffer* source, std::uint8_t* destination,
                           std::int32_t destination_size) {
    if (source == nullptr || destination == nullptr || source->data == nullptr ||
        source->length < 0 || source->width < 0 || destination_size <= 0) {
        // A destination size of 0 gives 0 even when a pointer is null or a length negative; other
        // bad arguments give -1.
        return destination_size == 0 ? 0 : -1;
    }
    // The stream does not carry the width, so the caller has to pass the one used for coding.
    const std::uint32_t width = source->width == 0
                                    ? HaicBufferLineBits
                                    : (static_cast<std::uint32_t>(source->width) + 31) / 32 * 32;
    std::uint32_t sub_width = 0;
    std::uint32_t last_bytes = 0;
    const std::uint32_t sublines = Vuskhaicp2Xnum(width, &sub_width, &last_bytes);
    if (sublines == 0) {
        return -1;
    }
    std::vector<std::uint8_t> line(sub_width / 8 + HaicLineSlack);
    HaicDecoder d{};
    d.src = source->data;
    d.src_end = source->data + source->length;
    d.available = static_cast<std::int64_t>(source->length) * 8;
    d.line_bits = sub_width;
    d.line = line.data();
    d.out = destination;
    d.out_end = destination + destination_size;
    return haic_decode(&d, sublines, sub_width / 8, last_bytes);
}

} // namespace zem
