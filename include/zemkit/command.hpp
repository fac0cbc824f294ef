// The printer command set: every PJL command the kit sends, the setting commands, the reply
// patterns and the reply parser that turns a printer reply into one CommandDelegate call.
#pragma once

#include "zemkit/data.hpp"
#include "zemkit/settings.hpp"
#include "zemkit/values.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

#include "zemkit/export_begin.hpp"
namespace zem {

class PJLConvertWrapper;
class ZemImage;

// What the reply parser reports; implemented by the printer object. Texts are UTF-8, passed
// exactly as the printer sent them (not trimmed, not converted).
class CommandDelegate {
public:
    virtual ~CommandDelegate() = default;

    // A device status report with a known code.
    virtual void onReceivePrintState(DeviceStatus status, const std::string& display,
                                     const std::string& online) = 0;
    // A page report with a number.
    virtual void onReceivePageEvent(std::int64_t page) = 0;
    // A job report; `pages` is absent without a PAGES line or when it holds no number.
    virtual void onReceiveJobEvent(JobState state, const std::string& name,
                                   std::optional<std::int64_t> pages) = 0;
    virtual void updateInkAmount(const std::string& amount) = 0;
    virtual void updateChargeState(ChargeState state) = 0;
    virtual void updateBatteryLevel(const std::string& level) = 0;
    virtual void updateFirmwareVersion(const std::string& version) = 0;
    // The BITSW5 value, whatever number it is.
    virtual void updateAutoOff(std::int64_t value) = 0;
    // True when the printer reports the buzzer on (BITSW1 answer "0").
    virtual void updateBuzzer(bool on) = 0;
    // The BITSW7 value.
    virtual void updateDecap(std::int64_t value) = 0;
    virtual void updateSerialNumber(const std::string& serialNumber) = 0;
};

// The command class: every member is class-level and the kit never makes an instance. Each constant
// is built on its first use (thread-safe) and never changes; builders return a copy the caller
// owns.
class ZemCommand {
public:
    // Initialisation batch: device, job and page reports on, timed reports off (193 bytes).
    static Data getInitializationCommandData();
    // Inquiry batch: battery, ink, charge state, firmware, BITSW5, BITSW7, BITSW1 and serial
    // number, in this order (373 bytes).
    static Data getConfirmationCommandData();
    // Pass assembly: the job-stream piece of one pass, with the PJL mode chosen from the pass's
    // place in its copy (first: the job's opening, last: its closing, alone: both). Empty when
    // the image gives no print bitmap or the converter fails; a real piece is never empty.
    static Data getPrintCommandData(const ZemImage& image, const ZemSettings& settings,
                                    bool hasPrevious, bool hasNext);
    // One piece per image, in order, as the passes of one copy.
    static std::vector<Data>
    getPrintCommandData(const std::vector<std::shared_ptr<ZemImage>>& images,
                        const ZemSettings& settings);
    // The converter the pass assembly calls: the shared PJLConvertWrapper until replaced. Safe to
    // read and replace from any thread; a pass uses the object held when it starts.
    static std::shared_ptr<const PJLConvertWrapper> pjlConvertWrapper();
    static void setPjlConvertWrapper(std::shared_ptr<const PJLConvertWrapper> wrapper);

    static Data getTestCommandData();
    static Data getEndOfJobCommandData();
    static Data getCancelCommandData();
    // SET BITSW5 with the time's raw value.
    static Data getAutoOffCommand(AutoOffTime time);
    // SET BITSW1: true gives 1 (buzzer off), false gives 0 (buzzer on).
    static Data getBuzzerCommand(bool value);
    // SET BTDEVNAME with the name between double quotes. CR, LF, FF, NUL, ESC and double quotes
    // are left out so that a name cannot end the line or the frame and smuggle in commands;
    // everything else, UTF-8 included, is sent as given.
    static Data getDeviceNameCommand(std::string_view name);

    // Parses one reply (UTF-8, normally ending in its form feed) and makes at most one delegate
    // call for it, before returning. Unmatched replies are ignored; an unknown device code is
    // only written to the console as "command = " and the reply.
    static void reciveWithCommand(std::string_view command, CommandDelegate& delegate);

    // Command byte strings, each the frame of one PJL line unless noted.
    static const Data& inquireBatteryCommand();
    static const Data& inquireChargeStateCommand();
    static const Data& inquireInkRemainCommand();
    static const Data& inquireFwVerCommand();
    static const Data& ustatusTimedCommand();
    static const Data& headCleaningCommand();
    // 0x04, the UEL and the EOJ line: no frame.
    static const Data& endOfJobCommand();
    static const Data& jobResetCommand();
    static const Data& inquireBitSw5Command();
    static const Data& inquireBitSw7Command();
    static const Data& inquireBitSw1Command();
    static const Data& ustatusDeviceOnCommand();
    static const Data& ustatusPageOnCommand();
    static const Data& ustatusJobOnCommand();
    static const Data& inquireSerialNumberCommand();

    // printf-style formats of the setting commands, one placeholder each ("%d" for the two
    // switches, "%@" for the name), literal percent signs written "%%".
    static const std::string& setBitSw5Format();
    static const std::string& setBitSw1Format();
    static const std::string& setBtDeviceNameFormat();

    // Reply patterns, compiled once, case-insensitive; null if a pattern failed to compile,
    // which the parser takes as no match.
    static const icu::RegexPattern* inquireBatteryPattern();
    static const icu::RegexPattern* inquireChargeStatePattern();
    static const icu::RegexPattern* inquireInkRemainPattern();
    static const icu::RegexPattern* inquireFWVerPattern();
    static const icu::RegexPattern* inquireBitSw5Pattern();
    static const icu::RegexPattern* inquireBitSw7Pattern();
    static const icu::RegexPattern* inquireBitSw1Pattern();
    static const icu::RegexPattern* ustatusDeviceOnPattern();
    static const icu::RegexPattern* ustatusPageOnPattern();
    static const icu::RegexPattern* ustatusJobOnPattern();
    static const icu::RegexPattern* inquireSerialNumberPattern();
};

} // namespace zem

#include "zemkit/export_end.hpp"
