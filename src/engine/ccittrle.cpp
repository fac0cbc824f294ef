/*
 * Turns rows of dots into alternating white and black runs written with the CCITT fax run-length
 * codes, and back. The encoder counts runs, and put_run splits each into make-up and terminating
 * codes that put_runlength packs into bytes. The decoder walks bit trees that are built at compile
 * time from the same code tables, so both directions share one definition, and put_image paints
 * each run. Both directions pack through an rle_writer, which holds fewer than 8 unwritten bits
 * between successful calls and needs a final flush. A line starts with white, and colours change
 * after each terminating code.
 */
#include "engine/ccittrle.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace zem {
namespace {

// A code written as its bits, most significant first.
constexpr rle_code C(const char* bits) {
    // The bits are left-aligned in the 16-bit word, so a prefix is read with one right shift
    // whatever the length: "0111" becomes 0x7000 with length 4.
    std::uint16_t code = 0;
    std::uint16_t length = 0;
    for (; bits[length] != '\0'; ++length) {
        code = static_cast<std::uint16_t>(code | ((bits[length] == '1') << (15 - length)));
    }
    return {code, length};
}

} // namespace

// White terminating codes; the index is the run length itself, 0 to 63. Entry 0 is needed for a
// line that starts with black and for runs that are exact multiples of 64.
constexpr rle_code runlengthct[64] = {
    C("00110101"), C("000111"),   C("0111"),     C("1000"),     C("1011"),     C("1100"),
    C("1110"),     C("1111"),     C("10011"),    C("10100"),    C("00111"),    C("01000"),
    C("001000"),   C("000011"),   C("110100"),   C("110101"),   C("101010"),   C("101011"),
    C("0100111"),  C("0001100"),  C("0001000"),  C("0010111"),  C("0000011"),  C("0000100"),
    C("0101000"),  C("0101011"),  C("0010011"),  C("0100100"),  C("0011000"),  C("00000010"),
    C("00000011"), C("00011010"), C("00011011"), C("00010010"), C("00010011"), C("00010100"),
    C("00010101"), C("00010110"), C("00010111"), C("00101000"), C("00101001"), C("00101010"),
    C("00101011"), C("00101100"), C("00101101"), C("00000100"), C("00000101"), C("00001010"),
    C("00001011"), C("01010010"), C("01010011"), C("01010100"), C("01010101"), C("00100100"),
    C("00100101"), C("01011000"), C("01011001"), C("01011010"), C("01011011"), C("01001010"),
    C("01001011"), C("00110010"), C("00110011"), C("00110100"),
};

// Black terminating codes, indexed by run length like the white ones. Runs 1 to 4 have codes of
// only 2 or 3 bits, too short for the tree's 4-bit root, so next_code matches them by hand.
constexpr rle_code runlengthbt[64] = {
    C("0000110111"),   C("010"),          C("11"),           C("10"),           C("011"),
    C("0011"),         C("0010"),         C("00011"),        C("000101"),       C("000100"),
    C("0000100"),      C("0000101"),      C("0000111"),      C("00000100"),     C("00000111"),
    C("000011000"),    C("0000010111"),   C("0000011000"),   C("0000001000"),   C("00001100111"),
    C("00001101000"),  C("00001101100"),  C("00000110111"),  C("00000101000"),  C("00000010111"),
    C("00000011000"),  C("000011001010"), C("000011001011"), C("000011001100"), C("000011001101"),
    C("000001101000"), C("000001101001"), C("000001101010"), C("000001101011"), C("000011010010"),
    C("000011010011"), C("000011010100"), C("000011010101"), C("000011010110"), C("000011010111"),
    C("000001101100"), C("000001101101"), C("000011011010"), C("000011011011"), C("000001010100"),
    C("000001010101"), C("000001010110"), C("000001010111"), C("000001100100"), C("000001100101"),
    C("000001010010"), C("000001010011"), C("000000100100"), C("000000110111"), C("000000111000"),
    C("000000100111"), C("000000101000"), C("000001011000"), C("000001011001"), C("000000101011"),
    C("000000101100"), C("000001011010"), C("000001100110"), C("000001100111"),
};

// Runs of 1792 to 2560 share their codes between the colours.
#define ZEM_RLE_EXTENDED_MAKEUP                                                                    \
    C("00000001000"), C("00000001100"), C("00000001101"), C("000000010010"), C("000000010011"),    \
        C("000000010100"), C("000000010101"), C("000000010110"), C("000000010111"),                \
        C("000000011100"), C("000000011101"), C("000000011110"), C("000000011111")

// White make-up codes: entry k stands for a run of 64 * (k + 1). The first 27 reach 1728, and the
// 13 shared ones continue from 1792 to 2560.
constexpr rle_code runlengthcm[40] = {
    C("11011"),     C("10010"),     C("010111"),    C("0110111"),
    C("00110110"),  C("00110111"),  C("01100100"),  C("01100101"),
    C("01101000"),  C("01100111"),  C("011001100"), C("011001101"),
    C("011010010"), C("011010011"), C("011010100"), C("011010101"),
    C("011010110"), C("011010111"), C("011011000"), C("011011001"),
    C("011011010"), C("011011011"), C("010011000"), C("010011001"),
    C("010011010"), C("011000"),    C("010011011"), ZEM_RLE_EXTENDED_MAKEUP,
};

constexpr rle_code runlengthbm[40] = {
    C("0000001111"),    C("000011001000"),  C("000011001001"),  C("000001011011"),
    C("000000110011"),  C("000000110100"),  C("000000110101"),  C("0000001101100"),
    C("0000001101101"), C("0000001001010"), C("0000001001011"), C("0000001001100"),
    C("0000001001101"), C("0000001110010"), C("0000001110011"), C("0000001110100"),
    C("0000001110101"), C("0000001110110"), C("0000001110111"), C("0000001010010"),
    C("0000001010011"), C("0000001010100"), C("0000001010101"), C("0000001011010"),
    C("0000001011011"), C("0000001100100"), C("0000001100101"), ZEM_RLE_EXTENDED_MAKEUP,
};

#undef ZEM_RLE_EXTENDED_MAKEUP

constexpr rle_code runlength2560 = C("000000011111");
constexpr rle_code runlengtheol = C("000000000001");

// Entry n has its n low bits set: the black dots put_image adds to a partly filled byte.
constexpr std::uint8_t bit_table[8] = {0, 1, 3, 7, 15, 31, 63, 127};

namespace {

// Decoding tree in one flat array. The first 16 entries are indexed by the first 4 bits of a code;
// after that each bit picks one of two neighbouring entries, the first of which child names. A
// child of -1 marks a leaf, and leaves that no code reaches keep kRleInvalid.
struct tree_builder {
    rle_tree_entry entry[kRleTreeEntries];
    int used = 16; // the root's entries
    bool ok = true;

    constexpr tree_builder() {
        for (auto& e : entry) {
            e = {-1, kRleInvalid};
        }
    }

    // Places a code of 4 bits or more; a clash (one code the prefix of another) or a full tree
    // clears ok, which the static checks below turn into a build error.
    constexpr void add(const rle_code& c, std::int32_t value) {
        // For 00110101 this starts at root entry 3 and then follows the bits 0, 1, 0, 1, adding a
        // pair of children wherever none exists yet.
        int at = c.code >> 12;
        for (int i = 4; i < c.length && ok; ++i) {
            rle_tree_entry& e = entry[at];
            if (e.child < 0) {
                // An entry that already holds a value ends a shorter code, so going through it
                // would make that code a prefix of this one.
                if (e.value != kRleInvalid || used + 2 > kRleTreeEntries) {
                    ok = false;
                    return;
                }
                e.child = static_cast<std::int16_t>(used);
                used += 2;
            }
            at = entry[at].child + ((c.code >> (15 - i)) & 1);
        }
        // The code must end on an unused leaf: children here mean it is the prefix of a longer
        // code, and a value means it is a duplicate.
        if (entry[at].child >= 0 || entry[at].value != kRleInvalid) {
            ok = false;
            return;
        }
        entry[at].value = value;
    }
};

constexpr tree_builder build_tree(const rle_code (&term)[64], const rle_code (&makeup)[40],
                                  bool black) {
    tree_builder t;
    // Black codes shorter than 4 bits, and the 4-bit ones that do not start 00, are matched
    // before the tree.
    auto wanted = [black](const rle_code& c) { return !black || (c.code >> 14) == 0; };
    for (int run = 0; run < 64; ++run) {
        if (wanted(term[run])) {
            t.add(term[run], run);
        }
    }
    for (int k = 0; k < 40; ++k) {
        t.add(makeup[k], 64 * (k + 1));
    }
    // The end-of-line code goes into both trees, as it can arrive when either colour is due.
    t.add(runlengtheol, kRleEol);
    return t;
}

constexpr tree_builder white_tree = build_tree(runlengthct, runlengthcm, false);
constexpr tree_builder black_tree = build_tree(runlengthbt, runlengthbm, true);
static_assert(white_tree.ok, "white run codes clash or overflow the tree");
static_assert(black_tree.ok, "black run codes clash or overflow the tree");
// put_run emits runlength2560 for either colour, so the last make-up entry of both tables, from
// which the trees are built, must be that same code.
static_assert(runlengthcm[39].code == runlength2560.code &&
              runlengthbm[39].code == runlength2560.code);

} // namespace

const rle_tree_entry (&white4)[kRleTreeEntries] = white_tree.entry;
const rle_tree_entry (&black4)[kRleTreeEntries] = black_tree.entry;

// Appends the code below the pending bits and writes out whole bytes from the top. With 3 bits
// pending, an 8-bit code makes 11: one byte goes out and 3 stay. At most 7 old bits and 13 new
// ones meet here. Returns 0 when the output is full; whole bytes may then still be pending, so the
// callers give up at once.
int put_runlength(rle_writer* writer, const rle_code& code) {
    writer->accumulator = (writer->accumulator << code.length) | (code.code >> (16 - code.length));
    writer->pending += code.length;
    while (writer->pending >= 8) {
        if (writer->written >= writer->capacity) {
            return 0;
        }
        writer->pending -= 8;
        writer->out[writer->written++] =
            static_cast<std::uint8_t>(writer->accumulator >> writer->pending);
    }
    writer->accumulator &= (1u << writer->pending) - 1;
    return 1;
}

namespace {

// Pads the pending bits with 0 bits to one more byte; 0 when it does not fit.
int flush_pending(rle_writer* writer) {
    if (writer->pending == 0) {
        return 1;
    }
    if (writer->written >= writer->capacity) {
        return 0;
    }
    // The pending bits move to the top of the byte: 101 becomes 0xA0.
    writer->out[writer->written++] =
        static_cast<std::uint8_t>(writer->accumulator << (8 - writer->pending));
    writer->accumulator = 0;
    writer->pending = 0;
    return 1;
}

// Writes a run as any number of 2560 codes, at most one other make-up code and exactly one
// terminating code. A run of 2700 becomes 2560, 128 (make-up entry 1) and 12. The terminating code
// is written even for a remainder of 0, because it is what tells the decoder that the run is over
// and the colour changes.
int put_run(rle_writer* writer, bool black, std::uint32_t run) {
    const rle_code* term = black ? runlengthbt : runlengthct;
    const rle_code* makeup = black ? runlengthbm : runlengthcm;
    for (; run >= 2560; run -= 2560) {
        if (!put_runlength(writer, runlength2560)) {
            return 0;
        }
    }
    if (run >= 64 && !put_runlength(writer, makeup[run / 64 - 1])) {
        return 0;
    }
    return put_runlength(writer, term[run % 64]);
}

} // namespace

// Returns the bytes written, or -1 on a null argument or when the output is too small, in which
// case part of the line may already be in output. Null data or a size of 0 or less codes an empty
// line: just the end-of-line code padded to the two bytes 00 10.
std::int32_t VuskccittRLEencode(const coder_input* input, std::uint8_t* output,
                                std::uint32_t capacity) {
    if (input == nullptr || output == nullptr) {
        return -1;
    }
    rle_writer writer{output, capacity, 0, 0, 0};
    const std::int64_t bytes = input->data == nullptr ? 0 : std::max(input->size, 0);
    // Each byte gives min(8, dots left); without a dot count every bit of every byte is a dot.
    const std::int64_t dots =
        input->dots > 0 ? std::min<std::int64_t>(input->dots, bytes * 8) : bytes * 8;
    bool black = false;
    std::uint32_t run = 0;
    for (std::int64_t i = 0; i < bytes; ++i) {
        const int n = static_cast<int>(std::min<std::int64_t>(8, dots - i * 8));
        if (n <= 0) {
            break;
        }
        const std::uint8_t byte = input->data[i];
        // A whole byte of the current colour only lengthens the run; this skips the bit work on
        // long plain stretches.
        if (n == 8 && byte == (black ? 0xFF : 0x00)) {
            run += 8;
            continue;
        }
        // Take the byte run by run: count the leading dots of the current colour, then change.
        std::uint8_t bits = byte;
        // Example: 0x3C met in white adds 2 to the white run and writes it, then writes a black
        // run of 4, and leaves a white run of 2 open for the next byte.
        int left = n;
        while (left > 0) {
            const std::uint8_t same = black ? static_cast<std::uint8_t>(~bits) : bits;
            // Capped at left, since the zeros shifted in from the right and the unused bits of a
            // last partial byte would otherwise count as dots.
            const int count = std::min(std::countl_zero(same), left);
            run += static_cast<std::uint32_t>(count);
            bits = static_cast<std::uint8_t>(bits << count);
            left -= count;
            // Dots left over mean the colour changes inside this byte. If the line's first dot is
            // black, this writes a white run of 0, which keeps the colours in step with the
            // decoder.
            if (left > 0) {
                if (!put_run(&writer, black, run)) {
                    return -1;
                }
                black = !black;
                run = 0;
            }
        }
    }
    // The last run is still open here; it is 0 only when the line had no dots.
    if (run != 0 && !put_run(&writer, black, run)) {
        return -1;
    }
    if (!put_runlength(&writer, runlengtheol) || !flush_pending(&writer)) {
        return -1;
    }
    return static_cast<std::int32_t>(writer.written);
}

// Appends run dots of one colour, black as 1 bits. With 3 bits pending, a run of 20 first fills
// the byte with 5, then sets one whole byte, and leaves 7 pending. Returns 0 when the run does not
// fit, after filling the output as far as it goes.
int put_image(rle_writer* writer, int black, std::uint32_t run) {
    while (run > 0) {
        if (writer->pending == 0 && run >= 8) {
            const std::uint32_t room = writer->capacity - writer->written;
            const std::uint32_t whole = std::min(run / 8, room);
            std::memset(writer->out + writer->written, black ? 0xFF : 0x00, whole);
            writer->written += whole;
            run -= whole * 8;
            // Eight or more dots left after the fill mean that the room ran out, not the run.
            if (run >= 8) {
                return 0;
            }
            continue;
        }
        if (writer->written >= writer->capacity) {
            return 0;
        }
        // At most 7, the last index of bit_table: a run of 8 or more on a byte boundary was
        // handled above.
        const std::uint32_t take = std::min<std::uint32_t>(8 - writer->pending, run);
        writer->accumulator = (writer->accumulator << take) | (black ? bit_table[take] : 0u);
        writer->pending += static_cast<std::int32_t>(take);
        run -= take;
        if (writer->pending == 8) {
            writer->out[writer->written++] = static_cast<std::uint8_t>(writer->accumulator);
            writer->accumulator = 0;
            writer->pending = 0;
        }
    }
    return 1;
}

namespace {

// Reads the coded stream most significant bit first, never past its last byte.
struct rle_reader {
    const std::uint8_t* data;
    std::int64_t size;
    std::int64_t next = 0; // next byte to load
    std::uint32_t bits = 0;
    int count = 0; // valid bits in bits, at its low end

    void fill() {
        // Loading only while 24 bits or fewer are held keeps the total within the 32 bits of the
        // word.
        while (count <= 24 && next < size) {
            bits = (bits << 8) | data[next++];
            count += 8;
        }
    }
    // Must succeed for n bits before peek or skip of that many; otherwise peek would shift by a
    // negative amount. It fails only at the end of the data.
    bool has(int n) {
        fill();
        return count >= n;
    }
    std::uint32_t peek(int n) const { return (bits >> (count - n)) & ((1u << n) - 1); }
    void skip(int n) { count -= n; }
};

constexpr std::int32_t kInputUsedUp = -3;

// Walks a tree from its root; the value of the leaf reached, or kInputUsedUp.
std::int32_t walk(rle_reader& reader, const rle_tree_entry (&tree)[kRleTreeEntries]) {
    if (!reader.has(4)) {
        return kInputUsedUp;
    }
    const rle_tree_entry* e = &tree[reader.peek(4)];
    reader.skip(4);
    while (e->child >= 0) {
        if (!reader.has(1)) {
            return kInputUsedUp;
        }
        e = &tree[e->child + reader.peek(1)];
        reader.skip(1);
    }
    return e->value;
}

// Reads one code of the given colour and returns its run length, or a special value from the tree
// or kInputUsedUp.
std::int32_t next_code(rle_reader& reader, bool black) {
    if (!black) {
        return walk(reader, white4);
    }
    if (!reader.has(2)) {
        return kInputUsedUp;
    }
    const std::uint32_t two = reader.peek(2);
    if (two >= 2) { // 11 is run 2, 10 run 3
        reader.skip(2);
        return two == 3 ? 2 : 3;
    }
    if (two == 1) { // 011 is run 4, 010 run 1
        if (!reader.has(3)) {
            return kInputUsedUp;
        }
        const std::uint32_t three = reader.peek(3);
        reader.skip(3);
        return three == 3 ? 4 : 1;
    }
    // Both bits are 0. They were only peeked at, so the walk reads them again as the start of its
    // 4-bit root index.
    return walk(reader, black4);
}

} // namespace

// Decodes until the output is full, the input runs out or a negative value comes back, and returns
// the bytes written, 0 for unusable arguments. The input's dot count is not used, and output
// beyond the returned length is left as it was.
std::int32_t VuskccittRLEdecode(const coder_input* input, std::uint8_t* output,
                                std::int32_t output_size) {
    if (input == nullptr || input->data == nullptr || output == nullptr || output_size <= 0) {
        return 0;
    }
    rle_reader reader{input->data, std::max(input->size, 0)};
    rle_writer writer{output, static_cast<std::uint32_t>(output_size), 0, 0, 0};
    const std::uint64_t most = static_cast<std::uint64_t>(output_size) * 8;
    bool black = false;
    std::uint64_t run = 0;
    while (writer.written < writer.capacity) {
        const std::int32_t value = next_code(reader, black);
        // A run whose make-up codes were read but whose terminating code never came is dropped
        // here.
        if (value < 0) {
            break;
        }
        run = std::min<std::uint64_t>(run + static_cast<std::uint64_t>(value), most);
        // Make-up codes only add to the run: 128 followed by 12 paints 140 dots once, in one
        // colour.
        if (value >= 64) {
            continue;
        }
        if (!put_image(&writer, black, static_cast<std::uint32_t>(run))) {
            break;
        }
        black = !black;
        run = 0;
    }
    // Pads a partial last byte with white. The result needs no check: bits are pending only while
    // the output still has room for their byte.
    flush_pending(&writer);
    return static_cast<std::int32_t>(writer.written);
}

} // namespace zem
