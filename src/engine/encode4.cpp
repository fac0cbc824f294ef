#include "engine/encode4.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/dot_bits.hpp"

namespace zem {

namespace {

// A code written as its bits, most significant first: "00110101".
constexpr MhCode Bits(const char* text) {
    std::uint16_t length = 0;
    std::uint16_t code = 0;
    for (; text[length] != '\0'; ++length) {
        code =
            static_cast<std::uint16_t>(code | ((text[length] == '1' ? 1u : 0u) << (15 - length)));
    }
    return {length, code};
}

} // namespace

const MhCode MhWhiteT[MhCodeCount] = {
    // Terminating codes 0 to 63.
    Bits("00110101"), Bits("000111"), Bits("0111"), Bits("1000"), Bits("1011"), Bits("1100"),
    Bits("1110"), Bits("1111"), Bits("10011"), Bits("10100"), Bits("00111"), Bits("01000"),
    Bits("001000"), Bits("000011"), Bits("110100"), Bits("110101"), Bits("101010"), Bits("101011"),
    Bits("0100111"), Bits("0001100"), Bits("0001000"), Bits("0010111"), Bits("0000011"),
    Bits("0000100"), Bits("0101000"), Bits("0101011"), Bits("0010011"), Bits("0100100"),
    Bits("0011000"), Bits("00000010"), Bits("00000011"), Bits("00011010"), Bits("00011011"),
    Bits("00010010"), Bits("00010011"), Bits("00010100"), Bits("00010101"), Bits("00010110"),
    Bits("00010111"), Bits("00101000"), Bits("00101001"), Bits("00101010"), Bits("00101011"),
    Bits("00101100"), Bits("00101101"), Bits("00000100"), Bits("00000101"), Bits("00001010"),
    Bits("00001011"), Bits("01010010"), Bits("01010011"), Bits("01010100"), Bits("01010101"),
    Bits("00100100"), Bits("00100101"), Bits("01011000"), Bits("01011001"), Bits("01011010"),
    Bits("01011011"), Bits("01001010"), Bits("01001011"), Bits("00110010"), Bits("00110011"),
    Bits("00110100"),
    // Makeup codes 64 to 1728.
    Bits("11011"), Bits("10010"), Bits("010111"), Bits("0110111"), Bits("00110110"),
    Bits("00110111"), Bits("01100100"), Bits("01100101"), Bits("01101000"), Bits("01100111"),
    Bits("011001100"), Bits("011001101"), Bits("011010010"), Bits("011010011"), Bits("011010100"),
    Bits("011010101"), Bits("011010110"), Bits("011010111"), Bits("011011000"), Bits("011011001"),
    Bits("011011010"), Bits("011011011"), Bits("010011000"), Bits("010011001"), Bits("010011010"),
    Bits("011000"), Bits("010011011"),
    // Extended makeup codes 1792 to 2560, shared by both colours.
    Bits("00000001000"), Bits("00000001100"), Bits("00000001101"), Bits("000000010010"),
    Bits("000000010011"), Bits("000000010100"), Bits("000000010101"), Bits("000000010110"),
    Bits("000000010111"), Bits("000000011100"), Bits("000000011101"), Bits("000000011110"),
    Bits("000000011111")};

const MhCode MhBlackT[MhCodeCount] = {
    // Terminating codes 0 to 63.
    Bits("0000110111"), Bits("010"), Bits("11"), Bits("10"), Bits("011"), Bits("0011"),
    Bits("0010"), Bits("00011"), Bits("000101"), Bits("000100"), Bits("0000100"), Bits("0000101"),
    Bits("0000111"), Bits("00000100"), Bits("00000111"), Bits("000011000"), Bits("0000010111"),
    Bits("0000011000"), Bits("0000001000"), Bits("00001100111"), Bits("00001101000"),
    Bits("00001101100"), Bits("00000110111"), Bits("00000101000"), Bits("00000010111"),
    Bits("00000011000"), Bits("000011001010"), Bits("000011001011"), Bits("000011001100"),
    Bits("000011001101"), Bits("000001101000"), Bits("000001101001"), Bits("000001101010"),
    Bits("000001101011"), Bits("000011010010"), Bits("000011010011"), Bits("000011010100"),
    Bits("000011010101"), Bits("000011010110"), Bits("000011010111"), Bits("000001101100"),
    Bits("000001101101"), Bits("000011011010"), Bits("000011011011"), Bits("000001010100"),
    Bits("000001010101"), Bits("000001010110"), Bits("000001010111"), Bits("000001100100"),
    Bits("000001100101"), Bits("000001010010"), Bits("000001010011"), Bits("000000100100"),
    Bits("000000110111"), Bits("000000111000"), Bits("000000100111"), Bits("000000101000"),
    Bits("000001011000"), Bits("000001011001"), Bits("000000101011"), Bits("000000101100"),
    Bits("000001011010"), Bits("000001100110"), Bits("000001100111"),
    // Makeup codes 64 to 1728.
    Bits("0000001111"), Bits("000011001000"), Bits("000011001001"), Bits("000001011011"),
    Bits("000000110011"), Bits("000000110100"), Bits("000000110101"), Bits("0000001101100"),
    Bits("0000001101101"), Bits("0000001001010"), Bits("0000001001011"), Bits("0000001001100"),
    Bits("0000001001101"), Bits("0000001110010"), Bits("0000001110011"), Bits("0000001110100"),
    Bits("0000001110101"), Bits("0000001110110"), Bits("0000001110111"), Bits("0000001010010"),
    Bits("0000001010011"), Bits("0000001010100"), Bits("0000001010101"), Bits("0000001011010"),
    Bits("0000001011011"), Bits("0000001100100"), Bits("0000001100101"),
    // Extended makeup codes 1792 to 2560, shared by both colours.
    Bits("00000001000"), Bits("00000001100"), Bits("00000001101"), Bits("000000010010"),
    Bits("000000010011"), Bits("000000010100"), Bits("000000010101"), Bits("000000010110"),
    Bits("000000010111"), Bits("000000011100"), Bits("000000011101"), Bits("000000011110"),
    Bits("000000011111")};

const MhCode MrVertical[7] = {Bits("0000010"), Bits("000010"), Bits("010"),    Bits("1"),
                              Bits("011"),     Bits("000011"), Bits("0000011")};

EncWorkRec EncWork{};
std::vector<std::uint8_t> EncArea;

std::size_t EncRunListBytes(std::uint32_t width) {
    // One byte per code: a line's runs take at most one byte per dot, plus the white run 0 of a
    // line that starts black and the end mark.
    return (static_cast<std::size_t>(width) + 3) / 2 * 2 + 16;
}

std::size_t EncSpillBytes(std::uint32_t width) {
    // A line's code stays under 24 bits a dot (one-dot runs coded horizontally, with passes
    // between them) plus its EOL and tag; 32 bits a dot bounds it.
    return static_cast<std::size_t>(width) * 4 + 64;
}

namespace {

std::uint32_t BigEndianWord(std::uint32_t in_memory) {
    if constexpr (std::endian::native == std::endian::little) {
        return __builtin_bswap32(in_memory);
    } else {
        return in_memory;
    }
}

void StoreBigEndian(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// The limit is reached: the rest of the current line goes to the spill and no further line is
// coded.
void StartSpill(EncWorkRec* w) {
    w->saved_bytes = w->bytes;
    w->bytes = 0;
    w->out = w->spill;
    w->out_end = w->spill_end;
    w->spill_used = 0;
    w->spill_offset = 0;
    w->overflow = 1;
}

void FlushWord(EncWorkRec* w) {
    const auto word = static_cast<std::uint32_t>(w->acc >> 32);
    w->acc <<= 32;
    w->bits = static_cast<std::int16_t>(w->bits - 32);
    if (w->overflow == 0 && w->bytes + 4 > w->limit) {
        StartSpill(w); // the word itself would pass the destination's end
    }
    if (w->out_end - w->out >= 4) {
        StoreBigEndian(w->out, word);
        w->out += 4;
        if (w->overflow != 0) {
            w->spill_used += 4;
        }
    }
    w->bytes += 4;
    if (w->overflow == 0 && w->bytes >= w->limit) {
        StartSpill(w);
    }
}

// The accumulator of the line being coded, kept in locals while codes go in (the output's byte
// stores could otherwise alias the record) and handed back to the record around every emptying
// and at the end.
class LineBits {
public:
    explicit LineBits(EncWorkRec* w) : w_(w), acc_(w->acc), count_(w->bits) {}
    ~LineBits() {
        w_->acc = acc_;
        w_->bits = static_cast<std::int16_t>(count_);
    }
    LineBits(const LineBits&) = delete;
    LineBits& operator=(const LineBits&) = delete;

    void put(MhCode c) {
        acc_ |= static_cast<std::uint64_t>(c.code) << (48 - count_);
        count_ += c.length;
        if (count_ >= 32) {
            w_->acc = acc_;
            w_->bits = static_cast<std::int16_t>(count_);
            FlushWord(w_);
            acc_ = w_->acc;
            count_ = w_->bits;
        }
    }

    void run(const MhCode* table, std::uint32_t length) {
        for (;;) {
            const std::uint8_t index = DivRunlen(&length);
            put(table[index]);
            if (index < 64) {
                return;
            }
        }
    }

private:
    EncWorkRec* w_;
    std::uint64_t acc_;
    int count_;
};

// SetRunlen with the common case, a run shorter than 64 dots, on the spot.
inline std::uint8_t* AppendRun(std::uint8_t* list, std::uint32_t run) {
    if (run < 64) {
        *list = static_cast<std::uint8_t>(run);
        return list + 1;
    }
    return SetRunlen(list, run);
}

// Changing positions of a line read from its run list: the k-th change (k from 0) is where the
// line turns black for even k and white for odd k; past the end every change lies at the width.
struct ChangeCursor {
    const std::uint8_t* list;
    std::int32_t pos;
    std::int32_t next() {
        const std::uint8_t index = *list;
        if (index < 64) {
            ++list; // a run shorter than 64 dots: one terminating code
            pos += index;
            return pos;
        }
        pos += static_cast<std::int32_t>(GetRunlen(list));
        return pos;
    }
};

} // namespace

void CodePut(EncWorkRec* work, int bit_count, std::uint16_t code) {
    LineBits(work).put(MhCode{static_cast<std::uint16_t>(bit_count), code});
}

std::uint8_t DivRunlen(std::uint32_t* run) {
    if (*run > 2560) {
        *run -= 2560;
        return RunMakeup2560;
    }
    if (*run >= 64) {
        const std::uint32_t units = *run / 64;
        *run -= units * 64;
        return static_cast<std::uint8_t>(63 + units);
    }
    const auto index = static_cast<std::uint8_t>(*run);
    *run = 0;
    return index;
}

std::uint8_t* SetRunlen(std::uint8_t* list, std::uint32_t run) {
    for (;;) {
        const std::uint8_t index = DivRunlen(&run);
        *list++ = index;
        if (index < 64) {
            return list;
        }
    }
}

std::uint32_t GetRunlen(const std::uint8_t*& list) {
    std::uint32_t run = 0;
    for (;;) {
        const std::uint8_t index = *list;
        if (index == RunListEnd) {
            return run;
        }
        ++list;
        if (index < 64) {
            return run + index;
        }
        run += (index - 63u) * 64u;
    }
}

std::uint8_t* InitRunlen(std::uint8_t* list, std::uint32_t width) {
    list = SetRunlen(list, width);
    *list++ = RunListEnd;
    return list;
}

void GetArea(IJScanContext* context, EncWorkRec* work) {
    work->context = context;
    work->next = context->next;
    const auto line_bytes = static_cast<std::uint32_t>(std::max(context->line_bytes, 0));
    work->width = (line_bytes * 8 + 31) / 32 * 32;
    work->lines = static_cast<std::int16_t>(std::clamp(context->rows, 0, 0x7FFF));
}

namespace {

std::uint32_t LoadWord(const std::uint8_t* p) {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

std::uint64_t LoadTwoWords(const std::uint8_t* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// The runs of the dots of one word (big-endian value, first dot in bit 31) appended to the list;
// colour is all ones while the current run is black, run the length of the run so far.
inline std::uint8_t* WordRuns(std::uint8_t* list, std::uint32_t dots, std::uint32_t& colour,
                              std::uint32_t& run) {
    // Dots of this word not yet taken into a run, as the low `left` bits of `pending`.
    std::uint32_t left = 32;
    std::uint32_t pending = dots ^ colour;
    while (pending != 0) {
        // The current run ends at the first dot that differs from its colour.
        const auto taken = static_cast<std::uint32_t>(std::countl_zero(pending)) - (32 - left);
        list = AppendRun(list, run + taken);
        left -= taken;
        run = 0;
        colour = ~colour;
        pending = (dots ^ colour) & static_cast<std::uint32_t>((std::uint64_t{1} << left) - 1);
    }
    run += left;
    return list;
}

// Eight bytes of a row with its first dot in bit 0 (a row keeps its first dot in a byte's top
// bit), so that the dots can be walked with trailing-zero counts.
std::uint64_t DotsFromBitZero(const std::uint8_t* p) {
    std::uint64_t d = LoadTwoWords(p);
    if constexpr (std::endian::native == std::endian::big) {
        d = __builtin_bswap64(d);
    }
    return dot_bits::reverseEachByte(d);
}

// The runs of the first `count` dots of `dots` (first dot in bit 0) appended to the list; `last`
// is the colour of the dot before them (1 black), `run` the length of the run so far. Each run
// ends where a dot differs from the one before it, so the runs are the gaps between the set bits
// of dots ^ (dots shifted by one): one trailing-zero count and one bit cleared per run.
inline std::uint8_t* DotRuns(std::uint8_t* list, std::uint64_t dots, std::uint32_t count,
                             std::uint64_t& last, std::uint32_t& run) {
    const std::uint64_t mask = count == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
    std::uint64_t changes = (dots ^ ((dots << 1) | last)) & mask;
    std::uint32_t start = 0;
    while (changes != 0) {
        const auto at = static_cast<std::uint32_t>(std::countr_zero(changes));
        list = AppendRun(list, run + at - start);
        run = 0;
        start = at;
        changes &= changes - 1;
    }
    run += count - start;
    last = (dots >> (count - 1)) & 1;
    return list;
}

// A line read straight from the band's rows, when the iterator is the plain forward one and the
// line begins at the start of a row: the same words and the same dot count as getnextimagef1
// gives one call at a time, with white stretches passed over up to 256 dots at a time, inked
// ones taken 64 dots at a time, and a row without data taken as one white run. False (nothing
// read) for any other iterator or position.
bool RowRunlen(EncWorkRec* work) {
    IJScanContext* const context = work->context;
    const std::uint32_t words = work->width / 32;
    if (work->next != &getnextimagef1 || words == 0 || context->col != 0 ||
        context->line_bytes != static_cast<std::int32_t>(words * 4)) {
        return false;
    }
    const std::uint8_t* const line =
        context->lines != nullptr && context->row >= 0 && context->row < context->rows
            ? context->lines[context->row]
            : nullptr;
    ++context->row; // the whole row is taken; col stays at the row's start
    std::uint8_t* list = work->cur_runs;
    std::uint64_t last = 0; // the colour of the dot before, 1 black
    std::uint32_t run = 0;
    std::uint32_t ink = 0;
    if (line == nullptr) {
        run = work->width;
    } else {
        for (std::uint32_t i = 0; i < words;) {
            if (last == 0) {
                while (i + 8 <= words &&
                       (LoadTwoWords(line + 4 * i) | LoadTwoWords(line + 4 * i + 8) |
                        LoadTwoWords(line + 4 * i + 16) | LoadTwoWords(line + 4 * i + 24)) == 0) {
                    i += 8;
                    run += 256;
                }
                while (i + 2 <= words && LoadTwoWords(line + 4 * i) == 0) {
                    i += 2;
                    run += 64;
                }
                if (i < words && LoadWord(line + 4 * i) == 0) {
                    ++i;
                    run += 32;
                    continue;
                }
                if (i == words) {
                    break;
                }
            }
            if (i + 2 <= words) {
                const std::uint64_t dots = DotsFromBitZero(line + 4 * i);
                i += 2;
                ink += dot_bits::count(dots);
                list = DotRuns(list, dots, 64, last, run);
            } else {
                // The row's last word alone: its four bytes, the rest of the load left clear.
                std::uint8_t tail[8] = {};
                std::memcpy(tail, line + 4 * i, 4);
                const std::uint64_t dots = DotsFromBitZero(tail);
                ++i;
                ink += dot_bits::count(dots);
                list = DotRuns(list, dots, 32, last, run);
            }
        }
    }
    if (context->dots != nullptr) {
        context->dots[0] += ink;
    }
    if (run != 0 || list == work->cur_runs) {
        list = AppendRun(list, run);
    }
    *list = RunListEnd;
    return true;
}

} // namespace

void MkRunlen(EncWorkRec* work) {
    if (RowRunlen(work)) {
        return;
    }
    std::uint8_t* list = work->cur_runs;
    IJScanContext* const context = work->context;
    const IJScanNext next = work->next;
    const std::uint32_t words = work->width / 32;
    std::uint32_t colour = 0; // all ones while the current run is black
    std::uint32_t run = 0;
    for (std::uint32_t i = 0; i < words; ++i) {
        list = WordRuns(list, BigEndianWord(next(context)), colour, run);
    }
    if (run != 0 || list == work->cur_runs) {
        list = AppendRun(list, run);
    }
    *list = RunListEnd;
}

void EncodeMH(EncWorkRec* work) {
    const MhCode* const tables[2] = {MhWhiteT, MhBlackT};
    LineBits out(work);
    unsigned colour = 0;
    for (const std::uint8_t* p = work->cur_runs; *p != RunListEnd; ++p) {
        const std::uint8_t index = *p;
        out.put(tables[colour][index]);
        colour ^= index < 64 ? 1u : 0u; // a terminating code ends the run
    }
}

void EncodeMR(EncWorkRec* work) {
    const auto width = static_cast<std::int32_t>(work->width);
    ChangeCursor coding{work->cur_runs, 0};
    ChangeCursor reference{work->ref_runs, 0};
    // Reference changes in view: prev = change k - 1, cur = change k, ahead = change k + 1.
    std::int32_t k = 0;
    std::int32_t prev = -1;
    std::int32_t cur = reference.next();
    std::int32_t ahead = reference.next();
    std::int32_t a0 = -1; // before the line's first dot
    std::int32_t colour = 0;
    std::int32_t a1 = coding.next();
    LineBits out(work);
    while (a0 < width) {
        // b1: the first reference change right of a0 to the colour opposite a0's; b2 the next.
        // Every change before k - 1 lies at or left of a0, so the search starts at k - 1.
        std::int32_t b1;
        std::int32_t b2;
        if (k > 0 && prev > a0 && ((k - 1) & 1) == colour) {
            b1 = prev;
            b2 = cur;
        } else {
            while (!(cur > a0 && (k & 1) == colour)) {
                ++k;
                prev = cur;
                cur = ahead;
                ahead = reference.next();
            }
            b1 = cur;
            b2 = ahead;
        }
        if (b2 < a1) {
            out.put(MrPass);
            a0 = b2;
            continue;
        }
        const std::int32_t d = a1 - b1;
        if (d >= -3 && d <= 3) {
            out.put(MrVertical[d + 3]);
            a0 = a1;
            colour ^= 1;
            a1 = coding.next();
            continue;
        }
        const std::int32_t a2 = coding.next();
        out.put(MrHorizontal);
        const std::int32_t start = a0 < 0 ? 0 : a0;
        out.run(colour == 0 ? MhWhiteT : MhBlackT, static_cast<std::uint32_t>(a1 - start));
        out.run(colour == 0 ? MhBlackT : MhWhiteT, static_cast<std::uint32_t>(a2 - a1));
        a0 = a2;
        a1 = coding.next();
    }
}

void EolPut(EncWorkRec* work, int kind) {
    const MhCode tag0{1, 0x0000};
    const MhCode tag1{1, 0x8000};
    LineBits out(work);
    switch (kind) {
    case EolPlain:
        out.put(MhEol);
        return;
    case EolTag0:
        out.put(MhEol);
        out.put(tag0);
        return;
    case EolTag1:
        out.put(MhEol);
        out.put(tag1);
        return;
    case EolSix:
    case EolSixTag1:
        for (int i = 0; i < 6; ++i) {
            out.put(MhEol);
            if (kind == EolSixTag1) {
                out.put(tag1);
            }
        }
        return;
    case EolTwo:
        out.put(MhEol);
        out.put(MhEol);
        return;
    default:
        return;
    }
}

std::int32_t CodeTerm(EncWorkRec* work) {
    // Pending bits make one byte up to 8 of them, two up to 15, and so on up to the 31 that the
    // 32-bit emptying can leave.
    return work->bytes + (work->bits + 7) / 8;
}

std::int32_t BreakCode(EncWorkRec* work) {
    const std::int32_t left = work->spill_used - work->spill_offset;
    const std::int32_t count = std::clamp(left, 0, std::max(work->limit, 0));
    std::memcpy(work->out, work->spill + work->spill_offset, static_cast<std::size_t>(count));
    work->spill_offset += count;
    return count;
}

namespace {

void StartPlane(IJScanContext* context, EncWorkRec* w, std::uint8_t* destination,
                std::int32_t raw_size) {
    GetArea(context, w);
    const std::size_t list_bytes = EncRunListBytes(w->width);
    const std::size_t spill_bytes = EncSpillBytes(w->width);
    if (EncArea.size() < 2 * list_bytes + spill_bytes) {
        EncArea.resize(2 * list_bytes + spill_bytes);
    }
    w->limit = raw_size;
    w->out = destination;
    w->out_end = destination + std::max(raw_size, 0);
    w->flags = 0;
    w->result = 0;
    w->resume = 0;
    w->cur_runs = EncArea.data();
    w->ref_runs = w->cur_runs + list_bytes;
    w->spill = w->ref_runs + list_bytes;
    w->spill_end = w->spill + spill_bytes;
    w->acc = 0;
    w->bits = 0;
    w->bytes = 0;
    w->spill_offset = 0;
    w->spill_used = 0;
    w->saved_bytes = 0;
    w->overflow = 0;
    w->line = 0;
    w->in_bit = 0;
    w->mr_lines = 0;
    InitRunlen(w->cur_runs, w->width);
    if (w->mode == 2) {
        InitRunlen(w->ref_runs, w->width);
    }
}

void CodeLine(EncWorkRec* w) {
    w->line_bits = w->bits;
    w->line_out = w->out;
    w->line_bytes_out = w->bytes;
    MkRunlen(w);
    switch (w->mode) {
    case 0:
        EolPut(w, EolPlain);
        EncodeMH(w);
        return;
    case 1:
        if (w->line == 0) {
            EolPut(w, EolTag1);
            EncodeMH(w);
        } else {
            EolPut(w, EolTag0);
            EncodeMR(w);
            ++w->mr_lines;
        }
        break;
    default:
        EncodeMR(w);
        break;
    }
    std::swap(w->cur_runs, w->ref_runs);
}

// A continuation: hands on what the spill holds; once it is all handed on, coding goes on in
// the new destination with the next line.
bool ResumeLines(EncWorkRec* w, std::uint8_t* destination) {
    w->out = destination;
    w->out_end = destination + std::max(w->limit, 0);
    const std::int32_t copied = BreakCode(w);
    if (w->spill_offset < w->spill_used) {
        w->result = copied;
        return false;
    }
    w->out = destination + copied;
    w->bytes = copied;
    w->overflow = 0;
    w->resume = 0;
    w->flags = 0;
    w->spill_used = 0;
    w->spill_offset = 0;
    return true;
}

void CodeLines(IJScanContext* context, EncWorkRec* w, std::uint8_t* destination) {
    GetArea(context, w);
    if (w->resume != 0) {
        if (!ResumeLines(w, destination)) {
            return;
        }
    } else {
        w->line = 0;
    }
    while (w->line < w->lines && w->overflow == 0) {
        CodeLine(w);
        ++w->line;
    }
    if (w->overflow != 0) {
        ++w->resume;
        w->result = w->saved_bytes;
        w->flags |= EncOverflowFlag;
        return;
    }
    w->result = w->bytes;
}

void FinishPlane(EncWorkRec* w, std::uint8_t* destination) {
    if (w->resume != 0) {
        w->out = destination;
        w->out_end = destination + std::max(w->limit, 0);
        w->result = BreakCode(w);
        return;
    }
    // The limit counts whole 16-bit units of the stream, as they complete.
    const std::int32_t completed = w->bytes + (w->bits >= 16 ? 2 : 0);
    const std::int32_t total = CodeTerm(w);
    const std::int32_t padded = (total + 3) & ~3;
    if (completed >= w->limit || padded > w->limit) {
        w->flags |= EncOverflowFlag;
        w->result = w->bytes;
        return;
    }
    std::uint8_t* p = w->out;
    for (std::int32_t i = w->bytes; i < padded; ++i) {
        *p++ = static_cast<std::uint8_t>(w->acc >> 56);
        w->acc <<= 8;
    }
    w->result = total;
}

std::int32_t RunEntry(IJScanContext* context, std::uint8_t* destination, std::int32_t raw_size,
                      std::uint8_t mode) {
    if (context == nullptr || destination == nullptr || context->next == nullptr || raw_size < 0) {
        return -1;
    }
    EncWorkRec* const w = &EncWork;
    w->mode = mode;
    for (std::uint8_t step = 1; step <= 3; ++step) {
        w->step = step;
        encode(context, w, destination, raw_size);
    }
    return w->flags == 0 ? (w->result + 3) & ~3 : -1;
}

} // namespace

std::int32_t encode(IJScanContext* context, EncWorkRec* work, std::uint8_t* destination,
                    std::int32_t raw_size) {
    switch (work->step) {
    case 1:
        StartPlane(context, work, destination, raw_size);
        break;
    case 2:
        CodeLines(context, work, destination);
        break;
    case 3:
        FinishPlane(work, destination);
        break;
    default:
        break;
    }
    return work->result;
}

std::int32_t VuskIJMhencode(IJScanContext* context, std::uint8_t* destination,
                            std::int32_t raw_size) {
    return RunEntry(context, destination, raw_size, 0);
}

std::int32_t VuskIJMrencode(IJScanContext* context, std::uint8_t* destination,
                            std::int32_t raw_size) {
    return RunEntry(context, destination, raw_size, 1);
}

std::int32_t VuskIJMmrencode(IJScanContext* context, std::uint8_t* destination,
                             std::int32_t raw_size) {
    return RunEntry(context, destination, raw_size, 2);
}

} // namespace zem
