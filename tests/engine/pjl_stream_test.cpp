// Stream writers byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "engine/kvrxr_render.hpp"
#include "engine/pjl_stream.hpp"
#include "engine_test_support.hpp"

namespace zem {
namespace {

// Builds the whole header for one copy, quantity 1, name zem, smoothing and data mode 0, and a
// paper that takes TRAY3. Only the C, M and Y plane lines vary, and all three get the same value,
// while K stays ON.
std::string expectedPjlHeader(const char* planeCmy) {
    const std::string cmy = planeCmy;
    return std::string("\x1b%-12345X") +
           "@PJL JOB NAME = \"TEST\"\r\n"
           "@PJL SET JOB NAME = \"TEST\"\r\n"
           "@PJL SET COPIES = 1\r\n"
           "@PJL SET QTY = 1\r\n"
           "@PJL SET FRONTCOVERPRINT = OFF\r\n"
           "@PJL SET BACKCOVERPRINT = OFF\r\n"
           "@PJL SET SLIPSHEETPRINT = OFF\r\n"
           "@PJL SET IMAGEDIRECTION = NORMAL\r\n"
           "@PJL SET HOSTCHARSET = \"shift_jis\"\r\n"
           "@PJL SET DISPCHARSET = \"shift_jis\"\r\n"
           "@PJL SET HOSTPRINTERNAME = \"zem\"\r\n"
           "@PJL SET DUPLEX = OFF\r\n"
           "@PJL SET AUTOTRAYCHANGE = OFF\r\n"
           "@PJL SET PAPERERRORCHECK = OFF\r\n"
           "@PJL SET TRAY = TRAY3\r\n"
           "@PJL SET MEDIATYPE = PLANE\r\n"
           "@PJL SET WHITEPAPERSUPPRESS= ON\r\n"
           "@PJL SET DRAWLINEBOLD = OFF\r\n"
           "@PJL SET SMOOTHING = 0\r\n"
           "@PJL SET ECONOMODE = OFF\r\n"
           "@PJL SET DATAMODE = 0\r\n"
           "@PJL SET PLANESELECTK = ON\r\n"
           "@PJL SET PLANESELECTC = " +
           cmy + "\r\n@PJL SET PLANESELECTM = " + cmy + "\r\n@PJL SET PLANESELECTY = " + cmy +
           "\r\n@PJL SET DRAWMODE = TEXT\r\n"
           "@PJL ENTER LANGUAGE = KVRQ\r\n";
}

// An output that starts empty and grows with each write. The file member points at bytes in the
// same object, so a copied Stream would still write into the one it was copied from.
struct Stream {
    Data bytes;
    mem_file file;
    Stream() { file.store = &bytes; }
    std::string text() const { return std::string(bytes.begin(), bytes.end()); }
};

TEST(PjlHeader, OnePlaneIs775BytesAsListed) {
    Stream s;
    ASSERT_EQ(write_pjl_header(&s.file, 1, 1, "zem", 0, 0, 1, 31), 1);
    EXPECT_EQ(s.bytes.size(), 775u);
    EXPECT_EQ(s.text(), expectedPjlHeader("OFF"));
}

// ON is one character shorter than OFF and stands in three lines, so the header shrinks from 775
// to 772 bytes.
TEST(PjlHeader, FourPlanesSelectCmyAnd772Bytes) {
    Stream s;
    ASSERT_EQ(write_pjl_header(&s.file, 1, 1, "zem", 0, 0, 4, 31), 1);
    EXPECT_EQ(s.bytes.size(), 772u);
    EXPECT_EQ(s.text(), expectedPjlHeader("ON"));
}

// The numeric arguments 2, 3, 4 and 5 all differ, so two of them swapped on the way to their lines
// would be noticed.
TEST(PjlHeader, TrayByPaperAndArgumentsInTheirLines) {
    Stream s;
    ASSERT_EQ(write_pjl_header(&s.file, 2, 3, "abc", 4, 5, 1, 133), 1);
    const std::string text = s.text();
    for (const char* line : {"@PJL SET TRAY = TRAY1\r\n", "@PJL SET COPIES = 2\r\n",
                             "@PJL SET QTY = 3\r\n", "@PJL SET SMOOTHING = 4\r\n",
                             "@PJL SET DATAMODE = 5\r\n", "HOSTPRINTERNAME = \"abc\"\r\n"}) {
        // Most of the searched pieces run to the line end, so a value such as 2 cannot match the
        // start of a longer number.
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    Stream paper159;
    write_pjl_header(&paper159.file, 1, 1, "zem", 0, 0, 1, 159);
    EXPECT_NE(paper159.text().find("TRAY = TRAY3\r\n"), std::string::npos);
}

// The four writers append to one stream, so this also checks that each continues where the one
// before it stopped.
TEST(FixedPieces, JobHeaderAndTails) {
    Stream s;
    ASSERT_EQ(write_job_header(&s.file), 1);
    ASSERT_EQ(write_page_tail(&s.file), 1);
    ASSERT_EQ(write_job_tail(&s.file), 1);
    ASSERT_EQ(write_pjl_tail(&s.file), 1);
    // 14 bytes of job header, 8 of page tail starting at 0x23, and the single job tail byte 0x04.
    const Data expected = {0x20, 0x80, 0x01, 0x00, 0x04, 0x02, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00,
                           0x00, 0x00, 0x23, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x01, 0x04};
    // The size has to hold before the iterators below step back 33 bytes from the end, hence an
    // assertion that stops the test.
    ASSERT_EQ(s.bytes.size(), expected.size() + 33);
    EXPECT_EQ(Data(s.bytes.begin(), s.bytes.begin() + long(expected.size())), expected);
    EXPECT_EQ(std::string(s.bytes.end() - 33, s.bytes.end()),
              "\x1b%-12345X@PJL EOJ NAME = \"TEST\"\r\n");
}

// The page request of a 1000 x 320 pass on the caller's paper.
void setPage(std::uint8_t paper, std::uint32_t width, std::uint32_t height, std::uint8_t depth,
             std::uint32_t mode) {
    // The request is process-wide, so it is cleared first. Otherwise fields left by an earlier
    // test would reach the page header.
    reqpcb = {};
    reqpcb.paper = paper;
    reqpcb.type = 1;
    reqpcb.hdpi = reqpcb.vdpi = 600;
    reqpcb.frame_width = width;
    reqpcb.frame_height = height;
    reqpcb.depth = depth;
    kvrxr::prinmode = mode;
}

TEST(PageHeader, ExampleOf1000By320Pass) {
    // The frame is 1024 wide because 1000 dots are rounded up to a multiple of 32. The header
    // carries it in three bytes, high byte first, as 00 04 00.
    setPage(31, 1024, 320, 1, 0x56);
    Stream s;
    ASSERT_EQ(write_page_header(&s.file), 1);
    const Data expected = {0x22, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x1F, 0x03,
                           0x01, 0x00, 0x00, 0x00, 0x02, 0x58, 0x02, 0x58, 0x00, 0x00, 0x04,
                           0x00, 0x00, 0x00, 0x01, 0x40, 0x80, 0x00, 0x00, 0x15, 0x6D, 0x02,
                           0x70, 0x01, 0x69, 0x01, 0x63, 0x00, 0x00, 0x00, 0x56, 0x77, 0x00,
                           0x00, 0x01, 0xB1, 0x68, 0x00, 0x00, 0x00, 0x87};
    EXPECT_EQ(s.bytes, expected);
}

TEST(PageHeader, OtherPaperIsShortAndDepthTwoMarked) {
    setPage(133, 4960, 7016, 2, 0x12345678);
    Stream s;
    ASSERT_EQ(write_page_header(&s.file), 1);
    // Paper 31 gets 52 bytes and this one 42, without the last ten. Byte 30 equals the number of
    // bytes after it: 0x15 (21) in the long form, 0x0B (11) here.
    ASSERT_EQ(s.bytes.size(), 42u);
    EXPECT_EQ(s.bytes[9], 133);
    EXPECT_EQ(s.bytes[10], 1);
    // The same byte is 0x80 in the depth 1 example above.
    EXPECT_EQ(s.bytes[27], 0x85);
    EXPECT_EQ(s.bytes[30], 0x0B);
    EXPECT_EQ(test::be32(&s.bytes[38]), 0x12345678u);
    // Widths keep their low 24 bits.
    setPage(159, 0x1234560, 1, 1, 0);
    Stream wide;
    write_page_header(&wide.file);
    // 0x1234560 needs 25 bits. The top 0x01 is dropped and 23 45 60 remains.
    EXPECT_EQ(wide.bytes[20], 0x23);
    EXPECT_EQ(wide.bytes[21], 0x45);
    EXPECT_EQ(wide.bytes[22], 0x60);
}

// Each writer names itself by a fixed number when its write fails.
struct FailCase {
    const char* name;
    std::int32_t (*write)(mem_file*);
    int number;
};

// Fixes the extra arguments so that this writer fits the one-parameter function pointer in
// FailCase.
std::int32_t pjlHeaderOf(mem_file* out) {
    return write_pjl_header(out, 1, 1, "zem", 0, 0, 1, 31);
}

TEST(WriteFailure, EachWriterReportsItsLine) {
    const FailCase cases[] = {
        {"pjl header", pjlHeaderOf, 14},          {"job header", write_job_header, 14},
        {"page header", write_page_header, 2060}, {"page tail", write_page_tail, 2068},
        {"job tail", write_job_tail, 1994},       {"pjl tail", write_pjl_tail, 1979},
    };
    // The message begins with this process-wide name, and the page header writer reads the
    // process-wide request, so both are set rather than left to whichever test ran before.
    kvrxr::pname = "zem";
    setPage(31, 32, 1, 1, 0);
    for (const FailCase& c : cases) {
        test::ErrorCapture errors;
        mem_file nowhere; // no buffer, no store
        EXPECT_EQ(c.write(&nowhere), 0) << c.name;
        // Comparing the whole text also proves that a failing writer reports once and not for each
        // piece it tried. The number alone does not identify the writer, as the PJL and job
        // headers both use 14.
        EXPECT_EQ(errors.text(),
                  "zem : can't write image data " + std::to_string(c.number) + " line.\n")
            << c.name;
    }
}

TEST(Fxwrite, BoundedStreamRefusesWhatDoesNotFit) {
    std::uint8_t buffer[8] = {};
    mem_file bounded;
    bounded.base = buffer;
    // The limit is two bytes below the real array size, so the stream must go by its capacity.
    bounded.capacity = 6;
    const std::uint8_t bytes[4] = {1, 2, 3, 4};
    // The result counts items, not bytes: two items of two bytes return 2 and advance the length
    // by 4.
    EXPECT_EQ(fxwrite(bytes, 2, 2, &bounded), 2);
    EXPECT_EQ(bounded.length, 4);
    // A write that does not fit is refused whole. Two of the four bytes would still have room, yet
    // neither the length nor buffer[4] changes.
    EXPECT_EQ(fxwrite(bytes, 1, 4, &bounded), 0); // 8 > 6
    EXPECT_EQ(bounded.length, 4);
    EXPECT_EQ(buffer[4], 0);
    EXPECT_EQ(fxwrite(nullptr, 1, 1, &bounded), 0);
    EXPECT_EQ(fxwrite(bytes, 1, 1, nullptr), 0);
    // Writing advances length only; position stays where it was.
    EXPECT_EQ(bounded.position, 0);
}

TEST(Fxwrite, StoreGrowsAndKeepsBaseOnIt) {
    Data store;
    mem_file growing;
    growing.store = &store;
    std::vector<std::uint8_t> chunk(1000);
    for (int i = 0; i < 50; ++i) {
        std::fill(chunk.begin(), chunk.end(), std::uint8_t(i));
        ASSERT_EQ(fxwrite(chunk.data(), 100, 10, &growing), 10);
    }
    ASSERT_EQ(store.size(), 50000u);
    EXPECT_EQ(growing.length, 50000);
    // Growing the vector can move its storage, so base must be set again after growth or it would
    // point at freed memory.
    EXPECT_EQ(growing.base, store.data());
    // Chunk i fills bytes 1000 * i to 1000 * i + 999, so the last byte holds 49 and byte 1000 is
    // the first of chunk 1.
    EXPECT_EQ(store[49999], 49);
    EXPECT_EQ(store[1000], 1);
}

} // namespace
} // namespace zem
