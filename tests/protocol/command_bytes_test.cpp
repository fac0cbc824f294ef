// Golden bytes of every command the kit sends.
#include "zemkit/command.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zem {
namespace {

// Nine bytes: ESC, then %-12345X. It is a macro rather than a constant so that adjacent literals
// join around it at compile time; the hex escape ends at the percent sign, which is no hex digit.
#define UEL "\x1B%-12345X"

// Built from the iterator range, so control bytes and NULs stay in the text and count towards the
// comparison.
std::string textOf(const Data& data) {
    return std::string(data.begin(), data.end());
}

// Reads pairs of hex digits one separator apart. Literals split over source lines need their
// trailing space, or every later pair is read off by one.
Data hex(std::string_view digits) {
    Data bytes;
    // The bound lets the last pair go without a separator: "0D 0A" has 5 characters, so pairs are
    // read at 0 and 3, and 6 ends the loop.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 3) {
        bytes.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(digits.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

// Spelled out in hex without the UEL macro, so a mistake in the macro cannot hide by standing in
// the expected text as well.
TEST(CommandBytes, InquireBatteryIsTheDocumentedFrame) {
    EXPECT_EQ(ZemCommand::inquireBatteryCommand(),
              hex("1B 25 2D 31 32 33 34 35 58 40 50 4A 4C 0D 0A 40 50 4A 4C 20 49 4E 51 55 49 52 "
                  "45 20 42 41 54 54 45 52 59 0D 0A 1B 25 2D 31 32 33 34 35 58"));
}

// The 04 byte comes before the only UEL; there is no bare @PJL line and no closing UEL, hence 1 +
// 9 + 22 = 32 bytes.
TEST(CommandBytes, EndOfJobIsNotAFrame) {
    EXPECT_EQ(ZemCommand::endOfJobCommand(),
              hex("04 1B 25 2D 31 32 33 34 35 58 40 50 4A 4C 20 45 4F 4A 20 4E 41 4D 45 3D 22 54 "
                  "45 53 54 22 0D 0A"));
}

struct FixedCommand {
    const char* name;
    // A pointer to a static member function, called only when the test runs, so filling this table
    // does not depend on the command constants being initialised first.
    const Data& (*member)();
    std::string_view text;
    // Counted apart from the text as a second check; battery is 9 + 6 + 22 + 9 = 46.
    std::size_t size;
};

const FixedCommand fixedCommands[] = {
    {"battery", &ZemCommand::inquireBatteryCommand, UEL "@PJL\r\n@PJL INQUIRE BATTERY\r\n" UEL, 46},
    {"chargeState", &ZemCommand::inquireChargeStateCommand,
     UEL "@PJL\r\n@PJL INQUIRE CHARGESTATE\r\n" UEL, 50},
    {"inkRemain", &ZemCommand::inquireInkRemainCommand,
     UEL "@PJL\r\n@PJL INQUIRE INKREMAIN\r\n" UEL, 48},
    {"fwVer", &ZemCommand::inquireFwVerCommand, UEL "@PJL\r\n@PJL INQUIRE FWVER\r\n" UEL, 44},
    {"timed", &ZemCommand::ustatusTimedCommand, UEL "@PJL\r\n@PJL USTATUS TIMED = 0\r\n" UEL, 48},
    {"headCleaning", &ZemCommand::headCleaningCommand,
     UEL "@PJL\r\n@PJL HEADCLEANING MODE=STANDARD DETAIL=\"01\"\r\n" UEL, 69},
    {"endOfJob", &ZemCommand::endOfJobCommand, "\x04" UEL "@PJL EOJ NAME=\"TEST\"\r\n", 32},
    {"jobReset", &ZemCommand::jobResetCommand, UEL "@PJL\r\n@PJL JOBRESET MODE=1\r\n" UEL, 46},
    {"bitSw5", &ZemCommand::inquireBitSw5Command, UEL "@PJL\r\n@PJL INQUIRE BITSW5\r\n" UEL, 45},
    {"bitSw7", &ZemCommand::inquireBitSw7Command, UEL "@PJL\r\n@PJL INQUIRE BITSW7\r\n" UEL, 45},
    {"bitSw1", &ZemCommand::inquireBitSw1Command, UEL "@PJL\r\n@PJL INQUIRE BITSW1\r\n" UEL, 45},
    {"deviceOn", &ZemCommand::ustatusDeviceOnCommand,
     UEL "@PJL\r\n@PJL USTATUS DEVICE = ON\r\n" UEL, 50},
    {"pageOn", &ZemCommand::ustatusPageOnCommand, UEL "@PJL\r\n@PJL USTATUS PAGE = ON\r\n" UEL, 48},
    {"jobOn", &ZemCommand::ustatusJobOnCommand, UEL "@PJL\r\n@PJL USTATUS JOB = ON\r\n" UEL, 47},
    {"serialNumber", &ZemCommand::inquireSerialNumberCommand,
     UEL "@PJL\r\n@PJL INQUIRE FUNITNUMBER\r\n" UEL, 50},
};

TEST(CommandBytes, FixedCommandsHaveTheirTextAndLength) {
    for (const auto& command : fixedCommands) {
        // All rows share the same two checks, so the trace is what tells which command failed.
        SCOPED_TRACE(command.name);
        const Data& bytes = command.member();
        EXPECT_EQ(textOf(bytes), command.text);
        EXPECT_EQ(bytes.size(), command.size);
    }
}

// Each command keeps its own opening and closing UEL, so two stand back to back at every joint: 50
// + 47 + 48 + 48 = 193 bytes.
TEST(CommandBytes, InitializationBatchIsTheFourReportSwitchesInOrder) {
    const Data batch = ZemCommand::getInitializationCommandData();
    EXPECT_EQ(batch.size(), 193u);
    EXPECT_EQ(textOf(batch), UEL "@PJL\r\n@PJL USTATUS DEVICE = ON\r\n" UEL       //
                                 UEL "@PJL\r\n@PJL USTATUS JOB = ON\r\n" UEL      //
                                     UEL "@PJL\r\n@PJL USTATUS PAGE = ON\r\n" UEL //
                                         UEL "@PJL\r\n@PJL USTATUS TIMED = 0\r\n" UEL);
}

// The battery line occurs once per batch, which lets JobRecorder count batches by it, and
// onlyInquiryBatches matches received bytes against this whole sequence.
TEST(CommandBytes, InquiryBatchAsksInkBeforeChargeState) {
    const Data batch = ZemCommand::getConfirmationCommandData();
    EXPECT_EQ(batch.size(), 373u);
    EXPECT_EQ(textOf(batch),
              UEL "@PJL\r\n@PJL INQUIRE BATTERY\r\n" UEL                        //
                  UEL "@PJL\r\n@PJL INQUIRE INKREMAIN\r\n" UEL                  //
                      UEL "@PJL\r\n@PJL INQUIRE CHARGESTATE\r\n" UEL            //
                          UEL "@PJL\r\n@PJL INQUIRE FWVER\r\n" UEL              //
                              UEL "@PJL\r\n@PJL INQUIRE BITSW5\r\n" UEL         //
                                  UEL "@PJL\r\n@PJL INQUIRE BITSW7\r\n" UEL     //
                                      UEL "@PJL\r\n@PJL INQUIRE BITSW1\r\n" UEL //
                                          UEL "@PJL\r\n@PJL INQUIRE FUNITNUMBER\r\n" UEL);
}

// The job tests search the received stream for the end-of-job and cancel bytes, so these builders
// must add nothing around the constants.
TEST(CommandBytes, SingleCommandBuildersReturnTheirConstants) {
    EXPECT_EQ(ZemCommand::getTestCommandData(), ZemCommand::headCleaningCommand());
    EXPECT_EQ(ZemCommand::getEndOfJobCommandData(), ZemCommand::endOfJobCommand());
    EXPECT_EQ(ZemCommand::getCancelCommandData(), ZemCommand::jobResetCommand());
}

TEST(CommandBytes, BuildersReturnIndependentCopies) {
    Data first = ZemCommand::getConfirmationCommandData();
    // Changes both a byte and the length, so a buffer shared with the next call would show up as a
    // wrong first byte or as 374 bytes.
    first[0] = 0;
    first.push_back(1);
    EXPECT_EQ(ZemCommand::getConfirmationCommandData().size(), 373u);
    EXPECT_EQ(ZemCommand::getConfirmationCommandData()[0], 0x1B);

    Data cancel = ZemCommand::getCancelCommandData();
    cancel.clear();
    // Checks the constant as well as a fresh build: emptying a result must not reach the bytes
    // that later cancels are made from.
    EXPECT_EQ(ZemCommand::jobResetCommand().size(), 46u);
    EXPECT_EQ(ZemCommand::getCancelCommandData().size(), 46u);
}

// In a printf-style format a single percent would make %-12345X a conversion of its own:
// left-justified, width 12345, upper-case hex. Doubled, it comes out as the literal UEL.
TEST(CommandBytes, SettingFormatsDoubleEveryLiteralPercent) {
    EXPECT_EQ(ZemCommand::setBitSw5Format(),
              "\x1B%%-12345X@PJL\r\n@PJL SET BITSW5 = %d\r\n\x1B%%-12345X");
    EXPECT_EQ(ZemCommand::setBitSw1Format(),
              "\x1B%%-12345X@PJL\r\n@PJL SET BITSW1 = %d\r\n\x1B%%-12345X");
    // %@ is Foundation's object placeholder, not a standard printf conversion. The space after the
    // equals sign, with none before it, is part of the expected bytes.
    EXPECT_EQ(ZemCommand::setBtDeviceNameFormat(),
              "\x1B%%-12345X@PJL\r\n@PJL SET BTDEVNAME= \"%@\"\r\n\x1B%%-12345X");
}

struct SettingCase {
    const char* name;
    Data bytes;
    std::string_view text;
};

TEST(CommandBytes, SettingCommands) {
    // The auto-off numbers are twice the minutes (3 gives 6, 5 gives 10, 10 gives 20), with 0 for
    // never.
    const SettingCase cases[] = {
        {"threeMins", ZemCommand::getAutoOffCommand(AutoOffTime::threeMins),
         UEL "@PJL\r\n@PJL SET BITSW5 = 6\r\n" UEL},
        {"fiveMins", ZemCommand::getAutoOffCommand(AutoOffTime::fiveMins),
         UEL "@PJL\r\n@PJL SET BITSW5 = 10\r\n" UEL},
        {"tenMins", ZemCommand::getAutoOffCommand(AutoOffTime::tenMins),
         UEL "@PJL\r\n@PJL SET BITSW5 = 20\r\n" UEL},
        {"never", ZemCommand::getAutoOffCommand(AutoOffTime::never),
         UEL "@PJL\r\n@PJL SET BITSW5 = 0\r\n" UEL},
        {"buzzer true", ZemCommand::getBuzzerCommand(true),
         UEL "@PJL\r\n@PJL SET BITSW1 = 1\r\n" UEL},
        {"buzzer false", ZemCommand::getBuzzerCommand(false),
         UEL "@PJL\r\n@PJL SET BITSW1 = 0\r\n" UEL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(textOf(c.bytes), c.text);
    }
    // The number is sent without padding, so the length follows its digits: 45 bytes with one
    // digit, 46 with two.
    EXPECT_EQ(ZemCommand::getAutoOffCommand(AutoOffTime::never).size(), 45u);
    EXPECT_EQ(ZemCommand::getAutoOffCommand(AutoOffTime::tenMins).size(), 46u);
    EXPECT_EQ(ZemCommand::getBuzzerCommand(false).size(), 45u);
}

struct NameCase {
    const char* what;
    // Owns its bytes and length, so a name can hold a NUL; the form feed and nul case passes a
    // length of 5 to keep what follows it.
    std::string name;
    std::string sent; // what goes between the quotes
};

// A name may hold anything the host's text field allows; characters that would end the quoted
// value, the line or the frame are left out, the rest is sent byte for byte.
TEST(CommandBytes, DeviceNameCommand) {
    // Dropped are the quote, CR, LF, ESC, form feed and NUL; tab and 0x01 stay. In the frame case
    // only ESC and LF go, and the %-12345X left behind is ordinary text without its ESC.
    const NameCase cases[] = {
        {"empty", "", ""},
        {"plain", "My Printer", "My Printer"},
        {"percent signs stay literal", "100% %d %@ %%", "100% %d %@ %%"},
        {"utf-8", "\xE3\x83\x97\xE3\x83\xAA\xE3\x83\xB3\xE3\x82\xBF",
         "\xE3\x83\x97\xE3\x83\xAA\xE3\x83\xB3\xE3\x82\xBF"},
        {"emoji", "a\xF0\x9F\x98\x80z", "a\xF0\x9F\x98\x80z"},
        {"quote", "say \"hi\"", "say hi"},
        {"line break injection", "x\"\r\n@PJL SET BITSW5 = 0\r\n", "x@PJL SET BITSW5 = 0"},
        {"frame injection", std::string("a\x1B%-12345X@PJL\nb"), "a%-12345X@PJLb"},
        {"form feed and nul", std::string("a\fb\0c", 5), "abc"},
        {"tab and other controls are kept", "a\tb\x01", "a\tb\x01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Data bytes = ZemCommand::getDeviceNameCommand(c.name);
        EXPECT_EQ(textOf(bytes), UEL "@PJL\r\n@PJL SET BTDEVNAME= \"" + c.sent + "\"\r\n" UEL);
        // 48 is the frame around an empty name. The length grows by bytes, not characters: the
        // utf-8 case has 4 characters in 12 bytes, so 60.
        EXPECT_EQ(bytes.size(), 48 + c.sent.size());
    }
}

} // namespace
} // namespace zem
