// What a printer's status and value reports do to its properties, and its polling timer.
#include "zemkit/printer.hpp"

#include "session/text_values.hpp"

#include "zemkit/config.hpp"

#include <chrono>
#include <cstdint>
#include <string>

namespace zem {
namespace {

// The interval counts seconds and may hold a fraction, hence the step through a double duration
// before the cast to clock ticks.
Clock::duration pollingInterval() {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(confirmationInterval));
}

} // namespace

// --- Polling ---

void ZemPrinter::pausePolling() {
    // The timer is kept and its next firing pushed out of reach, so resumePolling can revive the
    // same one. With no timer yet there is nothing to pause.
    if (confirmationTimer_) {
        confirmationTimer_->setFireDate(Timer::distantFuture());
    }
}

void ZemPrinter::resumePolling() {
    if (!confirmationTimer_) {
        createPolling();
        return;
    }
    // A date in the past makes the timer due at once, so the first poll after a pause does not
    // wait a whole interval.
    confirmationTimer_->setFireDate(Timer::distantPast());
}

void ZemPrinter::createPolling() {
    // The timer does not keep the printer: one that nobody holds closes its link instead.
    confirmationTimer_ =
        Timer::scheduled(pollingInterval(), true, [weak = weak_from_this()](Timer&) {
            // Once the printer is gone the lock yields null and the tick does nothing.
            if (const auto self = weak.lock()) {
                self->confirmation();
            }
        });
    // Keep our own hold: the poll it fires may replace confirmationTimer_ (a close).
    const auto timer = confirmationTimer_;
    // Polls immediately, as a scheduled timer would first fire one interval from now.
    timer->fire();
}

void ZemPrinter::confirmation() {
    // No status request is written while the printer reports printing, even if the timer fires.
    if (deviceStatus() == DeviceStatus::printing) {
        return;
    }
    Console::line("confirmation");
    writeWithData(ZemCommand::getConfirmationCommandData());
}

// --- Status reports ---

void ZemPrinter::onReceivePrintState(DeviceStatus status, const std::string& display,
                                     const std::string& online) {
    Console::line("onReceivePrintState:" + std::string(caseName(status)) + " " + display + " " +
                  online);
    bool errorFlag = false;
    bool onlineFlag = false;
    bool statusFlag = false;

    const auto priority = status.priority();
    // While the firmware version equals recoveryVersion, a good status cannot set enable_ again,
    // so executeJob keeps refusing jobs. The offline check below still applies to every version.
    if (firmwareVersion_ != recoveryVersion) {
        enable_ = priority == DeviceStatus::Priority::NORMAL ||
                  priority == DeviceStatus::Priority::WARNING;
    }
    const bool isOnline = platformBoolValue(online);
    if (!isOnline) {
        enable_ = false;
    }
    // A repeated status leaves both flags false, so the polls' unchanged answers raise no event.
    if (deviceStatus() != status) {
        deviceStatus_ = status;
        priority_ = static_cast<std::int64_t>(rawValue(priority));
        // Any priority above 0 is announced as an error, otherwise the change is a plain status
        // change.
        if (priority_ > 0) {
            errorFlag = true;
        } else {
            statusFlag = true;
        }
    }
    // The timer is touched on a transition only: a repeated online report must not restart the
    // polling that a running job or a firmware update paused.
    if (online_ != isOnline) {
        online_ = isOnline;
        onlineFlag = true;
        if (isOnline) {
            resumePolling();
        } else {
            pausePolling();
        }
    }
    // Covers a printer that was already online but has no timer. After a transition to online,
    // resumePolling has created one, so no second is made here.
    if (online_ && !job() && !confirmationTimer_) {
        createPolling();
    }
    // At most one event goes out per report, error first, then online, then status. A report that
    // brings both a new error status and a switch to offline posts errorOccurred alone; online_ is
    // already updated by then, so the host can read it.
    if (errorFlag) {
        post(ZemPrinterEvent::errorOccurred);
    } else if (onlineFlag) {
        post(ZemPrinterEvent::onlineChanged);
    } else if (statusFlag) {
        post(ZemPrinterEvent::statusChanged);
    }
}

void ZemPrinter::updateInkAmount(const std::string& amount) {
    Console::line("setInkAmount:" + amount);
    // Texts are compared as they are, so "5" followed by "05" counts as a change.
    if (inkAmount_ != amount) {
        inkAmount_ = amount;
        post(ZemPrinterEvent::statusChanged);
    }
}

void ZemPrinter::updateChargeState(ChargeState state) {
    Console::line("setChargeState:" + std::string(caseName(state)));
    if (chargeState_ != state) {
        chargeState_ = state;
        post(ZemPrinterEvent::statusChanged);
    }
}

void ZemPrinter::updateBatteryLevel(const std::string& level) {
    Console::line("setBtteryLevel:" + level);
    if (batteryLevel_ != level) {
        batteryLevel_ = level;
        post(ZemPrinterEvent::statusChanged);
    }
}

void ZemPrinter::updateFirmwareVersion(const std::string& version) {
    Console::line("setFirmwareVersion:" + version);
    if (firmwareVersion_ == version) {
        return;
    }
    // Withdraws enable_ at once instead of waiting for the next status report. Leaving the
    // recovery version does not restore it here; the next onReceivePrintState decides.
    if (version == recoveryVersion) {
        enable_ = false;
    }
    firmwareVersion_ = version;
    post(ZemPrinterEvent::informationChanged);
}

void ZemPrinter::updateAutoOff(std::int64_t value) {
    Console::line("setAutoOff:" + std::to_string(value));
    if (!online_ || value == rawValue(autoOff_)) {
        return;
    }
    // Must come before the narrowing cast: 4294967297 would turn into 1 and could pass for a valid
    // time.
    if (value < INT32_MIN || value > INT32_MAX) {
        return;
    }
    const auto time = fromRawValue<AutoOffTime>(static_cast<int>(value));
    // A number that matches no AutoOffTime is ignored and the previous setting stays.
    if (!time) {
        return;
    }
    autoOff_ = *time;
    post(ZemPrinterEvent::statusChanged);
}

void ZemPrinter::updateBuzzer(bool on) {
    Console::line(std::string("setBuzzer:") + (on ? "true" : "false"));
    // Taken offline as well, unlike the auto-off, decap and serial number reports.
    if (buzzer_ != on) {
        buzzer_ = on;
        post(ZemPrinterEvent::statusChanged);
    }
}

void ZemPrinter::updateDecap(std::int64_t value) {
    Console::line("setDecap:" + std::to_string(value));
    // An offline report is not stored, so the same value arriving once online still counts as a
    // change and posts its event.
    if (online_ && decap_ != value) {
        decap_ = value;
        post(ZemPrinterEvent::statusChanged);
    }
}

void ZemPrinter::updateSerialNumber(const std::string& serialNumber) {
    Console::line("setSerialNumber:" + serialNumber);
    if (online_ && serialNumber_ != serialNumber) {
        serialNumber_ = serialNumber;
        post(ZemPrinterEvent::statusChanged);
    }
}

} // namespace zem
