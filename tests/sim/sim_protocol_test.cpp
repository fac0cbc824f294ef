// The simulated printer's side of the protocol: answers, settings, status reports, job
// reports, the shapes of its notifications, and writers on two threads.
#include "page_dots.hpp"
#include "sim/sim_fixture.hpp"
#include "zemkit/convert.hpp"

#include <atomic>
#include <mutex>

namespace zem::simtest {
namespace {

std::string text(const Data& data) {
    return std::string(data.begin(), data.end());
}

// Flattens the recorded notifications to strings so that a whole sequence can be compared in one
// check. One that carries an error instead of a value becomes "<error>", which keeps its place, so
// indices still match recorder->values.
std::vector<std::string> notificationTexts(const Recorder& recorder) {
    std::vector<std::string> out;
    for (const auto& v : recorder.values) {
        out.push_back(v.value ? text(*v.value) : "<error>");
    }
    return out;
}

// The order matters: the batch is built from it, and both the expected replies and
// printer->commands() are compared in the same order.
const char* inquiryLines[] = {
    "@PJL INQUIRE BATTERY", "@PJL INQUIRE INKREMAIN",   "@PJL INQUIRE CHARGESTATE",
    "@PJL INQUIRE FWVER",   "@PJL INQUIRE BITSW5",      "@PJL INQUIRE BITSW7",
    "@PJL INQUIRE BITSW1",  "@PJL INQUIRE FUNITNUMBER",
};

Data inquiryBatch() {
    Data batch;
    for (const char* line : inquiryLines) {
        const Data one = frame(line);
        batch.insert(batch.end(), one.begin(), one.end());
    }
    return batch;
}

// Sent in one go, this brings exactly one notification back, the current DEVICE status. Switching
// JOB and PAGE on sends nothing by itself, which is why tests wait for a single value after it.
Data initialisationBatch() {
    return cat({frame("@PJL USTATUS DEVICE = ON"), frame("@PJL USTATUS JOB = ON"),
                frame("@PJL USTATUS PAGE = ON"), frame("@PJL USTATUS TIMED = 0")});
}

// Values are kept as text and come back as written, so "2.10" keeps its final zero.
sim::PrinterConfig configured() {
    sim::PrinterConfig config;
    config.values.battery = "87";
    config.values.chargeState = "1";
    config.values.inkRemain = "64";
    config.values.firmwareVersion = "2.10";
    config.values.bitsw5 = "10";
    config.values.bitsw7 = "3";
    config.values.bitsw1 = "1";
    config.values.serialNumber = "QP1234567";
    return config;
}

// A limit of 0 stands for no limit, not for empty notifications.
sim::Shaping wholeReplies() {
    sim::Shaping shaping;
    shaping.maxNotificationSize = 0;
    return shaping;
}

// Replies whole, one notification each, so that a test can name them (the link's cuts are the
// Shapes tests' concern).
class WholeReplies : public SimFixture {
protected:
    void openPrinter(const sim::PrinterConfig& config = {}) {
        SimFixture::openPrinter(config);
        // The shaping has to be in place before the first write, or the early replies would still
        // be cut at the default size and the counts in the tests would be off.
        printer->setShaping(wholeReplies());
    }
};

class Protocol : public WholeReplies {};

TEST_F(Protocol, AnswersEveryInquiryInItsReplyFormat) {
    openPrinter(configured());
    const Data batch = inquiryBatch();
    // The command texts add up to 165 bytes and each of the eight frames adds 26 more: 165 + 208 =
    // 373. The number of chunks expected below depends on this total.
    ASSERT_EQ(batch.size(), 373u);
    writePaced(batch);
    ASSERT_TRUE(runUntil([&] { return recorder->values.size() == 8; }));
    EXPECT_EQ(
        notificationTexts(*recorder),
        (std::vector<std::string>{
            "@PJL INQUIRE BATTERY\r\n87\r\n\f", "@PJL INQUIRE INKREMAIN\r\n64\r\n\f",
            "@PJL INQUIRE CHARGESTATE\r\n1\r\n\f", "@PJL INQUIRE FWVER\r\n2.10\r\n\f",
            "@PJL INQUIRE BITSW5\r\n10\r\n\f", "@PJL INQUIRE BITSW7\r\n3\r\n\f",
            "@PJL INQUIRE BITSW1\r\n1\r\n\f", "@PJL INQUIRE FUNITNUMBER\r\nQP1234567\r\n\f"}));
    // The printer logs the bare command line, without the bytes that frame() puts around it.
    EXPECT_EQ(printer->commands(),
              std::vector<std::string>(std::begin(inquiryLines), std::end(inquiryLines)));
    EXPECT_TRUE(printer->violations().empty());
    // Write responses, one per chunk.
    ASSERT_TRUE(runUntil([&] { return recorder->writeResponses.size() == 3; }));
}

TEST_F(Protocol, AnUnknownInquiryIsNotAnswered) {
    openPrinter();
    writePaced(frame("@PJL INQUIRE NOSUCHTHING"));
    // There is no event to wait for when nothing should arrive, so the test gives a reply time to
    // turn up before it looks.
    settle();
    EXPECT_TRUE(recorder->values.empty());
    // Shows that the inquiry did reach the printer, so the silence is its answer and not a lost
    // write.
    EXPECT_EQ(printer->commands(), std::vector<std::string>{"@PJL INQUIRE NOSUCHTHING"});
}

struct SettingCase {
    const char* name;
    std::string command;
    std::string inquiry;
    std::string answer;
};

class Settings : public WholeReplies, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(Settings, AreAppliedAndReadBack) {
    const auto& c = GetParam();
    openPrinter();
    // Setting and inquiry travel in one write, so the setting must take effect before the next
    // frame is handled. The SET sends no reply, hence one value in all.
    writePaced(cat({frame(c.command), frame(c.inquiry)}));
    ASSERT_TRUE(runUntil([&] { return recorder->values.size() == 1; }));
    EXPECT_EQ(notificationTexts(*recorder).front(), c.answer);
}

// The two values for BITSW5 differ, as do the two for BITSW1, so whatever the printer starts with,
// at least one case of each pair has to change it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Settings,
    ::testing::Values(SettingCase{"AutoOff", "@PJL SET BITSW5 = 20", "@PJL INQUIRE BITSW5",
                                  "@PJL INQUIRE BITSW5\r\n20\r\n\f"},
                      SettingCase{"AutoOffNever", "@PJL SET BITSW5 = 0", "@PJL INQUIRE BITSW5",
                                  "@PJL INQUIRE BITSW5\r\n0\r\n\f"},
                      SettingCase{"BuzzerOff", "@PJL SET BITSW1 = 1", "@PJL INQUIRE BITSW1",
                                  "@PJL INQUIRE BITSW1\r\n1\r\n\f"},
                      SettingCase{"BuzzerOn", "@PJL SET BITSW1 = 0", "@PJL INQUIRE BITSW1",
                                  "@PJL INQUIRE BITSW1\r\n0\r\n\f"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Protocol, RenamesItselfOnBtDevName) {
    openPrinter();
    // The escapes spell two three-byte UTF-8 characters. The name is what stands between the
    // quotes, without the space after the equals sign.
    writePaced(frame("@PJL SET BTDEVNAME= \"Quelt Printer \xE5\x8F\xB0\xE6\x89\x80\""));
    settle();
    EXPECT_EQ(printer->name(), "Quelt Printer \xE5\x8F\xB0\xE6\x89\x80");
    // The peripheral object the central already holds takes the new name too, without a new
    // connection.
    EXPECT_EQ(peripheral->name(), "Quelt Printer \xE5\x8F\xB0\xE6\x89\x80");
    EXPECT_TRUE(recorder->values.empty()); // no answer of its own
}

TEST_F(Protocol, RecoveryFirmwareReportsItsVersion) {
    openPrinter();
    printer->runRecoveryFirmware();
    writePaced(frame("@PJL INQUIRE FWVER"));
    ASSERT_TRUE(runUntil([&] { return recorder->values.size() == 1; }));
    EXPECT_EQ(notificationTexts(*recorder).front(), "@PJL INQUIRE FWVER\r\nRecovery\r\n\f");
}

TEST_F(Protocol, StatusReportsStartWhenSwitchedOnWithTheCurrentStatus) {
    openPrinter();
    // The status is stored even while reports are off. It is this stored warning, not a ready
    // status, that the first report must carry below.
    printer->setStatus(sim::statusWarning, "INK LOW"); // reports still off: nothing sent
    settle();
    EXPECT_TRUE(recorder->values.empty());
    EXPECT_FALSE(printer->deviceReportsOn());

    writePaced(initialisationBatch());
    ASSERT_TRUE(runUntil([&] { return recorder->values.size() == 1; }));
    EXPECT_TRUE(printer->deviceReportsOn());
    EXPECT_TRUE(printer->jobReportsOn());
    EXPECT_TRUE(printer->pageReportsOn());
    EXPECT_EQ(notificationTexts(*recorder).front(),
              "@PJL USTATUS DEVICE\r\nCODE=10072\r\nDISPLAY=\"INK LOW\"\r\nONLINE=TRUE\r\n\f");

    // With DEVICE reports off, the change to ready is a real change of status that must stay
    // unsent, so the count remains at 1.
    writePaced(frame("@PJL USTATUS DEVICE = OFF"));
    printer->setStatus(sim::statusReady, "READY");
    settle();
    EXPECT_EQ(recorder->values.size(), 1u);
}

struct StatusCase {
    const char* name;
    sim::DeviceReport report;
    const char* sent;
};

class Status : public WholeReplies, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(Status, IsReportedAsScripted) {
    const auto& c = GetParam();
    openPrinter();
    writePaced(initialisationBatch());
    // The report of the current status must be in first. Otherwise the count of 2 and back() below
    // could not be tied to the scripted status.
    ASSERT_TRUE(runUntil([&] { return recorder->values.size() == 1; }));
    printer->setStatus(c.report);
    ASSERT_TRUE(runUntil([&] { return recorder->values.size() == 2; }));
    EXPECT_EQ(notificationTexts(*recorder).back(), c.sent);
}

// The codes are spelled out in the expected text, so a changed constant in sim shows up here. The
// Offline case pairs the ready code with ONLINE=FALSE: the flag is reported on its own and does
// not alter code or display text.
INSTANTIATE_TEST_SUITE_P(
    Cases, Status,
    ::testing::Values(
        StatusCase{
            "Printing",
            {sim::statusPrinting, "PRINTING", true},
            "@PJL USTATUS DEVICE\r\nCODE=10023\r\nDISPLAY=\"PRINTING\"\r\nONLINE=TRUE\r\n\f"},
        StatusCase{
            "Operator",
            {sim::statusOperator, "COVER OPEN", true},
            "@PJL USTATUS DEVICE\r\nCODE=40200\r\nDISPLAY=\"COVER OPEN\"\r\nONLINE=TRUE\r\n\f"},
        StatusCase{"Serviceman",
                   {sim::statusServiceman, "ERR100", false},
                   "@PJL USTATUS DEVICE\r\nCODE=40800\r\nDISPLAY=\"ERR100\"\r\nONLINE=FALSE\r\n\f"},
        StatusCase{"Offline",
                   {sim::statusReady, "READY", false},
                   "@PJL USTATUS DEVICE\r\nCODE=10001\r\nDISPLAY=\"READY\"\r\nONLINE=FALSE\r\n\f"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Protocol, GoesOfflineAndComesBack) {
    openPrinter();
    writePaced(initialisationBatch());
    ASSERT_TRUE(runUntil([&] { return recorder->values.size() == 1; }));
    printer->setOnline(false);
    // Both changes are made without running the queue in between, and each must still give its own
    // report: 1 + 2 = 3 values.
    printer->setOnline(true);
    ASSERT_TRUE(runUntil([&] { return recorder->values.size() == 3; }));
    const auto texts = notificationTexts(*recorder);
    EXPECT_NE(texts[1].find("ONLINE=FALSE"), std::string::npos);
    EXPECT_NE(texts[2].find("ONLINE=TRUE"), std::string::npos);
    EXPECT_TRUE(printer->status().online);
}

TEST_F(Protocol, ReportsAreOffAgainOnANewConnection) {
    openPrinter();
    writePaced(initialisationBatch());
    ASSERT_TRUE(runUntil([&] { return recorder->values.size() == 1; }));
    // The switches belong to the connection. The same printer is connected again without the
    // initialisation batch, so all three must be back to off.
    call([&] { central->cancelPeripheralConnection(peripheral); });
    recorder->connects = 0;
    connect(peripheral);
    EXPECT_FALSE(printer->deviceReportsOn());
    EXPECT_FALSE(printer->jobReportsOn());
    EXPECT_FALSE(printer->pageReportsOn());
}

// Shapes.

class Shapes : public SimFixture {
protected:
    // A burst of replies with multi-byte characters in them.
    void sendBurst(const sim::Shaping& shaping) {
        // Leaves the text to compare with in a member, because an ASSERT can only be used in a
        // function returning void. For the same reason a failed ASSERT ends this helper only, not
        // the calling test.
        auto config = configured();
        // The space after \x8A also ends the escape; a digit written directly behind it would be
        // read as part of the hex number.
        config.values.inkRemain = "\xE6\xAE\x8B\xE3\x82\x8A 64"; // three-byte characters
        config.values.serialNumber = "QP\xC3\xA9\xC3\xA9";       // two-byte characters
        openPrinter(config);
        printer->setShaping(shaping);
        writePaced(inquiryBatch());
        expected = "@PJL INQUIRE BATTERY\r\n87\r\n\f@PJL INQUIRE INKREMAIN\r\n" +
                   config.values.inkRemain +
                   "\r\n\f@PJL INQUIRE CHARGESTATE\r\n1\r\n\f@PJL INQUIRE FWVER\r\n2.10\r\n\f"
                   "@PJL INQUIRE BITSW5\r\n10\r\n\f@PJL INQUIRE BITSW7\r\n3\r\n\f"
                   "@PJL INQUIRE BITSW1\r\n1\r\n\f@PJL INQUIRE FUNITNUMBER\r\n" +
                   config.values.serialNumber + "\r\n\f";
        // Only the length is awaited. The content is left to the caller, whose comparison then
        // shows the differing text instead of a bare timeout.
        ASSERT_TRUE(runUntil([&] { return recorder->joinedValues().size() == expected.size(); }));
        // Gives surplus notifications time to arrive, so that the caller's comparison would catch
        // a reply sent twice.
        settle();
    }
    std::string expected;
};

TEST_F(Shapes, CutsAtAnyByteUpToTheLimit) {
    sim::Shaping shaping;
    // Seven bytes do split a character: the ink reply has 24 bytes before its value, so its two
    // characters take bytes 24 to 26 and 27 to 29. Cut every 7 bytes from its start, a piece
    // begins at byte 28, inside the second one.
    shaping.maxNotificationSize = 7;
    sendBurst(shaping);
    EXPECT_EQ(text(recorder->joinedValues()), expected);
    bool cutInsideCharacter = false;
    for (const auto& v : recorder->values) {
        ASSERT_TRUE(v.value);
        EXPECT_LE(v.value->size(), 7u);
        EXPECT_FALSE(v.value->empty());
        // The top two bits tell the kinds of byte apart: a continuation byte is 10xxxxxx, so 0x82
        // gives 0x80, while a lead byte gives 0xC0 and ASCII gives 0x00 or 0x40.
        if ((v.value->front() & 0xC0) == 0x80) {
            cutInsideCharacter = true; // begins with a UTF-8 continuation byte
        }
    }
    EXPECT_TRUE(cutInsideCharacter);
    // The printer logs the pieces it sends, not the replies they were cut from.
    EXPECT_EQ(printer->notifications().size(), recorder->values.size());
}

TEST_F(Shapes, RepliesOfOneWriteCanShareANotification) {
    sim::Shaping shaping = wholeReplies();
    shaping.joinBursts = true;
    sendBurst(shaping);
    EXPECT_EQ(text(recorder->joinedValues()), expected);
    // Three chunks of the batch carry the eight inquiries: one notification per chunk.
    ASSERT_EQ(recorder->values.size(), 3u);
    // Each reply ends in one form feed, so counting them counts the replies in the first
    // notification. With frames of 46, 48 and 50 bytes, three end by byte 144 and fit a 154-byte
    // chunk; the check asks for two at least.
    std::size_t formFeeds = 0;
    for (const auto byte : *recorder->values[0].value) {
        formFeeds += byte == 0x0C;
    }
    EXPECT_GE(formFeeds, 2u);
}

// Unless told otherwise, the printer cuts its notifications as a link of the smallest MTU does.
TEST_F(Shapes, ByDefaultNotificationsAreCutAtTheLinksSize) {
    sendBurst(sim::Shaping{});
    EXPECT_EQ(text(recorder->joinedValues()), expected);
    std::size_t full = 0;
    for (const auto& v : recorder->values) {
        ASSERT_TRUE(v.value);
        EXPECT_LE(v.value->size(), sim::linkNotificationSize);
        full += v.value->size() == sim::linkNotificationSize;
    }
    // The shortest replies, those for BITSW7 and BITSW1, are 25 bytes long. If even these exceed
    // the limit, each reply yields at least one full notification and a remainder, which makes 8
    // full ones and 16 in all.
    EXPECT_GE(full, 8u);
    EXPECT_GE(recorder->values.size(), 16u) << "every one of the eight replies was cut";
}

TEST_F(Shapes, RandomCutsAreReproducibleForASeed) {
    sim::Shaping shaping;
    shaping.joinBursts = true;
    shaping.randomCutSeed = 7;
    sendBurst(shaping);
    EXPECT_EQ(text(recorder->joinedValues()), expected);
    std::vector<std::size_t> sizes;
    for (const auto& v : recorder->values) {
        sizes.push_back(v.value->size());
    }
    // Joined but uncut bursts would give three notifications, one per chunk, so more than three
    // proves that cuts were made.
    EXPECT_GT(sizes.size(), 3u);

    // The same seed on a fresh printer cuts the same way.
    call([&] { central->cancelPeripheralConnection(peripheral); });
    // sendBurst opens another printer and waits for the joined length, so it needs a recorder
    // without the first run's values. The sizes of that run are already copied.
    recorder = std::make_shared<Recorder>();
    sendBurst(shaping);
    std::vector<std::size_t> again;
    for (const auto& v : recorder->values) {
        again.push_back(v.value->size());
    }
    EXPECT_EQ(again, sizes);
}

TEST_F(Protocol, SendsEmptyAndErrorNotificationsOnRequest) {
    openPrinter();
    printer->sendEmptyNotification();
    printer->sendNotificationError({ble::ErrorDomain::att, 0x0E, "Unlikely error"});
    // Raw bytes go out as given, here a report broken off in the middle, without being completed
    // or rejected.
    printer->sendNotification(bytes("@PJL USTATUS PA"));
    ASSERT_TRUE(runUntil([&] { return recorder->values.size() == 3; }));
    ASSERT_TRUE(recorder->values[0].value);
    EXPECT_TRUE(recorder->values[0].value->empty());
    EXPECT_FALSE(recorder->values[0].error);
    EXPECT_TRUE(recorder->values[1].error);
    EXPECT_EQ(text(*recorder->values[2].value), "@PJL USTATUS PA");
    // The empty notification is logged like any other; only the error is left out, so 3 received
    // stand against 2 logged.
    EXPECT_EQ(printer->notifications().size(), 2u); // errors carry no value
}

TEST_F(Protocol, NothingIsNotifiedBeforeNotificationsAreOn) {
    // Takes the opening steps one by one instead of calling openPrinter, so that the link is up
    // but notifications have not been switched on.
    printer = backend->addPrinter();
    central = makeCentral();
    peripheral = retrieve(printer);
    connect(peripheral);
    printer->sendReply("@PJL USTATUS PAGE\r\n1\r\n\f");
    settle();
    EXPECT_TRUE(recorder->values.empty());
    // The reply is not even logged as sent, so it was dropped by the printer and not lost on the
    // way.
    EXPECT_TRUE(printer->notifications().empty());
}

// Jobs.

// The DEVICE reports of a printer that begins and ends printing while its status is ready.
const std::string printingReport =
    "@PJL USTATUS DEVICE\r\nCODE=10023\r\nDISPLAY=\"PRINTING\"\r\nONLINE=TRUE\r\n\f";
const std::string readyReport =
    "@PJL USTATUS DEVICE\r\nCODE=10001\r\nDISPLAY=\"READY\"\r\nONLINE=TRUE\r\n\f";

class Jobs : public WholeReplies {
protected:
    // Leaves every job test with a connected printer, all reports on and an empty recorder, so
    // index 0 is the first report of the job. The initial status must be awaited before clearing,
    // or it would land among the job's reports.
    void SetUp() override {
        SimFixture::SetUp();
        auto config = configured();
        config.pagePrintTime = std::chrono::milliseconds(400);
        openPrinter(config);
        writePaced(initialisationBatch());
        ASSERT_TRUE(runUntil([&] { return recorder->values.size() == 1; }));
        recorder->values.clear();
    }
};

TEST_F(Jobs, ReportsStartEachPageAfterItsPrintTimeAndEndWithThePageCount) {
    const auto pieces = passes(3);
    std::vector<Clock::time_point> begun;
    for (const auto& pass : pieces) {
        // Taken before the pass is written, so the time measured to its page report includes the
        // transfer and can only be longer than the printing itself.
        begun.push_back(Clock::now());
        writePaced(pass);
    }
    ASSERT_TRUE(runUntil([&] { return recorder->values.size() == 7; }));
    EXPECT_EQ(notificationTexts(*recorder),
              (std::vector<std::string>{
                  "@PJL USTATUS JOB\r\nSTART\r\nNAME=\"TEST\"\r\n\f", printingReport,
                  "@PJL USTATUS PAGE\r\n1\r\n\f", "@PJL USTATUS PAGE\r\n2\r\n\f",
                  "@PJL USTATUS PAGE\r\n3\r\n\f",
                  "@PJL USTATUS JOB\r\nEND\r\nNAME=\"TEST\"\r\nPAGES=3\r\n\f", readyReport}));
    // No page is reported before it could have been printed, one page after the other.
    for (std::size_t i = 0; i < 3; ++i) {
        // Values 0 and 1 are the job start and the PRINTING status, so page i + 1 is at index 2 +
        // i.
        EXPECT_GE(recorder->values[2 + i].at - begun[i], std::chrono::milliseconds(400));
    }
    // Pages print one at a time: the third cannot be done before 3 x 400 = 1200 ms after the first
    // pass began, however early its data arrived.
    EXPECT_GE(recorder->values[4].at - begun[0], std::chrono::milliseconds(1200));
    EXPECT_FALSE(printer->isPrinting());
    const auto jobs = printer->jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_TRUE(jobs[0].complete);
    EXPECT_EQ(jobs[0].pages.size(), 3u);
    EXPECT_EQ(jobs[0].pages[0].bands[0].bytes, bandRecord());
    EXPECT_TRUE(printer->violations().empty());
}

// A copy of three passes as the engine writes them, sent over the link: reported page by page
// and printed dot for dot.
TEST_F(Jobs, PrintsTheEnginesPassesDotForDot) {
    constexpr std::uint32_t width = 300;
    constexpr std::uint32_t height = 320;
    // The mode follows the position of the pass. The first piece opens the job and the last one
    // closes it, which is what makes the three one job with PAGES=3.
    const int modes[] = {2, 0, 3}; // before, none, after
    const int compressions[] = {1, 6, 1};
    std::vector<Data> bitmaps;
    for (int pass = 0; pass < 3; ++pass) {
        Data bitmap(std::size_t{width} * height, 0x00);
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                // Three different kinds of data: a checkerboard of 10-dot squares, a diagonal with
                // one dot per row that leaves rows 300 to 319 blank, and stripes of 3 dots in
                // every 7 on rows 101 to 199 only.
                const bool ink = pass == 0   ? (x / 10 + y / 10) % 2 == 0
                                 : pass == 1 ? x == y
                                             : y > 100 && y < 200 && x % 7 < 3;
                bitmap[std::size_t{y} * width + x] = ink ? 0xFF : 0x00;
            }
        }
        const auto piece = PJLConvertWrapper::sharedManager().convertWithData(
            bitmap, width, height, modes[pass], 0x12, compressions[pass]);
        ASSERT_TRUE(piece);
        writePaced(*piece);
        bitmaps.push_back(std::move(bitmap));
    }
    ASSERT_TRUE(runUntil([&] { return recorder->values.size() == 7; }));
    EXPECT_EQ(notificationTexts(*recorder)[5],
              "@PJL USTATUS JOB\r\nEND\r\nNAME=\"TEST\"\r\nPAGES=3\r\n\f");
    EXPECT_TRUE(printer->violations().empty());

    const auto jobs = printer->jobs();
    ASSERT_EQ(jobs.size(), 1u);
    ASSERT_EQ(jobs[0].pages.size(), 3u);
    for (std::size_t pass = 0; pass < 3; ++pass) {
        const auto& page = jobs[0].pages[pass];
        EXPECT_EQ(page.printMode, 0x12u);
        const auto dots = sim::rebuildPage(page);
        ASSERT_TRUE(dots);
        // Differences are counted and checked once per pass; a check per dot could print up to 300
        // x 320 = 96000 failures.
        std::size_t wrong = 0;
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                // Each side is indexed with its own row length, since the rebuilt page may be
                // wider than the bitmap. Columns beyond the bitmap's width are not compared.
                wrong += dots->dots[std::size_t{y} * dots->width + x] !=
                         bitmaps[pass][std::size_t{y} * width + x];
            }
        }
        EXPECT_EQ(wrong, 0u) << "pass " << pass;
    }
}

TEST_F(Jobs, ACancelDropsWhatWasStillToPrint) {
    // Replaces the 400 ms from SetUp, so that no page can finish before the reset arrives.
    printer->setPagePrintTime(std::chrono::seconds(30));
    const auto pieces = passes(3);
    writePaced(cat({pieces[0], pieces[1]}));
    writePaced(endOfJobCommand());
    writePaced(frame("@PJL JOBRESET MODE=1"));
    // Longer than the 2 x 30 seconds the two pages would have needed, so a page or job end still
    // scheduled would show up in the list.
    MainQueue::runFor(std::chrono::seconds(90));
    EXPECT_EQ(notificationTexts(*recorder),
              (std::vector<std::string>{"@PJL USTATUS JOB\r\nSTART\r\nNAME=\"TEST\"\r\n\f",
                                        printingReport, readyReport}));
    EXPECT_FALSE(printer->isPrinting());
    const auto jobs = printer->jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_TRUE(jobs[0].aborted);
    // The record counts pages received, not printed: both are there although no PAGE report was
    // sent.
    EXPECT_EQ(jobs[0].pages.size(), 2u);
    EXPECT_TRUE(printer->violations().empty());
}

TEST_F(Jobs, AResetAlsoStopsAJobThatArrivedWholeButIsStillPrinting) {
    printer->setPagePrintTime(std::chrono::seconds(30));
    for (const auto& pass : passes(2)) {
        writePaced(pass);
    }
    // Both passes have arrived and the job is complete as data, yet its pages are still due. The
    // reset must clear these as well.
    ASSERT_TRUE(printer->isPrinting());
    writePaced(frame("@PJL JOBRESET MODE=1"));
    MainQueue::runFor(std::chrono::seconds(90));
    EXPECT_EQ(notificationTexts(*recorder),
              (std::vector<std::string>{"@PJL USTATUS JOB\r\nSTART\r\nNAME=\"TEST\"\r\n\f",
                                        printingReport, readyReport}));
}

// A status other than ready is reported as it is, also while a job prints.
TEST_F(Jobs, AScriptedStatusShowsThroughAJob) {
    printer->setPagePrintTime(std::chrono::seconds(30));
    writePaced(passes(1).front());
    ASSERT_TRUE(runUntil([&] { return recorder->values.size() == 2; }));
    printer->setStatus(sim::statusWarning, "INK LOW");
    printer->setStatus(sim::statusReady, "READY");
    ASSERT_TRUE(runUntil([&] { return recorder->values.size() == 4; }));
    const auto texts = notificationTexts(*recorder);
    EXPECT_NE(texts[2].find("CODE=10072"), std::string::npos);
    EXPECT_EQ(texts[3], printingReport) << "ready while the job prints is reported as printing";
    // The scripted status stays ready while the report says PRINTING: the job only changes what is
    // sent, not what is stored.
    EXPECT_EQ(printer->status().code, sim::statusReady);
}

// A printer that ends a job on an error after its first page reports nothing more for it, and
// takes the next job even though the first never got its tails.
TEST_F(Jobs, AJobEndedByThePrinterReportsNothingMore) {
    sim::Faults faults;
    faults.endJobAfterPages = 1;
    printer->setFaults(faults);
    const auto pieces = passes(3);
    // The second pass is received but must go unreported, as the printer ends the job after page
    // 1. The five reports are start, printing, page 1, end and ready.
    writePaced(cat({pieces[0], pieces[1]}));
    ASSERT_TRUE(runUntil([&] { return recorder->values.size() == 5; }));
    MainQueue::runFor(std::chrono::seconds(3));
    EXPECT_EQ(notificationTexts(*recorder),
              (std::vector<std::string>{"@PJL USTATUS JOB\r\nSTART\r\nNAME=\"TEST\"\r\n\f",
                                        printingReport, "@PJL USTATUS PAGE\r\n1\r\n\f",
                                        "@PJL USTATUS JOB\r\nEND\r\nNAME=\"TEST\"\r\nPAGES=1\r\n\f",
                                        readyReport}));
    EXPECT_FALSE(printer->isPrinting());

    writePaced(pieces[0]);
    // The fault is still set, so the second job runs the same course and adds five reports to the
    // first five.
    ASSERT_TRUE(runUntil([&] { return recorder->values.size() == 10; }));
    const auto jobs = printer->jobs();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_TRUE(jobs[0].aborted);
    // Two passes arrived, although the job's END report says PAGES=1.
    EXPECT_EQ(jobs[0].pages.size(), 2u);
    EXPECT_TRUE(printer->violations().empty());
}

TEST_F(Jobs, APrinterThatLosesTheLinkStopsPrinting) {
    // Only the first of two passes is sent, so the job is open both as data and in print when the
    // link goes.
    writePaced(passes(2).front());
    ASSERT_TRUE(printer->isPrinting());
    printer->dropConnection();
    EXPECT_FALSE(printer->isPrinting());
    EXPECT_TRUE(printer->jobs().front().aborted);
}

TEST_F(Jobs, APassAfterTheJobResetIsAViolation) {
    const auto pieces = passes(3);
    writePaced(cat({pieces[0], pieces[1]}));
    writePaced(frame("@PJL JOBRESET MODE=1"));
    writePaced(pieces[2]);
    // The reset itself is allowed in the middle of a job; only the third pass, coming after it, is
    // recorded.
    EXPECT_EQ(printer->violations(), std::vector<std::string>{"raster data after a job reset"});
    EXPECT_TRUE(printer->firmware().empty());
}

TEST_F(Jobs, ReportsOnlyWhatIsSwitchedOn) {
    // Takes back one of the three switches from SetUp. A two-page job then gives 4 reports instead
    // of 6, without its start and end.
    writePaced(cat({frame("@PJL USTATUS JOB = OFF")}));
    for (const auto& pass : passes(2)) {
        writePaced(pass);
    }
    ASSERT_TRUE(runUntil([&] { return recorder->values.size() == 4; }));
    settle();
    EXPECT_EQ(notificationTexts(*recorder),
              (std::vector<std::string>{printingReport, "@PJL USTATUS PAGE\r\n1\r\n\f",
                                        "@PJL USTATUS PAGE\r\n2\r\n\f", readyReport}));
}

TEST_F(Jobs, CopiesArePrintedAsJobsOneAfterAnother) {
    for (int copy = 0; copy < 2; ++copy) {
        for (const auto& pass : passes(2)) {
            writePaced(pass);
        }
        // A two-page copy gives six reports: start, printing, two pages, end and ready. Waiting
        // for 6 and then 12 means the next copy is sent only after the printer has reported ready,
        // so copy two fills indices 6 to 11.
        ASSERT_TRUE(runUntil([&] { return recorder->values.size() == 6u * (copy + 1); }));
    }
    const auto texts = notificationTexts(*recorder);
    EXPECT_EQ(texts[4], "@PJL USTATUS JOB\r\nEND\r\nNAME=\"TEST\"\r\nPAGES=2\r\n\f");
    EXPECT_EQ(texts[5], readyReport);
    EXPECT_EQ(texts[10], texts[4]);
    EXPECT_EQ(texts[6], "@PJL USTATUS JOB\r\nSTART\r\nNAME=\"TEST\"\r\n\f");
    EXPECT_EQ(texts[7], printingReport) << "printing again for the next copy";
    EXPECT_EQ(printer->jobs().size(), 2u);
}

// Writers on two threads, as the kit writes: polls on the main queue, passes on a printer's
// job queue, one whole write at a time under a shared lock.
TEST_F(Jobs, TwoWritersHoldingOneLockPerWriteBreakNoFrame) {
    std::mutex writeLock;
    SerialQueue jobQueue("test.printer");
    std::atomic<bool> done{false};
    const auto pieces = passes(4);
    auto writeWhole = [&](const Data& data) {
        // The lock is held over all chunks and the pauses between them. A poll of 373 bytes goes
        // out as 154, 154 and 65; were the lock released in between, a chunk of the other thread
        // could land inside a frame.
        std::lock_guard lock(writeLock);
        for (std::size_t at = 0; at < data.size(); at += 154) {
            const std::size_t end = std::min(data.size(), at + 154);
            peripheral->writeValue(Data(data.begin() + static_cast<std::ptrdiff_t>(at),
                                        data.begin() + static_cast<std::ptrdiff_t>(end)),
                                   characteristic, ble::WriteType::withResponse);
            Clock::sleepFor(std::chrono::milliseconds(60));
        }
    };
    jobQueue.async([&] {
        for (const auto& pass : pieces) {
            writeWhole(pass);
        }
        // Set last, since the block uses pieces and writeWhole by reference: once the loop below
        // sees it, the block no longer touches them.
        done = true;
    });
    const Data poll = inquiryBatch();
    while (!done) {
        writeWhole(poll);
        // Runs outside the lock, which gives the job queue its chance to write and lets the main
        // queue deliver what has come in.
        MainQueue::runFor(std::chrono::milliseconds(100));
    }
    // The replies to the polls fill the recorder too, in a number that depends on timing, so the
    // test waits on the printer's job record instead of a count of values.
    ASSERT_TRUE(runUntil([&] {
        const auto jobs = printer->jobs();
        return !jobs.empty() && jobs[0].complete;
    }));
    EXPECT_TRUE(printer->violations().empty());
    EXPECT_EQ(printer->jobs()[0].pages.size(), 4u);
    bool bothThreads = false;
    for (const auto& write : printer->writes()) {
        // At least one write must come from a thread other than this one; if the queue ran its
        // block here, the test would say nothing about two writers.
        bothThreads = bothThreads || write.thread != std::this_thread::get_id();
    }
    EXPECT_TRUE(bothThreads);
}

} // namespace
} // namespace zem::simtest
