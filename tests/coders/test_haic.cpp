// HAIC: the streams whose bits are fixed, round trips through the unit's own decoder over the
// table of bitmaps, the raw fallback with its messages, and the buffer coder's sub-lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "coders/plane_fixture.hpp"
#include "engine/haicp2utils.hpp"
#include "engine/kvrxconvert.hpp"
#include "zemkit/dispatch.hpp"

namespace zem::test {
namespace {

// Bit i lands in byte i / 8 under mask 0x80 >> (i % 8), then zero bytes fill up to the next
// multiple. HAIC results are compared with a multiple of 8: the 83 bits of one white line with its
// end code take 11 bytes and become 16.
std::vector<std::uint8_t> packBits(const std::string& bits, std::size_t multiple) {
    std::vector<std::uint8_t> out((bits.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < bits.size(); ++i) {
        if (bits[i] == '1') {
            out[i / 8] = static_cast<std::uint8_t>(out[i / 8] | (0x80u >> (i % 8)));
        }
    }
    out.resize((out.size() + multiple - 1) / multiple * multiple, 0);
    return out;
}

// Console lines and error-stream text of what runs in its scope.
class Capture {
public:
    // The sink lambda holds this object's address, so a Capture must stay where it was built for
    // as long as it is installed.
    Capture() {
        previous_ = Console::setSink([this](std::string_view l) { lines.emplace_back(l); });
        file_ = std::tmpfile();
        kvrxr_set_error_stream(file_);
    }
    // The streams are detached before the file is closed, so that no later message is written to a
    // closed FILE. The console goes back to its earlier sink, but the error stream is set to null
    // and not to an earlier file: a Capture nested in another would end the outer one's capture of
    // errors.
    ~Capture() {
        kvrxr_set_error_stream(nullptr);
        Console::setSink(previous_);
        std::fclose(file_);
    }
    // Reads from the start of the file at each call, so the text is everything written since
    // construction. The flush and rewind are needed between the coder's writes and these reads on
    // the same stream.
    std::string errors() {
        std::fflush(file_);
        std::rewind(file_);
        std::string text;
        // An int keeps EOF apart from a byte of 0xFF.
        for (int ch; (ch = std::fgetc(file_)) != EOF;) {
            text += static_cast<char>(ch);
        }
        return text;
    }
    std::vector<std::string> lines;

private:
    Console::Sink previous_;
    std::FILE* file_;
};

// One line is 6144 dots, or 384 symbols of 16 dots: the literal, then repeats of 255 and 128 make
// 1 + 255 + 128 = 384. A run's count is the byte after 11111110 and so stops at 255, which is why
// the repeats take two codes. The whole is 16 + 3 + 16 + 16 + 16 = 67 bits.
const std::string WhiteLine = "1111111000000011" // header, 16-dot symbols
                              "000" +
                              std::string(16, '0') + // literal 0
                              "1111111011111111"
                              "1111111010000000"; // runs of 255 and 128
// The same first eight bits as a run, with a count of 0. It comes once, after the last line,
// however many lines there are.
const std::string EndCode = "1111111000000000";

// The bits include the end code but not the zero padding, which the test adds.
struct GoldenCase {
    const char* name;
    Plane plane;
    std::string bits;
};

// The planes are 6144 dots wide so that a row fills exactly one coded line of 768 bytes, and each
// line in the expected bits is one row of the bitmap.
std::vector<GoldenCase> goldenCases() {
    std::vector<GoldenCase> cases;
    cases.push_back({"one_white_line", blankPlane(6144, 1), WhiteLine + EndCode});
    cases.push_back({"two_white_lines", blankPlane(6144, 2), WhiteLine + WhiteLine + EndCode});
    {
        // 256 zero symbols, so that the run count reaches 255 just before a new symbol: the run
        // is written once, with no run of 0 after it. The zero after the new symbol is the hit
        // before it, so it starts a flagged run.
        Plane p = blankPlane(6144, 1);
        // Dot 4096 is the first of symbol 256, which becomes 1000000000000000. The line adds up as
        // 1 literal, 255 repeats, this literal and a flagged run of 127: 384 symbols.
        p.set(256 * 16, 0);
        cases.push_back({"run_of_255_then_new_symbol", p,
                         "1111111000000011"
                         "000" +
                             std::string(16, '0') + "1111111011111111" + "000" +
                             "1000000000000000" + "1111111101111111" + EndCode});
    }
    {
        // A line that repeats every 24 dots chooses 24-dot symbols: 256 of them, a literal and
        // 255 repeats, so that the run is written with the last symbol and nothing follows it
        // (a run of 0 there would be the end code).
        Plane p = blankPlane(6144, 1);
        for (std::uint32_t x = 0; x < 6144; x += 24) {
            for (std::uint32_t i = 0; i < 4; ++i) {
                p.set(x + i, 0);
            }
        }
        cases.push_back({"line_ends_on_run_of_255", p,
                         "1111111000000101"
                         "000"
                         "111100000000000000000000"
                         "1111111011111111" +
                             EndCode});
    }
    {
        // A line that repeats every 32 dots chooses 32-dot symbols. Its first symbol equals the
        // dictionary's reset words (0x55555555): a hit at index 1, never a run. Then a literal
        // 0x55550000 and a run of its 190 repeats.
        Plane p = blankPlane(6144, 1);
        // Ink on the odd dots gives the bits 0101..., so the first 32 dots read 0x55555555. The
        // later words are inked only in their first half and read 0x55550000. The line is 192
        // symbols: 1 hit, 1 literal and 190 repeats.
        for (std::uint32_t x = 1; x < 32; x += 2) {
            p.set(x, 0);
        }
        for (std::uint32_t word = 32; word < 6144; word += 32) {
            for (std::uint32_t x = 1; x < 16; x += 2) {
                p.set(word + x, 0);
            }
        }
        cases.push_back({"first_symbol_is_reset_value", p,
                         "1111111000000111"
                         "001"
                         "000"
                         "0101010101010101" +
                             std::string(16, '0') + "1111111010111110" + EndCode});
    }
    return cases;
}

// The coder reports its line split on the error stream even when all goes well, so that text is
// expected exactly once per coding, whatever the number of rows. The console stays empty because
// only an overflow writes there.
TEST(HaicGolden, StreamsWhoseBitsAreFixed) {
    for (GoldenCase& g : goldenCases()) {
        SCOPED_TRACE(g.name);
        Capture capture;
        const Coded c = runCoder(&VuskIJhp2encode, g.plane, g.plane.rawSize());
        const std::vector<std::uint8_t> expected = packBits(g.bits, 8);
        EXPECT_EQ(c.result, static_cast<std::int32_t>(expected.size()));
        EXPECT_TRUE(std::vector<std::uint8_t>(c.bytes.begin(), c.bytes.begin() + c.result) ==
                    expected);
        EXPECT_EQ(capture.errors(), "## lsize[6144] num[1] xwidth[6144] lwidth[768] ##\n");
        EXPECT_TRUE(capture.lines.empty());
    }
}

// Rows seldom match the coder's 768-byte lines, so most widths make a line span rows or a row span
// lines. The short planes go below one line: 32 dots by 40 rows is 160 bytes, and by one row just
// 4.
std::vector<Plane> tablePlanes() {
    std::vector<Plane> planes;
    for (std::uint32_t width : {32u, 96u, 1024u, 2624u, 6144u, 8192u, 14016u}) {
        for (Kind kind : {Kind::blank, Kind::solid, Kind::vstripes, Kind::hstripes, Kind::checker,
                          Kind::text, Kind::noise, Kind::ladder, Kind::line, Kind::dither}) {
            planes.push_back(makePlane(kind, width));
        }
        planes.push_back(makePlane(Kind::text, width, 40));
        planes.push_back(makePlane(Kind::noise, width, 1));
    }
    return planes;
}

// The line width must be the one the band coder used, since the decoder is told it and not left to
// find it. The output may end inside the last line, and the count must still equal raw. On any
// other count the empty vector makes the caller's comparison with the plane's rows fail.
std::vector<std::uint8_t> decodeBand(const Coded& c, std::size_t raw) {
    const HaicBuffer code{c.bytes.data(), c.result, static_cast<std::int32_t>(HaicBandLineBits), 0};
    std::vector<std::uint8_t> out(raw);
    const std::int32_t n = Vuskhp2decode(&code, out.data(), static_cast<std::int32_t>(out.size()));
    if (n != static_cast<std::int32_t>(raw)) {
        return {};
    }
    return out;
}

TEST(HaicTable, EveryPlaneDecodesBackToItsRows) {
    Capture capture;
    for (Plane& plane : tablePlanes()) {
        SCOPED_TRACE(plane.name);
        // Room for planes that code larger than raw. The extra 64 bytes matter for the smallest
        // plane, whose 4 raw bytes times four would leave only 16 for header, symbols, end code
        // and rounding to 8.
        const Coded c = runCoder(&VuskIJhp2encode, plane, plane.rawSize() * 4 + 64);
        ASSERT_GT(c.result, 0);
        EXPECT_EQ(c.result % 8, 0);
        EXPECT_TRUE(decodeBand(c, plane.bits.size()) == plane.bits);
    }
}

TEST(HaicTable, PlaneCodingLargerThanItsRawSizeIsStoredRaw) {
    for (std::uint32_t width : {32u, 96u, 1024u, 2624u, 6144u, 8192u, 14016u}) {
        Plane plane = makePlane(Kind::noise, width);
        SCOPED_TRACE(plane.name);
        // Built anew for each plane, because the count below must be the messages of this one
        // coding: the coder gives up at its first overflow and reports it once.
        Capture capture;
        const Coded c = runCoder(&VuskIJhp2encode, plane, plane.rawSize());
        EXPECT_EQ(c.result, -1);
        for (std::size_t i = static_cast<std::size_t>(plane.rawSize()); i < c.bytes.size(); ++i) {
            ASSERT_EQ(c.bytes[i], DestinationMarker) << "written past the raw size at " << i;
        }
        ASSERT_EQ(capture.lines.size(), 1u);
        // Which message comes depends on whether a run or a literal's symbol fills the word that
        // no longer fits. The end code's message is not accepted, as noise must run out of room
        // before the end of the plane.
        EXPECT_TRUE(capture.lines[0] == "overflow encode 2!" ||
                    capture.lines[0] == "overflow encode 3!")
            << capture.lines[0];
    }
}

// Six lines are 6 * 67 = 402 bits, that is 12 words (the 48 bytes allowed) and 18 bits. The 16
// bits of the end code bring the pending bits to 34, past the 32 of a word.
TEST(HaicLimits, EachOverflowMessageNamesWhatDidNotFit) {
    // A white line takes 67 bits: header and literal code (19), the literal's symbol (16), two
    // runs (16 each). Words are written as they fill: with room for no word the literal's
    // symbol fills the first; with room for one the second run fills the second. Six lines
    // leave 18 bits pending, so that the end code fills word 13.
    struct Case {
        int lines;
        std::int32_t limit;
        const char* line;
    };
    for (const Case& k : {Case{1, 0, "overflow encode 3!"}, Case{1, 4, "overflow encode 2!"},
                          Case{6, 48, "overflow encode 1!"}}) {
        Plane p = blankPlane(6144, k.lines);
        SCOPED_TRACE(k.limit);
        Capture capture;
        PlaneScan scan(p);
        std::vector<std::uint8_t> destination(64, DestinationMarker);
        const std::int32_t result = VuskIJhp2encode(&scan.context, destination.data(), k.limit);
        EXPECT_EQ(result, -1);
        ASSERT_EQ(capture.lines.size(), 1u);
        EXPECT_EQ(capture.lines[0], k.line);
    }
}

TEST(HaicLimits, ResultRoundedUpPastTheRawSizeIsRaw) {
    // 83 bits take three words, 12 bytes; rounded to 8 they need 16.
    Plane p = blankPlane(6144, 1);
    // The limit stands in for the raw size, which is really 768 here. With 12 all three words fit
    // and only the rounding fails; with 16 the result fits exactly, so a result equal to the limit
    // is accepted.
    for (const auto& [limit, expected] : {std::pair{12, -1}, std::pair{16, 16}}) {
        PlaneScan scan(p);
        std::vector<std::uint8_t> destination(64, DestinationMarker);
        Capture capture;
        EXPECT_EQ(VuskIJhp2encode(&scan.context, destination.data(), limit), expected);
        EXPECT_EQ(destination[static_cast<std::size_t>(limit)], DestinationMarker);
    }
}

TEST(HaicLimits, RefusedArguments) {
    Plane p = blankPlane(32, 0);
    Capture capture;
    EXPECT_EQ(runCoder(&VuskIJhp2encode, p, 0).result, -1);
    std::uint8_t destination[16];
    EXPECT_EQ(VuskIJhp2encode(nullptr, destination, 16), -1);
    PlaneScan scan(p);
    EXPECT_EQ(VuskIJhp2encode(&scan.context, nullptr, 16), -1);
}

// The tail keeps its position in the line: byte 400 of the first line shows up again at 768 + 400
// = 1168 of the decoded output.
TEST(HaicLines, ShortLastLineKeepsTheLineBeforeItsTail) {
    // 768 + 400 bytes: the second line is 400 new bytes and the first line's last 368.
    Plane p = makePlane(Kind::noise, 32 * 73, 16); // 292 bytes a row, 4672 bytes
    p.rows = 4;                                    // 1168 bytes: 768 + 400
    // Rows and bits are cut together, so that 4 rows of 292 bytes still agree with the 1168 bytes
    // held.
    p.bits.resize(1168);
    Capture capture;
    const Coded c = runCoder(&VuskIJhp2encode, p, 8192);
    ASSERT_GT(c.result, 0);
    const HaicBuffer code{c.bytes.data(), c.result, static_cast<std::int32_t>(HaicBandLineBits), 0};
    // Room for two whole lines and not just the plane's 1168 bytes, since the filled tail is what
    // the last check looks at.
    std::vector<std::uint8_t> lines(1536);
    ASSERT_EQ(Vuskhp2decode(&code, lines.data(), 1536), 1536);
    EXPECT_TRUE(std::equal(p.bits.begin(), p.bits.end(), lines.begin()));
    EXPECT_TRUE(std::equal(lines.begin() + 400, lines.begin() + 768, lines.begin() + 768 + 400));
}

// The noise between the two codings fills two complete lines. Were any of it left in the 368 bytes
// behind the short line's 400, the second stream would differ from the first. Within one plane the
// tail does repeat the line before; across planes nothing may carry over.
TEST(HaicLines, ShortLineNeverShowsAnEarlierPlane) {
    Plane shortWhite = blankPlane(32, 100); // 400 bytes: one short line
    Capture capture;
    const Coded first = runCoder(&VuskIJhp2encode, shortWhite, 4096);
    Plane noise = makePlane(Kind::noise, 6144, 2);
    ASSERT_GT(runCoder(&VuskIJhp2encode, noise, 8192).result, 0);
    const Coded again = runCoder(&VuskIJhp2encode, shortWhite, 4096);
    EXPECT_EQ(first.result, again.result);
    EXPECT_TRUE(first.bytes == again.bytes);
}

TEST(HaicLines, OutputNeverDependsOnWhatTheDestinationHeld) {
    Capture capture;
    for (Kind kind : {Kind::text, Kind::checker, Kind::ladder}) {
        Plane p = makePlane(kind, 1024);
        SCOPED_TRACE(p.name);
        const Coded zeros = runCoder(&VuskIJhp2encode, p, p.rawSize(), 0x00);
        const Coded ones = runCoder(&VuskIJhp2encode, p, p.rawSize(), 0xFF);
        ASSERT_GT(zeros.result, 0);
        EXPECT_EQ(zeros.result, ones.result);
        // Only the result's bytes are compared, as those after it still hold the two different
        // fills.
        EXPECT_TRUE(std::equal(zeros.bytes.begin(), zeros.bytes.begin() + zeros.result,
                               ones.bytes.begin()));
    }
}

// A line holds at most 16256 dots; wider ones are split evenly, the sub-width rounded up to 32 and
// the last sub-line taking the rest. For 40000 dots the number is 4, though three would hold them:
// 10000 rounds up to 10016, and 40000 - 3 * 10016 = 9952 dots are 1244 bytes. 64 sub-lines end at
// 1040384 dots, and the next width gives zeros throughout.
TEST(HaicSubLines, WidthsSplitIntoSubLines) {
    struct Case {
        std::uint32_t width, number, sub_width, last_bytes;
    };
    const std::vector<Case> cases = {
        {6144, 1, 6144, 768},    {16256, 1, 16256, 2032},    {16288, 2, 8160, 1016},
        {40000, 4, 10016, 1244}, {1040384, 64, 16256, 2032}, {1040416, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        Capture capture;
        // Starting at 1 shows that a refused width really stores its zeros.
        std::uint32_t sub_width = 1;
        std::uint32_t last_bytes = 1;
        EXPECT_EQ(Vuskhaicp2Xnum(c.width, &sub_width, &last_bytes), c.number);
        EXPECT_EQ(sub_width, c.sub_width);
        EXPECT_EQ(last_bytes, c.last_bytes);
        char line[128];
        std::snprintf(line, sizeof line, "## lsize[%u] num[%u] xwidth[%u] lwidth[%u] ##\n", c.width,
                      c.number, c.sub_width, c.last_bytes);
        EXPECT_EQ(capture.errors(), line);
    }
}

TEST(HaicBuffer, RoundTripsOverWidthsAndSubLines) {
    struct Case {
        std::int32_t width; // 0: lines of 16256 dots
        std::int32_t rows;
        Kind kind;
    };
    const std::vector<Case> cases = {
        {128, 8, Kind::text},     {100, 8, Kind::noise},   {6144, 3, Kind::checker},
        {16256, 2, Kind::ladder}, {16288, 2, Kind::noise}, {40000, 2, Kind::text},
        {0, 3, Kind::vstripes},   {6144, 2, Kind::blank},
    };
    Capture capture;
    for (const Case& c : cases) {
        // Rows are held in whole 32-bit words, so a width of 100 has rows of 128 dots. Coder and
        // decoder are both given the unrounded width and must round it alike.
        const std::uint32_t rounded = c.width == 0
                                          ? HaicBufferLineBits
                                          : (static_cast<std::uint32_t>(c.width) + 31) / 32 * 32;
        Plane p = makePlane(c.kind, rounded, c.rows);
        SCOPED_TRACE(p.name);
        // The ink field starts at -1, a value the coder never reports, so the check below proves
        // that it was set, also to 0 for the blank plane.
        HaicBuffer source{p.bits.data(), static_cast<std::int32_t>(p.bits.size()), c.width, -1};
        std::vector<std::uint8_t> code(p.bits.size() * 4 + 256);
        const std::int32_t n =
            Vuskhp2encode(&source, code.data(), static_cast<std::int32_t>(code.size()));
        ASSERT_GT(n, 0);
        const bool inked = std::any_of(p.bits.begin(), p.bits.end(), [](auto b) { return b != 0; });
        EXPECT_EQ(source.ink, inked ? 1 : 0);
        const HaicBuffer coded{code.data(), n, c.width, 0};
        std::vector<std::uint8_t> back(p.bits.size());
        ASSERT_EQ(Vuskhp2decode(&coded, back.data(), static_cast<std::int32_t>(back.size())),
                  static_cast<std::int32_t>(back.size()));
        EXPECT_TRUE(back == p.bits);
    }
}

// Unlike the band coder's short line, the missing 22 bytes of the third row come back as 0. The
// plane really holds noise there, so reading past the given length would show, and the 0xEE fill
// shows that the decoder writes those zeros itself.
TEST(HaicBuffer, ShortLastRowIsCompletedWithZeros) {
    Plane p = makePlane(Kind::noise, 256, 3);
    Capture capture;
    const std::int32_t length = 32 * 2 + 10; // two rows and 10 bytes of a third
    HaicBuffer source{p.bits.data(), length, 256, 0};
    std::vector<std::uint8_t> code(1024);
    const std::int32_t n = Vuskhp2encode(&source, code.data(), 1024);
    ASSERT_GT(n, 0);
    const HaicBuffer coded{code.data(), n, 256, 0};
    std::vector<std::uint8_t> back(96, 0xEE);
    ASSERT_EQ(Vuskhp2decode(&coded, back.data(), 96), 96);
    std::vector<std::uint8_t> expected(p.bits.begin(), p.bits.begin() + length);
    expected.resize(96, 0);
    EXPECT_TRUE(back == expected);
}

TEST(HaicBuffer, MencodeDoesNothing) {
    EXPECT_EQ(Vuskhp2mencode(), 0);
}

TEST(HaicDecoder, DamagedStreamsNeverOverrunAndAreRefused) {
    Plane p = makePlane(Kind::text, 6144, 4);
    Capture capture;
    const Coded c = runCoder(&VuskIJhp2encode, p, 65536);
    ASSERT_GT(c.result, 0);
    std::vector<std::uint8_t> out(p.bits.size());
    // Every cut takes off more than 8 bytes, which is more than the padding alone, so the output
    // must come out short of its 3072 bytes or be refused with -1.
    for (std::int32_t cut = 0; cut < c.result - 8; cut += 3) {
        const HaicBuffer code{c.bytes.data(), cut, static_cast<std::int32_t>(HaicBandLineBits), 0};
        const std::int32_t n =
            Vuskhp2decode(&code, out.data(), static_cast<std::int32_t>(out.size()));
        EXPECT_TRUE(n == -1 || (n >= 0 && n < static_cast<std::int32_t>(out.size()))) << cut;
    }
    std::mt19937 rng(7);
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<std::uint8_t> junk(static_cast<std::size_t>(rng() % 300));
        for (auto& b : junk) {
            b = static_cast<std::uint8_t>(rng());
        }
        // Random bytes may happen to form valid codes, so only the upper bound of the count is
        // fixed. The length can be 0, and the constant seed makes a failing trial repeatable.
        const HaicBuffer code{junk.data(), static_cast<std::int32_t>(junk.size()), 6144, 0};
        const std::int32_t n =
            Vuskhp2decode(&code, out.data(), static_cast<std::int32_t>(out.size()));
        EXPECT_LE(n, static_cast<std::int32_t>(out.size()));
    }
}

TEST(HaicTables, CodesArePrefixFreeAndDecodeToTheirNumbers) {
    // Every code, read back through DECODE and the 16-bit forms, gives its own number.
    for (int number = 1; number < HaicCodeCount; ++number) {
        const int length = CODE_SIZE[static_cast<std::size_t>(number)];
        // A length of 0 marks a number without a code; going on would shift a 32-bit value by 32,
        // which is undefined.
        if (length == 0) {
            continue;
        }
        SCOPED_TRACE(number);
        std::vector<std::uint8_t> stream(8, 0);
        const std::uint32_t code = CODE_DATA[static_cast<std::size_t>(number)];
        // Moves the code to the top of the word, where the stream's first bit is: a code of 3 bits
        // is shifted by 29. The bits behind it are 0, and the check of consumed shows that none of
        // them is taken as part of the code.
        const std::uint32_t word = code << (32 - length);
        stream[0] = static_cast<std::uint8_t>(word >> 24);
        stream[1] = static_cast<std::uint8_t>(word >> 16);
        stream[2] = static_cast<std::uint8_t>(word >> 8);
        HaicDecoder d{};
        d.src = stream.data();
        d.src_end = stream.data() + stream.size();
        d.available = 64;
        EXPECT_EQ(read_code(&d), number);
        EXPECT_EQ(d.consumed, length);
    }
    // The loop passes silently over numbers without a code, so these checks pin down five that
    // must have none.
    EXPECT_EQ(CODE_SIZE[0], 0);
    EXPECT_EQ(CODE_SIZE[33], 0);
    EXPECT_EQ(CODE_SIZE[127], 0);
    EXPECT_EQ(CODE_SIZE[138], 0);
    EXPECT_EQ(CODE_SIZE[255], 0);
}

} // namespace
} // namespace zem::test
