/*
 * Feeds hand-made print streams to a JobStreamReader and checks the jobs, commands, firmware
 * bytes, events and violations it files. Most tests go through feedInChunks(), which cuts the
 * stream at places that have nothing to do with its structure, so the reader must carry its state
 * from one feed() to the next. Broken streams are made by changing single bytes of good pieces or
 * by leaving pieces out. The tests about several writers call feed() directly with another
 * thread's id, and the long streams put a bound on the reader's bookkeeping.
 */
#include "job_stream_reader.hpp"
#include "sim/stream_bytes.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace zem::sim {
namespace {

using namespace zem::simtest;
using Kind = ReaderEvent::Kind;

// feed() takes the writer's id as an argument, so a second writer needs only an id and no running
// thread. join() makes sure that id is written before it is returned; it differs from the
// caller's, since the caller is still alive.
std::thread::id otherThread() {
    std::thread::id id;
    std::thread thread([&] { id = std::this_thread::get_id(); });
    thread.join();
    return id;
}

// Feeds `stream` in chunks of `chunk` bytes from this thread; returns every event.
std::vector<ReaderEvent> feedInChunks(JobStreamReader& reader, const Data& stream,
                                      std::size_t chunk) {
    std::vector<ReaderEvent> events;
    // A chunk of 0 would never advance, so it must be at least 1. The last chunk is whatever is
    // left: 10 bytes in chunks of 7 go in as 7 and 3. An empty stream makes no call at all.
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
        const std::size_t n = std::min(chunk, stream.size() - at);
        auto more = reader.feed(stream.data() + at, n, std::this_thread::get_id());
        events.insert(events.end(), more.begin(), more.end());
    }
    return events;
}

// Leaves out text and page, so that a test can compare the order of events in one expectation.
std::vector<Kind> kinds(const std::vector<ReaderEvent>& events) {
    std::vector<Kind> out;
    for (const auto& event : events) {
        out.push_back(event.kind);
    }
    return out;
}

// Tests below patch some of these pieces at fixed offsets, so a piece of another size could make
// them break something other than they name.
TEST(JobStreamBytes, HandMadePiecesHaveTheirFixedSizes) {
    // Guards the fixtures themselves: sizes the converter's stream is known to have.
    EXPECT_EQ(pjlHeader().size(), 775u);
    EXPECT_EQ(pageHeader().size(), 52u);
    EXPECT_EQ(bandRecord().size(), 376u);
    EXPECT_EQ(pjlTail().size(), 33u);
    EXPECT_EQ(endOfJobCommand().size(), 32u);
}

// The parameter is the chunk size; the stream and the expected result are the same for each.
class SinglePass : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SinglePass, ReadsEveryPartWhateverTheChunks) {
    JobStreamReader reader;
    const Data stream = passes(1).front();
    const auto events = feedInChunks(reader, stream, GetParam());

    EXPECT_EQ(kinds(events),
              (std::vector<Kind>{Kind::jobStarted, Kind::pageReceived, Kind::jobReceived}));
    EXPECT_EQ(events.front().text, "TEST");
    EXPECT_EQ(events.back().page, 1u); // the page count
    ASSERT_EQ(reader.jobs().size(), 1u);
    const auto& job = reader.jobs().front();
    EXPECT_EQ(job.name, "TEST");
    EXPECT_TRUE(job.complete);
    EXPECT_FALSE(job.aborted);
    ASSERT_EQ(job.pjlHeader.size(), 27u);
    EXPECT_EQ(job.pjlHeader.front(), "@PJL JOB NAME = \"TEST\"");
    EXPECT_EQ(job.pjlHeader.back(), "@PJL ENTER LANGUAGE = KVRQ");
    ASSERT_EQ(job.pages.size(), 1u);
    const auto& page = job.pages.front();
    // Header and band are compared byte for byte, so a byte lost or doubled at a chunk border
    // shows up here even if the counts are right.
    EXPECT_EQ(page.header, pageHeader());
    EXPECT_EQ(page.frameWidth, 1024u);
    EXPECT_EQ(page.frameHeight, 320u);
    EXPECT_EQ(page.printMode, 0x56u);
    ASSERT_EQ(page.bands.size(), 1u);
    EXPECT_EQ(page.bands.front().number, 0u);
    EXPECT_EQ(page.bands.front().bytes, bandRecord());
    EXPECT_TRUE(reader.violations().empty());
    EXPECT_TRUE(reader.firmware().empty());
    EXPECT_TRUE(reader.commands().empty());
}

// Chunks of 1 cut through each tag, length and line end, 7 and 9 fall at shifting places, and
// 100000 delivers the whole pass in one call.
INSTANTIATE_TEST_SUITE_P(Chunks, SinglePass, ::testing::Values(1, 2, 7, 9, 154, 100000));

TEST(JobStreamReader, JoinsTheThreePassesOfACopyAroundPollsBetweenThem) {
    JobStreamReader reader;
    const auto pieces = passes(3);
    Data stream = pieces[0];
    // The polls go before the second and the third pass, that is, into the two gaps while the job
    // is open. Two gaps with two inquiries each give the four commands expected below, and none of
    // them may end the job.
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        const Data poll = cat({frame("@PJL INQUIRE BATTERY"), frame("@PJL INQUIRE FWVER")});
        stream.insert(stream.end(), poll.begin(), poll.end());
        stream.insert(stream.end(), pieces[i].begin(), pieces[i].end());
    }
    const auto events = feedInChunks(reader, stream, 154);

    EXPECT_EQ(kinds(events),
              (std::vector<Kind>{Kind::jobStarted, Kind::pageReceived, Kind::command, Kind::command,
                                 Kind::pageReceived, Kind::command, Kind::command,
                                 Kind::pageReceived, Kind::jobReceived}));
    // The final event counts the pages of the whole job, three here, and not those of the last
    // pass.
    EXPECT_EQ(events.back().page, 3u);
    ASSERT_EQ(reader.jobs().size(), 1u);
    EXPECT_EQ(reader.jobs().front().pages.size(), 3u);
    EXPECT_EQ(reader.commands(),
              (std::vector<std::string>{"@PJL INQUIRE BATTERY", "@PJL INQUIRE FWVER",
                                        "@PJL INQUIRE BATTERY", "@PJL INQUIRE FWVER"}));
    EXPECT_TRUE(reader.violations().empty());
}

TEST(JobStreamReader, KeepsEveryBandOfAPageInOrder) {
    JobStreamReader reader;
    const Data stream = cat({pjlHeader(), jobHeader(), page(3), jobTail(), pjlTail()});
    feedInChunks(reader, stream, 154);
    ASSERT_EQ(reader.jobs().size(), 1u);
    const auto& bands = reader.jobs().front().pages.front().bands;
    ASSERT_EQ(bands.size(), 3u);
    // The fixture writes each band's number into its record, so a swapped pair would fail on both
    // the number and the bytes.
    for (std::uint32_t n = 0; n < 3; ++n) {
        EXPECT_EQ(bands[n].number, n);
        EXPECT_EQ(bands[n].bytes, bandRecord(n));
    }
}

TEST(JobStreamReader, ReadsCommandFramesOneAfterAnother) {
    JobStreamReader reader;
    const Data stream =
        cat({frame("@PJL USTATUS DEVICE = ON"), frame("@PJL SET BITSW5 = 20"),
             frame("@PJL SET BTDEVNAME= \"Desk \xE3\x83\x97\""), frame("@PJL JOBRESET MODE=1")});
    // Five bytes at a time cut through the frames and may split a character of the device name,
    // whose UTF-8 bytes must come back unchanged.
    const auto events = feedInChunks(reader, stream, 5);
    EXPECT_EQ(reader.commands(),
              (std::vector<std::string>{"@PJL USTATUS DEVICE = ON", "@PJL SET BITSW5 = 20",
                                        "@PJL SET BTDEVNAME= \"Desk \xE3\x83\x97\"",
                                        "@PJL JOBRESET MODE=1"}));
    EXPECT_EQ(events.size(), 4u);
    EXPECT_TRUE(reader.violations().empty());
    EXPECT_TRUE(reader.jobs().empty());
}

struct AbortCase {
    const char* name;
    Data ending; // what follows the first two pages of a three-page copy
    // A reset is a call on the reader and not bytes in the stream, so that row has an empty ending
    // and the test calls resetJob() itself.
    bool viaReset;
};

class JobAbort : public ::testing::TestWithParam<AbortCase> {};

TEST_P(JobAbort, EndsTheOpenJobAsAborted) {
    const auto& c = GetParam();
    JobStreamReader reader;
    const auto pieces = passes(3);
    // Two of three passes are in and the job waits for the third, which is why an end of job here
    // means an abort and not a completed job.
    auto events = feedInChunks(reader, cat({pieces[0], pieces[1], c.ending}), 154);
    if (c.viaReset) {
        const auto more = reader.resetJob();
        events.insert(events.end(), more.begin(), more.end());
    }
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, Kind::jobAborted);
    ASSERT_EQ(reader.jobs().size(), 1u);
    EXPECT_TRUE(reader.jobs().front().aborted);
    EXPECT_FALSE(reader.jobs().front().complete);
    EXPECT_EQ(reader.jobs().front().pages.size(), 2u);
    EXPECT_TRUE(reader.violations().empty());

    // The reader is back at PJL: a command frame is read as one.
    feedInChunks(reader, frame("@PJL INQUIRE BITSW1"), 154);
    // The row with a poll has filed a command already, so the test looks at the last one and not
    // at the number of commands.
    ASSERT_FALSE(reader.commands().empty());
    EXPECT_EQ(reader.commands().back(), "@PJL INQUIRE BITSW1");
}

INSTANTIATE_TEST_SUITE_P(
    Endings, JobAbort,
    ::testing::Values(AbortCase{"EndOfJobCommand", endOfJobCommand(), false},
                      AbortCase{"EndOfJobAfterPoll",
                                cat({frame("@PJL INQUIRE BATTERY"), endOfJobCommand()}), false},
                      AbortCase{"JobReset", {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JobStreamReader, ResetWithoutAJobChangesNothing) {
    JobStreamReader reader;
    EXPECT_TRUE(reader.resetJob().empty());
    feedInChunks(reader, endOfJobCommand(), 154); // a cancel's end of job with no job open
    EXPECT_TRUE(reader.jobs().empty());
    EXPECT_TRUE(reader.violations().empty());
}

// Firmware data of 400 bytes that begin with `first`, the byte after which, as a page header's
// count of further bytes, would make it a header of 95 bytes.
Data firmwareBeginningWith(std::uint8_t first) {
    Data data(400);
    for (std::size_t i = 0; i < data.size(); ++i) {
        // The cast keeps the low eight bits, which gives a varied but repeatable pattern: i = 7
        // gives 270, stored as 14.
        data[i] = static_cast<std::uint8_t>(i * 37 + 11);
    }
    data[0] = first;
    // Byte 30 is where a page header keeps its count of further bytes. 0x40 is 64, and 31 + 64
    // makes 95, well inside the 400 bytes, so a complete false header is there to be mistaken for
    // a real one.
    data[30] = 0x40;
    return data;
}

// The firmware field is also checked in the rows with a violation, where it is empty: raster data
// after a reset is reported but not filed as firmware.
struct AfterResetCase {
    const char* name;
    Data after;     // what the printer is sent after the job reset
    bool violation; // "raster data after a job reset", once
    Data firmware;  // what it files as firmware
};

class AfterAReset : public ::testing::TestWithParam<AfterResetCase> {};

// A job reset ends the job: a pass written after it is a fault of the writer, while a new job,
// commands and firmware data are not.
TEST_P(AfterAReset, RasterIsAViolationAndOtherDataIsNot) {
    const auto& c = GetParam();
    JobStreamReader reader;
    const auto pieces = passes(3);
    feedInChunks(reader, cat({pieces[0], pieces[1]}), 154);
    reader.resetJob();
    feedInChunks(reader, c.after, 154);
    // The whole list is compared, so the fault must be reported once: TwoPasses sends two pages
    // and still expects a single entry.
    EXPECT_EQ(reader.violations(), c.violation
                                       ? std::vector<std::string>{"raster data after a job reset"}
                                       : std::vector<std::string>{});
    EXPECT_EQ(reader.firmware(), c.firmware);
}

// The last three rows hold or begin with bytes that also occur as tags in raster data. They must
// be filed whole and without a violation, so the reader cannot decide by the first byte alone.
INSTANTIATE_TEST_SUITE_P(
    Resets, AfterAReset,
    ::testing::Values(
        AfterResetCase{"TheLastPass", passes(3)[2], true, {}},
        AfterResetCase{"APassAfterAPoll", cat({frame("@PJL INQUIRE BATTERY"), page(3)}), true, {}},
        AfterResetCase{"TwoPasses", cat({page(), page(2)}), true, {}},
        AfterResetCase{"ANewJob", passes(1)[0], false, {}},
        AfterResetCase{"FirmwareThenTags", Data{0x5A, 0x22, 0x27, 0x23}, false,
                       Data{0x5A, 0x22, 0x27, 0x23}},
        AfterResetCase{"FirmwareBeginningWithATag",
                       Data{0x23, 0x00, 0x05, 0x00, 0x01, 0x00, 0x01, 0x01, 0x22}, false,
                       Data{0x23, 0x00, 0x05, 0x00, 0x01, 0x00, 0x01, 0x01, 0x22}},
        AfterResetCase{"FirmwareBeginningWithThePageHeaderTag", firmwareBeginningWith(0x22), false,
                       firmwareBeginningWith(0x22)}),
    [](const auto& info) { return std::string(info.param.name); });

struct BrokenCase {
    const char* name;
    Data stream;
    const char* violation;
};

// Takes the data by value, so the shared pieces stay as they are. at() throws for an offset
// outside the piece, where [] would write past its end.
Data withByte(Data data, std::size_t at, std::uint8_t value) {
    data.at(at) = value;
    return data;
}

class BrokenStream : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenStream, IsReportedAndTheReaderRecovers) {
    const auto& c = GetParam();
    JobStreamReader reader;
    feedInChunks(reader, c.stream, 154);
    ASSERT_FALSE(reader.violations().empty());
    // Only the first violation is fixed, because one fault can lead to others while the reader
    // finds its way back.
    EXPECT_EQ(reader.violations().front(), c.violation);
    // Also passes when no job was filed; what must not happen is that a broken job counts as
    // complete.
    for (const auto& job : reader.jobs()) {
        EXPECT_FALSE(job.complete);
    }
    // After the fault, a command frame is still understood.
    feedInChunks(reader, frame("@PJL INQUIRE BATTERY"), 154);
    ASSERT_FALSE(reader.commands().empty());
    EXPECT_EQ(reader.commands().back(), "@PJL INQUIRE BATTERY");
}

// A stream up to the point where the first page header is due. The test with two writers also uses
// its size to find a cut inside the band record.
const Data opening = cat({pjlHeader(), jobHeader()});
const Data band = bandRecord();

// Each row goes wrong at one known point. BandLength puts 0xFF into the top byte of the length,
// making it more than four thousand million. ShortPageHeader sets the count of further bytes to 3,
// so the header ends after 31 + 3 = 34 bytes, before its print mode. UelInPage expects the same
// text as ByteInPage, since a command frame has no place inside a page either.
INSTANTIATE_TEST_SUITE_P(
    Faults, BrokenStream,
    ::testing::Values(
        BrokenCase{"JobHeader", cat({pjlHeader(), withByte(jobHeader(), 1, 0x81)}),
                   "a job header that is not the printer's"},
        BrokenCase{"BandOutsidePage", cat({opening, band}), "a band record outside a page"},
        BrokenCase{"BandEndTag", cat({opening, pageHeader(), withByte(band, band.size() - 1, 7)}),
                   "a band record without its end tag"},
        BrokenCase{"BandLength", cat({opening, pageHeader(), withByte(band, 4, 0xFF)}),
                   "a band record of impossible length"},
        BrokenCase{"PageTail", cat({opening, pageHeader(), band, withByte(pageTail(), 7, 2)}),
                   "a page tail that is not the printer's"},
        BrokenCase{"PageInPage", cat({opening, pageHeader(), band, pageHeader()}),
                   "a page header inside a page"},
        BrokenCase{"ShortPageHeader", cat({opening, withByte(pageHeader(), 30, 3)}),
                   "a page header without its print mode"},
        BrokenCase{"ByteBetweenPages", cat({opening, page(), Data{0x55}}),
                   "an unexpected byte between pages"},
        BrokenCase{"ByteInPage", cat({opening, pageHeader(), Data{0x55}}),
                   "an unexpected byte inside a page"},
        BrokenCase{"UelInPage", cat({opening, pageHeader(), frame("@PJL INQUIRE FWVER")}),
                   "an unexpected byte inside a page"},
        BrokenCase{"EndlessLine", cat({bytes(uel + "@PJL "), Data(5000, 'A')}),
                   "a PJL line without an end"},
        BrokenCase{"TailWithoutEoj", cat({opening, page(), jobTail(), frame("@PJL INQUIRE FWVER")}),
                   "a job tail without its PJL tail"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JobStreamReader, BytesOutsideAnyFrameAreFirmware) {
    JobStreamReader reader;
    // A lone ESC that begins no UEL, and an "@" that no UEL put in PJL context, are data too.
    const Data firmware = {0x00, 0x1B, 0x41, '@', 'P', 0xFF, 0x0C, 0x1B, '%', '-', '9'};
    // In chunks of three, the second ESC and its "%" end one chunk and "-9" comes in the next. The
    // reader has to hold the possible UEL across the border and give all of it back, in order,
    // when the 9 does not fit.
    feedInChunks(reader, firmware, 3);
    EXPECT_EQ(reader.firmware(), firmware);
    EXPECT_TRUE(reader.commands().empty());
    EXPECT_TRUE(reader.violations().empty());
}

TEST(JobStreamReader, FirmwareAndFramesMix) {
    JobStreamReader reader;
    // 0x04 ends a job only when a UEL follows it.
    feedInChunks(reader, cat({Data{1, 4, 3}, frame("@PJL INQUIRE FWVER"), Data{4, 5, 0x1B, 4}}), 4);
    // The data before ends in 0x04, which might still be the start of an end of job. The blanks
    // that follow settle that it is firmware.
    feedInChunks(reader, Data(9, 0x20), 4);
    // The command frame is taken out and the bytes on both sides of it join up without a gap.
    EXPECT_EQ(reader.firmware(), cat({Data{1, 4, 3, 4, 5, 0x1B, 4}, Data(9, 0x20)}));
    EXPECT_TRUE(reader.violations().empty());
    EXPECT_EQ(reader.commands(), std::vector<std::string>{"@PJL INQUIRE FWVER"});
}

TEST(JobStreamReader, AWriteInsideAnotherWritesFrameIsCaught) {
    JobStreamReader reader;
    const auto other = otherThread();
    const auto self = std::this_thread::get_id();
    const Data pass = passes(1).front();
    // The page header takes 52 of the 100 bytes, so the cut lies 48 bytes into the band record of
    // 376.
    const std::size_t half = opening.size() + 100; // inside the band record
    reader.feed(pass.data(), half, self);
    // Another writer's bytes land inside the band record: the printer sees a broken frame.
    reader.feed(frame("@PJL INQUIRE BATTERY"), other);
    // The first writer carries on as if nothing had happened. Later violations may follow from the
    // damage, so only the first is compared.
    reader.feed(pass.data() + half, pass.size() - half, self);
    ASSERT_FALSE(reader.violations().empty());
    EXPECT_EQ(reader.violations().front(), "a write broke into another write's frame");
}

TEST(JobStreamReader, AnotherWriterBetweenFramesIsFine) {
    JobStreamReader reader;
    const auto other = otherThread();
    const auto self = std::this_thread::get_id();
    const auto pieces = passes(2);
    reader.feed(pieces[0], self);
    // The job is still open here, but the first pass has ended and no frame is half written. That,
    // not the job, decides whether another writer may step in.
    reader.feed(frame("@PJL INQUIRE BATTERY"), other);
    reader.feed(pieces[1], self);
    EXPECT_TRUE(reader.violations().empty());
    ASSERT_EQ(reader.jobs().size(), 1u);
    EXPECT_TRUE(reader.jobs().front().complete);
}

TEST(JobStreamReader, ACommandFrameCutByAnotherWriterIsCaught) {
    JobStreamReader reader;
    const auto other = otherThread();
    const Data poll = frame("@PJL INQUIRE BATTERY");
    // The command text alone has 20 characters, so 12 bytes are sure to end inside the frame.
    reader.feed(poll.data(), 12, std::this_thread::get_id());
    reader.feed(poll.data() + 12, poll.size() - 12, other);
    // One report for the one break, although all the remaining bytes come from the other writer.
    ASSERT_EQ(reader.violations().size(), 1u);
    EXPECT_EQ(reader.violations().front(), "a write broke into another write's frame");
}

TEST(JobStreamReader, ASecondJobWhileOneIsOpenAbortsTheFirst) {
    JobStreamReader reader;
    const auto pieces = passes(2);
    // The first piece opens a job, so sending it twice begins a second job before the first has
    // its second pass. The last piece then completes the second job with two pages.
    feedInChunks(reader, cat({pieces[0], pieces[0], pieces[1]}), 154);
    ASSERT_EQ(reader.jobs().size(), 2u);
    EXPECT_TRUE(reader.jobs()[0].aborted);
    EXPECT_TRUE(reader.jobs()[1].complete);
    EXPECT_EQ(reader.jobs()[1].pages.size(), 2u);
    EXPECT_EQ(reader.violations(), std::vector<std::string>{"a job began while another was open"});
}

// A band record of `size` bytes in all (number 0, contents zero), as long as a record may be.
Data longBandRecord(std::size_t size) {
    Data record = bandRecord();
    // The length field leaves out 12 bytes of the record. It is written from offset 4 with the
    // highest byte first: for 3,080,000 bytes it is 3,079,988, stored as 00 2E FF 34.
    const auto length = static_cast<std::uint32_t>(size - 12);
    for (int i = 0; i < 4; ++i) {
        record[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
    }
    // The zeros go in before the last four bytes, so that the end tag stays at the end. The size
    // must be at least that of bandRecord(), 376, or the unsigned subtraction wraps round to a
    // huge count.
    record.insert(record.end() - 4, size - record.size(), 0x00);
    return record;
}

struct LongStream {
    const char* name;
    Data stream;
    std::size_t chunk;
};

class LongStreams : public ::testing::TestWithParam<LongStream> {};

// However small the writes and however long a unit waits for its end, the reader keeps each byte
// once: its bookkeeping grows with the stream, not with the stream times the writes.
TEST_P(LongStreams, AreKeptOnceWhateverTheWrites) {
    const auto& c = GetParam();
    JobStreamReader reader;
    feedInChunks(reader, c.stream, c.chunk);
    EXPECT_TRUE(reader.violations().empty());
    // The bound follows the stream's size. Copying the waiting band record again at each of its
    // 20,000 writes would handle about 30,800 million bytes, while the limit is a little over 9
    // million.
    EXPECT_LE(reader.bookkeeping(), 3 * c.stream.size());
}

// The rows differ in what has to wait: one band record, one PJL line, a job of many passes, and
// firmware. The PJL line has 13 characters before its filling, so it stays 7 below maxLine. The
// firmware row is 1,048,576 bytes in 6,809 writes.
INSTANTIATE_TEST_SUITE_P(
    Streams, LongStreams,
    ::testing::Values(
        // 20,000 writes of one band record, which waits whole for its end tag.
        LongStream{"AThreeMegabyteBandRecord",
                   cat({pjlHeader(), jobHeader(), pageHeader(), longBandRecord(154 * 20000),
                        pageTail(), jobTail(), pjlTail()}),
                   154},
        LongStream{"APjlLineNearItsLimit",
                   frame("@PJL COMMENT " + std::string(JobStreamReader::maxLine - 20, 'x')), 3},
        LongStream{"ManyPassesInSmallWrites",
                   [] {
                       // A function called on the spot, because joining 300 passes takes a loop
                       // and the table needs an expression.
                       auto pieces = passes(300);
                       Data all;
                       for (const auto& piece : pieces) {
                           all.insert(all.end(), piece.begin(), piece.end());
                       }
                       return all;
                   }(),
                   20},
        LongStream{"FirmwareInSmallWrites", Data(1 << 20, 0x5A), 154}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JobStreamReader, ReadsABandRecordAsLongAsARecordMayBe) {
    JobStreamReader reader;
    // Exactly maxBandRecord bytes: the limit itself must still be accepted, and only longer
    // records may be refused.
    const Data record = longBandRecord(JobStreamReader::maxBandRecord);
    feedInChunks(
        reader,
        cat({pjlHeader(), jobHeader(), pageHeader(), record, pageTail(), jobTail(), pjlTail()}),
        1 << 16);
    EXPECT_TRUE(reader.violations().empty());
    ASSERT_EQ(reader.jobs().size(), 1u);
    EXPECT_TRUE(reader.jobs()[0].complete);
    ASSERT_EQ(reader.jobs()[0].pages.size(), 1u);
    ASSERT_EQ(reader.jobs()[0].pages[0].bands.size(), 1u);
    EXPECT_EQ(reader.jobs()[0].pages[0].bands[0].bytes, record);
}

} // namespace
} // namespace zem::sim
