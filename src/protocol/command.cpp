#include "zemkit/command.hpp"

#include <string>

namespace zem {
namespace {

// The PJL Universal Exit Language command: ESC "%-12345X".
constexpr std::string_view uel = "\x1B%-12345X";

Data bytesOf(std::string_view text) {
    return Data(text.begin(), text.end());
}

// UEL, "@PJL" line, the command line, UEL.
Data framed(std::string_view line) {
    std::string text;
    text.append(uel).append("@PJL\r\n").append(line).append("\r\n").append(uel);
    return bytesOf(text);
}

// The setting format of a command line that holds its placeholder: the frame around it with the
// UEL's percent sign written "%%".
std::string formatOf(std::string_view line) {
    constexpr std::string_view formatUel = "\x1B%%-12345X";
    std::string format;
    format.append(formatUel).append("@PJL\r\n").append(line).append("\r\n").append(formatUel);
    return format;
}

// Fills the one placeholder ("%d" or "%@") of a setting format with `value` and turns "%%" into
// "%". The value is inserted as it is, never read as a format.
Data applyFormat(std::string_view format, std::string_view value) {
    std::string text;
    text.reserve(format.size() + value.size());
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 == format.size()) {
            text.push_back(format[i]);
            continue;
        }
        const char next = format[++i];
        if (next == 'd' || next == '@') {
            text.append(value);
        } else {
            text.push_back(next);
        }
    }
    return bytesOf(text);
}

bool breaksFrame(char c) {
    return c == '\r' || c == '\n' || c == '\f' || c == '\0' || c == '\x1B' || c == '"';
}

void append(Data& batch, const Data& command) {
    batch.insert(batch.end(), command.begin(), command.end());
}

} // namespace

#define ZEM_FRAMED_COMMAND(member, line)                                                           \
    const Data& ZemCommand::member() {                                                             \
        static const Data command = framed(line);                                                  \
        return command;                                                                            \
    }

ZEM_FRAMED_COMMAND(inquireBatteryCommand, "@PJL INQUIRE BATTERY")
ZEM_FRAMED_COMMAND(inquireChargeStateCommand, "@PJL INQUIRE CHARGESTATE")
ZEM_FRAMED_COMMAND(inquireInkRemainCommand, "@PJL INQUIRE INKREMAIN")
ZEM_FRAMED_COMMAND(inquireFwVerCommand, "@PJL INQUIRE FWVER")
ZEM_FRAMED_COMMAND(ustatusTimedCommand, "@PJL USTATUS TIMED = 0")
ZEM_FRAMED_COMMAND(headCleaningCommand, "@PJL HEADCLEANING MODE=STANDARD DETAIL=\"01\"")
ZEM_FRAMED_COMMAND(jobResetCommand, "@PJL JOBRESET MODE=1")
ZEM_FRAMED_COMMAND(inquireBitSw5Command, "@PJL INQUIRE BITSW5")
ZEM_FRAMED_COMMAND(inquireBitSw7Command, "@PJL INQUIRE BITSW7")
ZEM_FRAMED_COMMAND(inquireBitSw1Command, "@PJL INQUIRE BITSW1")
ZEM_FRAMED_COMMAND(ustatusDeviceOnCommand, "@PJL USTATUS DEVICE = ON")
ZEM_FRAMED_COMMAND(ustatusPageOnCommand, "@PJL USTATUS PAGE = ON")
ZEM_FRAMED_COMMAND(ustatusJobOnCommand, "@PJL USTATUS JOB = ON")
ZEM_FRAMED_COMMAND(inquireSerialNumberCommand, "@PJL INQUIRE FUNITNUMBER")
#undef ZEM_FRAMED_COMMAND

const Data& ZemCommand::endOfJobCommand() {
    static const Data command = [] {
        std::string text("\x04");
        text.append(uel).append("@PJL EOJ NAME=\"TEST\"\r\n");
        return bytesOf(text);
    }();
    return command;
}

const std::string& ZemCommand::setBitSw5Format() {
    static const std::string format = formatOf("@PJL SET BITSW5 = %d");
    return format;
}

const std::string& ZemCommand::setBitSw1Format() {
    static const std::string format = formatOf("@PJL SET BITSW1 = %d");
    return format;
}

const std::string& ZemCommand::setBtDeviceNameFormat() {
    static const std::string format = formatOf("@PJL SET BTDEVNAME= \"%@\"");
    return format;
}

Data ZemCommand::getInitializationCommandData() {
    Data batch;
    for (const Data* command : {&ustatusDeviceOnCommand(), &ustatusJobOnCommand(),
                                &ustatusPageOnCommand(), &ustatusTimedCommand()}) {
        append(batch, *command);
    }
    return batch;
}

Data ZemCommand::getConfirmationCommandData() {
    Data batch;
    for (const Data* command :
         {&inquireBatteryCommand(), &inquireInkRemainCommand(), &inquireChargeStateCommand(),
          &inquireFwVerCommand(), &inquireBitSw5Command(), &inquireBitSw7Command(),
          &inquireBitSw1Command(), &inquireSerialNumberCommand()}) {
        append(batch, *command);
    }
    return batch;
}

Data ZemCommand::getTestCommandData() {
    return headCleaningCommand();
}

Data ZemCommand::getEndOfJobCommandData() {
    return endOfJobCommand();
}

Data ZemCommand::getCancelCommandData() {
    return jobResetCommand();
}

Data ZemCommand::getAutoOffCommand(AutoOffTime time) {
    return applyFormat(setBitSw5Format(), std::to_string(rawValue(time)));
}

Data ZemCommand::getBuzzerCommand(bool value) {
    return applyFormat(setBitSw1Format(), value ? "1" : "0");
}

Data ZemCommand::getDeviceNameCommand(std::string_view name) {
    std::string safe;
    safe.reserve(name.size());
    for (const char c : name) {
        if (!breaksFrame(c)) {
            safe.push_back(c);
        }
    }
    return applyFormat(setBtDeviceNameFormat(), safe);
}

} // namespace zem
