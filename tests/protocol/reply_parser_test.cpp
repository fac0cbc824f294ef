// The reply parser: each reply against the one delegate call (and console line) it must give.
#include "zemkit/command.hpp"
#include "zemkit/dispatch.hpp"

#include <gtest/gtest.h>

#include <unicode/regex.h>

#include <string>
#include <vector>

namespace zem {
namespace {

// Writes every delegate call and console line, in the order they happen, as one text.
class Recorder : public CommandDelegate {
public:
    std::vector<std::string> log;

    // Brackets around the texts keep empty strings and stray spaces visible in the log.
    void onReceivePrintState(DeviceStatus status, const std::string& display,
                             const std::string& online) override {
        add("device " + std::string(caseName(status)) + " [" + display + "] [" + online + "]");
    }
    void onReceivePageEvent(std::int64_t page) override { add("page " + std::to_string(page)); }
    // A missing page count is written as "-", so it cannot be mistaken for a reported 0.
    void onReceiveJobEvent(JobState state, const std::string& name,
                           std::optional<std::int64_t> pages) override {
        add("job " + std::string(caseName(state)) + " [" + name + "] " +
            (pages ? std::to_string(*pages) : "-"));
    }
    void updateInkAmount(const std::string& amount) override { add("ink [" + amount + "]"); }
    void updateChargeState(ChargeState state) override {
        add("charge " + std::string(caseName(state)));
    }
    void updateBatteryLevel(const std::string& level) override { add("battery [" + level + "]"); }
    void updateFirmwareVersion(const std::string& version) override {
        add("firmware [" + version + "]");
    }
    void updateAutoOff(std::int64_t value) override { add("autoOff " + std::to_string(value)); }
    void updateBuzzer(bool on) override { add(on ? "buzzer true" : "buzzer false"); }
    void updateDecap(std::int64_t value) override { add("decap " + std::to_string(value)); }
    void updateSerialNumber(const std::string& serialNumber) override {
        add("serial [" + serialNumber + "]");
    }

    // Public because the console sink in parse() writes here too. One shared list is what lets a
    // test check the order of console lines against delegate calls.
    void add(std::string entry) { log.push_back(std::move(entry)); }
    // Entries are joined with " | ", as in "ink [] | charge charging". An empty log gives an empty
    // string, which the table uses for replies that must cause nothing.
    std::string joined() const {
        std::string all;
        for (const auto& entry : log) {
            all += (all.empty() ? "" : " | ") + entry;
        }
        return all;
    }
};

// Records the parse of one reply, console lines included.
std::string parse(const std::string& reply) {
    Recorder recorder;
    // The sink holds a reference to the local recorder, so the former sink has to be back before
    // this function returns.
    const auto previous = Console::setSink(
        [&](std::string_view line) { recorder.add("console [" + std::string(line) + "]"); });
    ZemCommand::reciveWithCommand(reply, recorder);
    Console::setSink(previous);
    return recorder.joined();
}

// page("3") gives "@PJL USTATUS PAGE", CR LF, "3", CR LF and a form feed. The form feed matters:
// the table has the same reply without it, and nothing is reported.
std::string page(const std::string& line) {
    return "@PJL USTATUS PAGE\r\n" + line + "\r\n\f";
}
// Unlike page(), this adds no line end after `lines`; the caller writes CR LF after every line,
// which lets a case leave out NAME or PAGES.
std::string job(const std::string& lines) {
    return "@PJL USTATUS JOB\r\n" + lines + "\f";
}
// DISPLAY is put in quotes and ONLINE is not. A display text may hold quotes itself: say "hi" must
// come back whole.
std::string device(const std::string& code, const std::string& display, const std::string& online) {
    return "@PJL USTATUS DEVICE\r\nCODE=" + code + "\r\nDISPLAY=\"" + display +
           "\"\r\nONLINE=" + online + "\r\n\f";
}
// Two answers can be joined into one reply, which is how the table tests which of them wins.
std::string answer(const std::string& what, const std::string& line) {
    return "@PJL INQUIRE " + what + "\r\n" + line + "\r\n\f";
}

struct ReplyCase {
    std::string reply;
    std::string expected; // calls and console lines in order; empty: nothing at all
};

// Replies with two answers fix the precedence. Charge state beats battery and battery beats
// firmware, even where the loser stands first in the text. Ink is reported besides a charge state
// and ahead of it, wherever it stands, but a page report in the same reply suppresses it.
TEST(ReplyParser, EachReplyGivesItsCall) {
    // No status has this code, so no delegate call is made. The console line repeats the whole
    // reply, line ends and form feed included, so the reply is kept in a variable for both
    // columns.
    const std::string unknownDevice = device("99999", "X", "TRUE");
    // The code is looked up with its leading space, which matches no status, although 10023 itself
    // is printing.
    const std::string spacedDevice = device(" 10023", "X", "TRUE");
    // Fallbacks differ by report. A job state other than exactly START counts as end, even
    // "start", and an unreadable page count is dropped while the job is still reported; a name
    // without quotes drops the whole report. An undeclared charge code such as 2 becomes unknown.
    // For BITSW1 only "0" turns the buzzer on; "00" and an empty value turn it off. BITSW5 passes
    // on any integer, so 7 arrives although AutoOffTime has no such case. A byte that is not UTF-8
    // arrives as U+FFFD.
    const ReplyCase cases[] = {
        // Page reports: the line must be a whole integer.
        {page("3"), "page 3"},
        {page("+3"), "page 3"},
        {page("-2"), "page -2"},
        {page("x"), ""},
        {page(" 3"), ""},
        {page("3 "), ""},
        {page(""), ""},
        {page("+"), ""},
        {page("+-3"), ""},
        {page("9223372036854775807"), "page 9223372036854775807"},
        {page("-9223372036854775808"), "page -9223372036854775808"},
        {page("9223372036854775808"), ""},
        {page("\xD9\xA3"), ""}, // a non-ASCII digit is no digit
        {"@pjl ustatus page\r\n3\r\n\f", "page 3"},
        {"noise before @PJL USTATUS PAGE\r\n4\r\n\f", "page 4"},
        {"@PJL USTATUS PAGE\r\n3\r\n", ""},
        {"@PJL USTATUS PAGE\r\n3\r\n\fafter", "page 3"},
        // Job reports.
        {job("END\r\nNAME=\"A\"\r\nPAGES=2\r\n"), "job end [A] 2"},
        {job("END\r\nNAME=\"A\"\r\n"), "job end [A] -"},
        {job("END\r\nNAME=\"A\"\r\nPAGES=x\r\n"), "job end [A] -"},
        {job("END\r\nNAME=\"A\"\r\nPAGES=\r\n"), "job end [A] -"},
        {job("START\r\nNAME=\"A\"\r\n"), "job start [A] -"},
        {job("start\r\nNAME=\"A\"\r\n"), "job end [A] -"},
        {job("PAUSED\r\nNAME=\"A\"\r\n"), "job end [A] -"},
        {job("\r\nNAME=\"\"\r\n"), "job end [] -"},
        {job("END\r\nNAME=\"a\"b\"\r\nPAGES=+5\r\n"), "job end [a\"b] 5"},
        {job("END\r\nname=\"Ab\"\r\npages=7\r\n"), "job end [Ab] 7"},
        {job("END\r\nNAME=\"\xE5\x90\x8D\"\r\n"), "job end [\xE5\x90\x8D] -"},
        {job("END\r\nNAME=A\r\n"), ""},
        // Device status reports.
        {device("10023", "X", "TRUE"), "device printing [X] [TRUE]"},
        {device("10001", "", "FALSE"), "device ready [] [FALSE]"},
        {device("40805", "say \"hi\"", "true"), "device err203 [say \"hi\"] [true]"},
        {"@pjl ustatus device\r\ncode=10033\r\ndisplay=\"ps\"\r\nonline=TRUE\r\n\f",
         "device powersave [ps] [TRUE]"},
        {unknownDevice, "console [command = " + unknownDevice + "]"},
        {spacedDevice, "console [command = " + spacedDevice + "]"},
        // Ink remaining stands outside the chain of the other answers.
        {answer("INKREMAIN", "80"), "ink [80]"},
        {answer("INKREMAIN", "") + answer("CHARGESTATE", "1"), "ink [] | charge charging"},
        {answer("CHARGESTATE", "1") + answer("INKREMAIN", "5"), "ink [5] | charge charging"},
        {answer("INKREMAIN", "5") + page("2"), "page 2"},
        // Charge state.
        {answer("CHARGESTATE", "1"), "charge charging"},
        {answer("CHARGESTATE", "0"), "charge nonCharging"},
        {answer("CHARGESTATE", "?"), "charge unknown"},
        {answer("CHARGESTATE", "2"), "charge unknown"},
        // Battery, with the chain's order deciding between two answers in one reply.
        {answer("BATTERY", "100"), "battery [100]"},
        {answer("BATTERY", ""), "battery []"},
        {answer("BATTERY", " 5 "), "battery [ 5 ]"},
        {answer("BATTERY", "5\r6"), ""},
        {answer("BATTERY", "1") + answer("CHARGESTATE", "0"), "charge nonCharging"},
        {answer("FWVER", "v") + answer("BATTERY", "1"), "battery [1]"},
        // Firmware version: its console line comes first.
        {answer("FWVER", "1.0.2"), "console [1.0.2] | firmware [1.0.2]"},
        {answer("fwver", "Recovery"), "console [Recovery] | firmware [Recovery]"},
        // Switches.
        {answer("BITSW7", "3"), "decap 3"},
        {answer("BITSW7", "x"), ""},
        {answer("BITSW5", "20"), "autoOff 20"},
        {answer("BITSW5", "7"), "autoOff 7"},
        {answer("BITSW5", "abc"), ""},
        {answer("BITSW5", ""), ""},
        {answer("BITSW1", "0"), "buzzer true"},
        {answer("BITSW1", "1"), "buzzer false"},
        {answer("BITSW1", "00"), "buzzer false"},
        {answer("BITSW1", ""), "buzzer false"},
        {answer("BITSW7", "1") + answer("BITSW5", "6"), "decap 1"},
        // Serial number; text passes through unchanged, UTF-16 pairs and bad bytes included.
        {answer("FUNITNUMBER", "SN-123"), "serial [SN-123]"},
        {answer("FUNITNUMBER", "a\xF0\x9F\x98\x80z"), "serial [a\xF0\x9F\x98\x80z]"},
        {answer("FUNITNUMBER", "a\xFFz"), "serial [a\xEF\xBF\xBDz]"},
        {answer("FUNITNUMBER", std::string("a\0z", 3)), "serial [" + std::string("a\0z", 3) + "]"},
        // Nothing recognised.
        {"", ""},
        {"hello\f", ""},
        {answer("UNKNOWN", "1"), ""},
        {"@PJL INQUIRE BATTERY\n5\n\f", ""},
    };
    for (const auto& c : cases) {
        // PrintToString escapes CR, LF and form feed, so a failure message shows the exact reply.
        SCOPED_TRACE(testing::PrintToString(c.reply));
        // parse() makes a new Recorder for each reply, so no case sees entries of an earlier one.
        EXPECT_EQ(parse(c.reply), c.expected);
    }
}

TEST(ReplyParser, PatternsAreCompiledOnceAndIgnoreCase) {
    const icu::RegexPattern* patterns[] = {
        ZemCommand::inquireBatteryPattern(),      ZemCommand::inquireChargeStatePattern(),
        ZemCommand::inquireInkRemainPattern(),    ZemCommand::inquireFWVerPattern(),
        ZemCommand::inquireBitSw5Pattern(),       ZemCommand::inquireBitSw7Pattern(),
        ZemCommand::inquireBitSw1Pattern(),       ZemCommand::ustatusDeviceOnPattern(),
        ZemCommand::ustatusPageOnPattern(),       ZemCommand::ustatusJobOnPattern(),
        ZemCommand::inquireSerialNumberPattern(),
    };
    for (const auto* pattern : patterns) {
        // ASSERT stops the test here, since the next line dereferences the pointer.
        ASSERT_NE(pattern, nullptr);
        // Masking picks out the one flag, so a pattern may carry other flags as well.
        EXPECT_EQ(pattern->flags() & UREGEX_CASE_INSENSITIVE, UREGEX_CASE_INSENSITIVE);
    }
    // Equal pointers show that a second call hands back the same pattern object instead of
    // compiling a new one.
    EXPECT_EQ(ZemCommand::ustatusJobOnPattern(), ZemCommand::ustatusJobOnPattern());
}

} // namespace
} // namespace zem
