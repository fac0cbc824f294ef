/*
 * Checks the run-length coder and decoder against codes spelled out by hand, against each other,
 * and on short, cut or invalid input. pack_bits turns text codes into bytes, while encode and
 * decode wrap the two engine calls in vectors. The golden cases serve both the exact-output test
 * and the capacity test. Random rows come from generators with fixed seeds, so a failing row comes
 * back on the next run.
 */
#include "engine/ccittrle.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace zem {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Bits written as text, packed most significant first and padded with 0 bits.
Bytes pack_bits(const std::string& bits) {
    // Rounded up to whole bytes, so 25 bits take 4 bytes and an empty text gives an empty vector.
    // The zero fill is also what pads the last byte.
    Bytes out((bits.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < bits.size(); ++i) {
        if (bits[i] == '1') {
            // Bit 0 lands on 0x80 of byte 0; bit 9 lands on 0x40 of byte 1.
            out[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
        }
    }
    return out;
}

// Gives an empty vector when the coder refuses. That can't be mistaken for a short result here,
// because even the golden row of no dots codes to a 12-bit EOL in 2 bytes.
Bytes encode(const Bytes& data, std::int32_t dots, std::uint32_t capacity = 4096) {
    Bytes out(capacity);
    const coder_input in{data.data(), static_cast<std::int32_t>(data.size()), dots};
    const std::int32_t n = VuskccittRLEencode(&in, out.data(), capacity);
    if (n < 0) {
        return {};
    }
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// The 0xA5 fill makes a byte that the decoder counts but never writes differ from the expected
// 0x00 or 0xFF. The dot count is passed as 0, so the output size is the only limit a caller sets.
Bytes decode(const Bytes& coded, std::int32_t output_size) {
    Bytes out(static_cast<std::size_t>(output_size), 0xA5);
    const coder_input in{coded.data(), static_cast<std::int32_t>(coded.size()), 0};
    const std::int32_t n = VuskccittRLEdecode(&in, out.data(), output_size);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Eleven 0 bits and a closing 1, 12 bits in all.
const std::string kEol = "000000000001";

// One row, the number of its dots to code, and the stream it must give. The same rows are encoded
// again at each smaller capacity, so a new case is covered by both tests.
struct GoldenCase {
    const char* name;
    Bytes data;
    std::int32_t dots;
    std::string bits; // the run codes as T.4 writes them, EOL included
};

// Expected streams spelled out code by code from the T.4 tables.
const std::vector<GoldenCase>& golden_cases() {
    // A row is coded as white and black runs in turn, white first, so a row that starts black
    // opens with 00110101, a white run of 0. Runs of 64 or more take a make-up code and then a
    // terminating code: 200 is 192 + 8, 2600 is 2560 + 40, and an exact 2560 still ends with a run
    // of 0.
    static const std::vector<GoldenCase> cases = {
        {"sixty_four_white", Bytes(8, 0x00), 64,
         "11011"
         "00110101" +
             kEol},
        {"leading_black_dot",
         {0x80},
         8,
         "00110101"
         "010"
         "1111" +
             kEol},
        {"alternating_from_white",
         {0x55},
         8,
         "000111"
         "010"
         "000111"
         "010"
         "000111"
         "010"
         "000111"
         "010" +
             kEol},
        {"alternating_from_black",
         {0xAA},
         8,
         "00110101"
         "010"
         "000111"
         "010"
         "000111"
         "010"
         "000111"
         "010"
         "000111" +
             kEol},
        {"all_black_row", Bytes(2, 0xFF), 16,
         "00110101"
         "0000010111" +
             kEol},
        {"long_white_run", Bytes(325, 0x00), 2600,
         "000000011111"
         "00101001" +
             kEol},
        {"run_of_exactly_2560", Bytes(320, 0xFF), 2560,
         "00110101"
         "000000011111"
         "0000110111" +
             kEol},
        {"makeup_and_terminating", Bytes(25, 0x00), 200,
         "010111"
         "10011" +
             kEol},
        // 13 dots: the last byte contributes 5; its low bits are not part of the row.
        {"partial_last_byte",
         {0x0F, 0x07},
         13,
         "1011"
         "011"
         "1100" +
             kEol},
        {"no_dots", {}, 0, kEol},
    };
    return cases;
}

// The comparison covers the whole stream, so a wrong pad bit or an extra byte fails as surely as a
// wrong code.
TEST(CcittRle, EncodesTheT4CodesOfEachRun) {
    for (const auto& c : golden_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode(c.data, c.dots), pack_bits(c.bits));
    }
}

// The codes take 5 + 8 + 12 = 25 bits, which leaves seven pad bits in the fourth byte.
TEST(CcittRle, DocumentedBytesOfSixtyFourWhiteDots) {
    EXPECT_EQ(encode(Bytes(8, 0x00), 64), (Bytes{0xD9, 0xA8, 0x00, 0x80}));
}

TEST(CcittRle, DotCountLimitsTheDotsTaken) {
    // A one-dot row must code one dot, not the whole byte that holds it.
    EXPECT_EQ(encode({0x7F}, 1), pack_bits("000111" + kEol));
    // The second byte holds a black dot that must not be coded, as the row ends after its first
    // dot.
    EXPECT_EQ(encode({0x00, 0x01}, 1), pack_bits("000111" + kEol));
    // A dot count beyond the bytes takes only what they hold.
    EXPECT_EQ(encode({0x01}, 100), pack_bits(std::string("1111") + "010" + kEol));
    // Without a dot count every bit is a dot.
    EXPECT_EQ(encode({0x00, 0x01}, 0), pack_bits(std::string("110101") + "010" + kEol));
}

// For 64 white dots the stream has 25 bits, so a capacity of 3 bytes must be refused although only
// one bit is left over.
TEST(CcittRle, RefusesEveryCapacityShortOfTheStreamIncludingThePad) {
    for (const auto& c : golden_cases()) {
        SCOPED_TRACE(c.name);
        const Bytes full = encode(c.data, c.dots);
        // An empty stream would leave the loop below without a single capacity to try, and the
        // test would pass without testing.
        ASSERT_FALSE(full.empty());
        const coder_input in{c.data.data(), static_cast<std::int32_t>(c.data.size()), c.dots};
        for (std::uint32_t cap = 0; cap < full.size(); ++cap) {
            // One byte more than the coder is told about, so out[cap] shows a write just past the
            // limit. It also gives capacity 0 a real buffer.
            Bytes out(cap + 1, 0xEE);
            EXPECT_EQ(VuskccittRLEencode(&in, out.data(), cap), -1) << "capacity " << cap;
            EXPECT_EQ(out[cap], 0xEE) << "wrote past capacity " << cap;
        }
        // The exact size must succeed, which shows that the refusals above weren't caused by a
        // coder asking for more than it needs.
        Bytes out(full.size());
        EXPECT_EQ(VuskccittRLEencode(&in, out.data(), static_cast<std::uint32_t>(out.size())),
                  static_cast<std::int32_t>(full.size()));
    }
}

// Sets each bit with the given chance in percent. The draw runs from 0 to 99, so 0 gives an
// all-white row and 100 an all-black one.
Bytes random_row(std::mt19937& rng, std::size_t bytes, int density_percent) {
    Bytes row(bytes, 0);
    std::uniform_int_distribution<int> pct(0, 99);
    for (std::size_t i = 0; i < bytes * 8; ++i) {
        if (pct(rng) < density_percent) {
            row[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
        }
    }
    return row;
}

TEST(CcittRle, WorstRowsFitTheBound) {
    std::mt19937 rng(7);
    // The widths lie on both sides of a byte edge and of 64, where make-up codes begin, and 2561
    // is one past the largest make-up run.
    for (std::int32_t dots : {1, 7, 8, 9, 63, 64, 65, 1728, 2561, 70000}) {
        const std::size_t bytes = (static_cast<std::size_t>(dots) + 7) / 8;
        // 0xAA and 0x55 change colour at each dot, starting black and white; 0x99 and 0x66 give
        // runs of two after the first dot.
        for (const Bytes& row :
             {Bytes(bytes, 0xAA), Bytes(bytes, 0x55), Bytes(bytes, 0xFF), Bytes(bytes, 0x00),
              Bytes(bytes, 0x99), Bytes(bytes, 0x66), random_row(rng, bytes, 50)}) {
            // The bound itself is the capacity, so a bound that is too small shows up as a refused
            // row.
            const auto bound = static_cast<std::uint32_t>(ccittrle_bound(dots));
            const Bytes coded = encode(row, dots, bound);
            ASSERT_FALSE(coded.empty()) << dots << " dots, first byte " << int(row[0]);
        }
    }
}

// Dots beyond the row in the last byte decode as 0, so compare after clearing them.
Bytes clear_tail(Bytes row, std::int32_t dots) {
    // For 13 dots, 0xFF00 >> 5 is 0x07F8 and its low byte 0xF8 keeps the top five bits. A multiple
    // of 8 has to skip this, since a shift by 0 gives a low byte of 0x00 and would wipe a full
    // byte.
    if (dots % 8 != 0) {
        row.back() &= static_cast<std::uint8_t>(0xFF00 >> (dots % 8));
    }
    return row;
}

TEST(CcittRle, DecodeRestoresEveryRow) {
    std::mt19937 rng(11);
    // At 0 and 100 percent the whole row is one run, so 5200 and 70000 dots need more than one
    // make-up code for it.
    for (std::int32_t dots : {8, 13, 64, 100, 1728, 2600, 5200, 70000}) {
        for (int density : {0, 3, 50, 97, 100}) {
            const std::size_t bytes = (static_cast<std::size_t>(dots) + 7) / 8;
            const Bytes row = random_row(rng, bytes, density);
            const Bytes coded = encode(row, dots, static_cast<std::uint32_t>(ccittrle_bound(dots)));
            ASSERT_FALSE(coded.empty());
            EXPECT_EQ(decode(coded, static_cast<std::int32_t>(bytes)), clear_tail(row, dots))
                << dots << " dots at " << density << "%";
        }
    }
}

// Cuts the stream at each byte, from nothing to the full length, and requires the decoder to keep
// to both its input and its output.
TEST(CcittRle, DecodeStopsAtTheEndOfTruncatedInputWithoutReadingPastIt) {
    std::mt19937 rng(5);
    const Bytes row = random_row(rng, 64, 40);
    const Bytes coded = encode(row, 512, 1024);
    ASSERT_FALSE(coded.empty());
    for (std::size_t cut = 0; cut <= coded.size(); ++cut) {
        // An exact-size copy, so that a sanitizer sees any read past the end.
        const Bytes part(coded.begin(), coded.begin() + static_cast<std::ptrdiff_t>(cut));
        // With cut 0 one byte is still allocated, so the pointer is backed by storage while the
        // size passed on is 0.
        auto exact = std::make_unique<std::uint8_t[]>(cut == 0 ? 1 : cut);
        std::copy(part.begin(), part.end(), exact.get());
        const coder_input in{exact.get(), static_cast<std::int32_t>(cut), 0};
        Bytes out(64, 0);
        const std::int32_t n = VuskccittRLEdecode(&in, out.data(), 64);
        ASSERT_GE(n, 0);
        // This limit also keeps the index in the loop below inside the 64 bytes of out and row.
        ASSERT_LE(n, 64);
        // Whatever was decoded agrees with the row up to its last whole byte.
        for (std::int32_t i = 0; i + 1 < n; ++i) {
            EXPECT_EQ(out[i], row[i]) << "cut " << cut << " byte " << i;
        }
    }
}

// The output size of 16 is larger than each expected result, so decoding has to end because of the
// codes and not because the output is full.
TEST(CcittRle, DecodeEndsAtCodesOutsideTheTables) {
    struct Case {
        const char* name;
        std::string bits;
        Bytes expected;
    };
    // In the last case white 2 and black 2 make 0011, which the zero padding turns into 0x30.
    const std::vector<Case> cases = {
        {"zeros_without_eol", std::string(24, '0'), {}},
        {"white_eight_then_garbage",
         "10011"
         "0000000000000000",
         {0x00}},
        {"black_run_then_eol_stops_early",
         "0111"
         "11" +
             kEol + "1011",
         {0x30}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode(pack_bits(c.bits), 16), c.expected);
    }
}

// The coded run covers 325 bytes but the output holds 10, so the run has to be clipped in the
// middle.
TEST(CcittRle, DecodeFillsAFullOutputAndStops) {
    const Bytes coded = encode(Bytes(325, 0xFF), 2600, 64);
    ASSERT_FALSE(coded.empty());
    EXPECT_EQ(decode(coded, 10), Bytes(10, 0xFF));
}

TEST(CcittRle, TreesHoldEveryCodeOfTheTables) {
    // Each code, fed alone, decodes to its run (white codes followed by an EOL).
    auto bits_of = [](const rle_code& c) {
        std::string s;
        for (int i = 0; i < c.length; ++i) {
            // Codes stand at the top of a 16-bit value: i = 0 reads bit 15, and length says how
            // many bits belong to the code.
            s += ((c.code >> (15 - i)) & 1) ? '1' : '0';
        }
        return s;
    };
    for (int run = 0; run < 64; ++run) {
        // A white run leaves only zero bytes, so its size is what gets checked: run 9 gives 2
        // bytes, run 0 gives none.
        const Bytes white = decode(pack_bits(bits_of(runlengthct[run]) + kEol), 16);
        EXPECT_EQ(white.size(), run == 0 ? 0u : static_cast<std::size_t>((run + 7) / 8))
            << "white " << run;
        // A black run follows a white run of 0.
        const Bytes black = decode(pack_bits(bits_of(runlengthct[0]) + bits_of(runlengthbt[run]) +
                                             bits_of(runlengthct[0]) + kEol),
                                   16);
        Bytes expected(static_cast<std::size_t>((run + 7) / 8), 0xFF);
        // A run of 9 expects FF 80. Multiples of 8 are left alone, which also keeps back() off the
        // empty vector of run 0.
        if (run % 8 != 0) {
            expected.back() = static_cast<std::uint8_t>(0xFF00 >> (run % 8));
        }
        EXPECT_EQ(black, expected) << "black " << run;
    }
    for (int k = 0; k < 40; ++k) {
        // The 40 make-up codes stand for 64, 128 and so on up to 2560.
        const int run = 64 * (k + 1);
        // The single black dot marks where the white run ended: after 64 white dots it must be the
        // top bit of the ninth byte.
        const Bytes white = decode(
            pack_bits(bits_of(runlengthcm[k]) + bits_of(runlengthct[0]) + "010" + kEol), 400);
        ASSERT_EQ(white.size(), static_cast<std::size_t>(run / 8 + 1)) << "white makeup " << run;
        EXPECT_EQ(white.back(), 0x80) << "white makeup " << run;
        const Bytes black = decode(pack_bits(bits_of(runlengthct[0]) + bits_of(runlengthbm[k]) +
                                             bits_of(runlengthbt[0]) + kEol),
                                   400);
        EXPECT_EQ(black, Bytes(static_cast<std::size_t>(run / 8), 0xFF)) << "black makeup " << run;
    }
}

} // namespace
} // namespace zem
