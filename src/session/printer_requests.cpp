// Device-setting requests and firmware data: gates on the caller's thread, writes on the
// printer's job queue.
#include "zemkit/printer.hpp"

#include <string>
#include <utility>

namespace zem {

void ZemPrinter::changeAutoOffTime(AutoOffTime time) {
    if (!online_ || deviceStatus() == DeviceStatus::printing) {
        return;
    }
    onJobQueue([time](ZemPrinter& printer) {
        printer.writeWithData(ZemCommand::getAutoOffCommand(time));
        printer.getAutoOff();
    });
}

void ZemPrinter::getAutoOff() {
    if (!online_ || deviceStatus() == DeviceStatus::printing) {
        return;
    }
    onJobQueue(
        [](ZemPrinter& printer) { printer.writeWithData(ZemCommand::inquireBitSw5Command()); });
}

void ZemPrinter::changeBuzzer(bool on) {
    if (!online_ || deviceStatus() == DeviceStatus::printing) {
        return;
    }
    onJobQueue([on](ZemPrinter& printer) {
        // The printer's switch is inverted: BITSW1 = 0 is buzzer on.
        printer.writeWithData(ZemCommand::getBuzzerCommand(!on));
        printer.getBuzzer();
    });
}

void ZemPrinter::getBuzzer() {
    if (!online_) {
        return;
    }
    onJobQueue(
        [](ZemPrinter& printer) { printer.writeWithData(ZemCommand::inquireBitSw1Command()); });
}

void ZemPrinter::changeName(const std::string& name) {
    if (!online_) {
        return;
    }
    onJobQueue([name](ZemPrinter& printer) {
        printer.writeWithData(ZemCommand::getDeviceNameCommand(name));
    });
}

bool ZemPrinter::updateFirmware(Data data, Progress progress) {
    // Without a connection nothing can be written; accepting would tell the host the update
    // went out and stop polling for nothing.
    if (!online_ || connection_ != Connection::connected) {
        return false;
    }
    // Written on the job queue between two passes of the open printer job, the data would be
    // taken as part of that job's stream: the job would be broken and the firmware too.
    if (job()) {
        Console::line("updateFirmware: refused while a print job is current");
        return false;
    }
    pausePolling();
    onJobQueue([data = std::move(data), progress = std::move(progress)](ZemPrinter& printer) {
        printer.writeWithData(data, progress);
    });
    return true;
}

} // namespace zem
